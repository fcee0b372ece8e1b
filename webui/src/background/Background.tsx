/** The background visuals (placeholder until they are built): the page colour alone. */
export function BackgroundVisuals() {
  return <div style={{ position: "absolute", left: 0, top: 0, width: 1000, height: 800, pointerEvents: "none" }} />;
}

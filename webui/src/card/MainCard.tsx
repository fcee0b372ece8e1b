import { MixSlider, useHoverHelp, colours, textStyle } from "../kit";

/** Props of the upper card. */
export interface MainCardProps {
  panel: "none" | "advanced" | "surround";
  onTogglePanel(name: "advanced" | "surround"): void;
  onOpenAbout(): void;
}

/** The upper card (being built). */
export function MainCard(_props: MainCardProps) {
  return (
    <div style={{ position: "absolute", left: 0, top: 0 }}>
      <div style={{ position: "absolute", left: 18, top: 18, width: 964, height: 440, borderRadius: 50, background: colours.cardBlack }} />
      <MixSlider />
    </div>
  );
}

/** The hover-help description line under the main card. */
export function HelpLine() {
  const { entry } = useHoverHelp();
  return (
    <div style={{ ...textStyle, position: "absolute", left: 66, top: 473, transform: "translateY(-50%)", color: colours.ivory, pointerEvents: "none" }}>
      {entry?.description ?? ""}
    </div>
  );
}

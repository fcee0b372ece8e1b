// The root: open lower panel, design height, scaling, contexts and the modal About panel.
import { useCallback, useEffect, useState } from "react";
import { emit, initValue, setOpenPanelName, SurroundProvider } from "../bridge";
import { HoverHelpProvider } from "../kit";
import { MainCard, HelpLine } from "../card/MainCard";
import { AdvancedPanel } from "../panels/AdvancedPanel";
import { SurroundPanel } from "../panels/SurroundPanel";
import { BackgroundVisuals } from "../background/Background";
import { ScaleFrame } from "./ScaleFrame";
import { ResizeGrip } from "./ResizeGrip";
import { AboutPanel } from "./AboutPanel";
import { MockLayoutOverlay } from "./MockLayoutOverlay";

/** Which lower panel is open. */
export type LowerPanel = "none" | "advanced" | "surround";

const panelFromInit = (): LowerPanel => {
  const v = initValue("lowerPanel");
  return v === 1 ? "advanced" : v === 3 ? "surround" : "none";
};
const panelNumber: Record<LowerPanel, number> = { none: 0, advanced: 1, surround: 3 };

const themeVars = {
  "--bg": "#181617", "--fg": "#FFFFFF", "--fg-muted": "rgba(255,255,255,0.7)", "--accent": "#00F6FF",
  "--card": "rgba(21,20,20,0.50)", "--card-border": "rgba(255,255,255,0.10)", "--chrome-bg": "#181617",
  "--chrome-fg": "#FFFFFF", "--chrome-fg-muted": "rgba(255,255,255,0.7)",
} as React.CSSProperties;

/** The page's root component. */
export function App() {
  const [panel, setPanel] = useState<LowerPanel>(panelFromInit);
  const [about, setAbout] = useState(false);
  const designHeight = panel === "none" ? 488 : 800;

  useEffect(() => {
    emit("logDpr", JSON.stringify({
      dpr: window.devicePixelRatio, screenW: window.screen.width, screenH: window.screen.height,
      innerW: window.innerWidth, innerH: window.innerHeight, systemDpr: initValue("systemDpr"),
    }));
  }, []);

  useEffect(() => {
    emit("setEditorDesignHeight", designHeight);
    emit("setLowerPanel", panelNumber[panel]);
    setOpenPanelName(panel === "none" ? "" : panel);
  }, [panel, designHeight]);

  const togglePanel = useCallback((name: "advanced" | "surround") => setPanel((p) => (p === name ? "none" : name)), []);
  const closeAbout = useCallback(() => setAbout(false), []);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      if (about) setAbout(false);
      else setPanel("none");
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [about]);

  return (
    <div data-variant="a" style={{ ...themeVars, position: "fixed", inset: 0 }}>
      <ScaleFrame designHeight={designHeight}
        background={<div style={{ position: "absolute", left: 0, top: 0, width: 1000, height: 800, background: "var(--bg)" }}><BackgroundVisuals /></div>}>
        <SurroundProvider>
          <HoverHelpProvider>
            <MainCard panel={panel} onTogglePanel={togglePanel} onOpenAbout={() => setAbout(true)} />
            <HelpLine />
            {panel === "advanced" && <AdvancedPanel />}
            {panel === "surround" && <SurroundPanel />}
            <ResizeGrip designHeight={designHeight} />
          </HoverHelpProvider>
        </SurroundProvider>
        <MockLayoutOverlay />
        {about && <AboutPanel designHeight={designHeight} onClose={closeAbout} />}
      </ScaleFrame>
    </div>
  );
}

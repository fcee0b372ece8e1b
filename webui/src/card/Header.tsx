import { useLayoutEffect, useRef, useState } from "react";
import { initValue, sendBugReport } from "../bridge";
import { colours, fontStack, textStyle, useZoom } from "../kit";
import logoUrl from "../assets/ov-lockup-ivory.svg";
import { PresetBox } from "../presets/PresetBox";

// Wordmark metrics on a 1000-unit em: cap height 744, side bearing 18; ink from x 68, baseline on y 62.
const emSize = (62 - 35) / (744 / 1000);

/** The product wordmark, the version and the maker's logo button. */
export function Header({ onOpenAbout }: { onOpenAbout(): void }) {
  const version = initValue("pluginVersion");
  const channel = initValue("buildChannel");
  const mark = useRef<SVGTextElement>(null);
  const [inkRight, setInkRight] = useState(68 + 4.306 * emSize * 0.62);
  const zoom = useZoom();
  const [snap, setSnap] = useState({ k: 1, ready: false });

  // Device-pixel snapping: baseline, cap top and left edge on whole device pixels, redone 400 ms after resizing.
  useLayoutEffect(() => {
    const update = () => setSnap({ k: zoom * (window.devicePixelRatio || 1), ready: true });
    update();
    let t = 0;
    const onResize = () => { window.clearTimeout(t); t = window.setTimeout(update, 400); };
    window.addEventListener("resize", onResize);
    return () => { window.removeEventListener("resize", onResize); window.clearTimeout(t); };
  }, [zoom]);
  const k = snap.k;
  const baseline = 62;
  const capDev = 27 * k;
  const sy = snap.ready && capDev > 0 ? Math.max(1, Math.round(capDev)) / capDev : 1;
  const dy = (Math.round(baseline * k) - baseline * k) / k;
  const dx = (Math.round(68 * k) - 68 * k) / k;
  const markTransform = `translate(${dx} ${baseline + dy}) scale(1 ${sy}) translate(0 ${-baseline})`;

  useLayoutEffect(() => {
    const measure = () => {
      const box = mark.current?.getBBox();
      if (box && box.width > 0) setInkRight(68 + box.width);
    };
    measure();
    void document.fonts?.ready.then(measure);
  }, []);

  return (
    <>
      <svg width={400} height={70} style={{ position: "absolute", left: 0, top: 0, overflow: "visible", pointerEvents: "none" }} aria-label="NIMBREL">
        <text ref={mark} x={68 - (18 * emSize) / 1000} y={62} fill={colours.ivory} transform={markTransform}
          stroke={colours.ivory} strokeWidth={0.5 / Math.max(0.25, k)} paintOrder="stroke"
          style={{ fontFamily: fontStack, fontWeight: 300, fontSize: emSize, letterSpacing: "0.02em" }}>NIMBREL</text>
      </svg>
      <div data-ov-control="version"
        onClick={(e) => { if (e.shiftKey) sendBugReport(); }}
        style={{ ...textStyle, position: "absolute", left: inkRight + 10, top: 52, height: 12.5, lineHeight: "12.5px", color: colours.ivory, display: "flex", gap: 10 }}>
        <span>v{typeof version === "string" ? version : "dev"}</span>
        {channel === "testing" && <span style={{ color: colours.accent }}>TESTING</span>}
      </div>
      <PresetBox />
      <button type="button" data-ov-control="about" aria-label="About Orlavane" onClick={onOpenAbout}
        style={{ position: "absolute", left: 758, top: 32, width: 176, height: 34, padding: 0, border: 0, background: "none", cursor: "pointer" }}>
        <img src={logoUrl} alt="Orlavane" width={176} height={34} draggable={false} style={{ display: "block" }} />
      </button>
    </>
  );
}

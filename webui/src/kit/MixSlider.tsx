import * as Slider from "@radix-ui/react-slider";
import { useEffect, useId, useRef } from "react";
import { controlIndexAttrs, useParam } from "../bridge";
import { formatValue, helpFor, labelFor, valueParsers } from "../vocab/vocabulary";
import { useHoverHelp, useZoomCorrection } from "./contexts";
import { EditableValue } from "./EditableValue";
import { ignoredPress, onFocusLoss, stepByKey } from "./gestures";
import { colours, mixFillStops, textStyle } from "./palette";

const W = 172;

/** The MIX control of the main card: label, slider and typed read-out, editing mix through the bound pair. */
export function MixSlider() {
  const mix = useParam("mix");
  const help = useHoverHelp();
  const zoomCorrection = useZoomCorrection();
  const id = useId().replace(/:/g, "");
  const rootRef = useRef<HTMLSpanElement>(null);
  const gesture = useRef<(() => void) | undefined>(undefined);
  const latest = useRef(mix);
  latest.current = mix;

  // Radix measures the element to map pointer positions; under the page's scaling its
  // reported rectangle must be multiplied by the zoom correction.
  useEffect(() => {
    const el = rootRef.current;
    if (!el) return;
    const own = Element.prototype.getBoundingClientRect;
    el.getBoundingClientRect = function () {
      const r = own.call(this);
      const k = zoomCorrection;
      return k === 1 ? r : new DOMRect(r.x * k, r.y * k, r.width * k, r.height * k);
    };
    return () => {
      delete (el as { getBoundingClientRect?: unknown }).getBoundingClientRect;
    };
  }, [zoomCorrection]);

  const endGesture = () => {
    const end = gesture.current;
    gesture.current = undefined;
    end?.();
  };
  useEffect(() => endGesture, []);

  const beginGesture = () => {
    if (gesture.current) return;
    latest.current.dragStart();
    const up = () => endGesture();
    window.addEventListener("pointerup", up, true);
    const offFocus = onFocusLoss(up);
    gesture.current = () => {
      window.removeEventListener("pointerup", up, true);
      offFocus();
      latest.current.dragEnd();
    };
  };

  const n = mix.normalised;
  const fillEnd = 2 + 6 + n * (W - 4 - 6);
  const entry = { label: labelFor("mix"), description: helpFor("mix") ?? "" };

  return (
    <>
      <div style={{ ...textStyle, position: "absolute", left: 404, top: 428.5, transform: "translate(-100%, -50%)", color: colours.textGrey, letterSpacing: "0.05em" }}>MIX</div>
      <Slider.Root ref={rootRef} data-ov-control="mix" {...controlIndexAttrs(mix.resolvedId)} min={0} max={1} step={0.001} value={[n]}
        aria-label="Mix"
        onValueChange={(v) => { if (!gesture.current) beginGesture(); latest.current.setNormalised(v[0]); }}
        onValueCommit={endGesture}
        onKeyDown={(e) => {
          // Step keys are ours: each press is one whole gesture and moves the read-out (the
          // slider's own key handling would leave the gesture open and step 0.001).
          // Stepped from the relay's value now, not the last render's: keys may come faster.
          const h = latest.current;
          const now = h.state.getNormalisedValue();
          const live = { ...h, normalised: Number.isFinite(now) ? now : 0 };
          if (stepByKey(live, e.key, e.shiftKey, gesture.current !== undefined)) e.preventDefault();
        }}
        onPointerDownCapture={(e) => {
          if (ignoredPress(e)) { e.preventDefault(); e.stopPropagation(); return; }
          if (e.altKey) { e.preventDefault(); e.stopPropagation(); mix.resetToDefault(); return; }
          beginGesture();
        }}
        onPointerUp={endGesture} onPointerCancel={endGesture} onLostPointerCapture={endGesture}
        onPointerMove={(e) => { if (e.buttons === 0 && gesture.current) endGesture(); }}
        onDoubleClick={() => { endGesture(); mix.resetToDefault(); }}
        onContextMenu={(e) => e.preventDefault()}
        onPointerEnter={() => help.show(entry)} onPointerLeave={() => { if (!gesture.current) help.clear(); }}
        style={{ position: "absolute", left: 414, top: 429.5 - 11, width: W, height: 22, display: "block", touchAction: "none", cursor: "pointer" }}>
        <svg width={W} height={22} style={{ position: "absolute", left: 0, top: 0, overflow: "visible", pointerEvents: "none" }}>
          <defs>
            <linearGradient id={`${id}-ditch`} gradientUnits="userSpaceOnUse" x1={0.1724 * W} y1={0} x2={1.1578 * W} y2={0}>
              <stop offset={0} stopColor="#4B4B4B" />
              <stop offset={1} stopColor="#D9D9D9" />
            </linearGradient>
            <linearGradient id={`${id}-fill`} gradientUnits="userSpaceOnUse" x1={2} y1={0} x2={W - 2} y2={0}>
              {mixFillStops.map(([o, c]) => <stop key={o} offset={o} stopColor={c} />)}
            </linearGradient>
            <filter id={`${id}-soft`} x="-10%" y="-200%" width="120%" height="500%"><feGaussianBlur stdDeviation={1.65} /></filter>
          </defs>
          <line x1={5} y1={11} x2={W - 5} y2={11} stroke={`url(#${id}-ditch)`} strokeWidth={10} strokeLinecap="round" opacity={0.5} />
          <line x1={6} y1={11} x2={W - 5} y2={11} stroke="#000" strokeWidth={10} strokeLinecap="round" filter={`url(#${id}-soft)`} />
          {fillEnd > 6 && <line x1={6} y1={11} x2={Math.max(6, fillEnd + 2 - 4)} y2={11} stroke={`url(#${id}-fill)`} strokeWidth={8} strokeLinecap="round" opacity={0.65} filter={`url(#${id}-soft)`} />}
          {fillEnd > 5 && <line x1={5} y1={11} x2={Math.max(5, fillEnd - 3)} y2={11} stroke={`url(#${id}-fill)`} strokeWidth={6} strokeLinecap="round" />}
        </svg>
        <Slider.Track style={{ position: "absolute", inset: 0 }}>
          <Slider.Range style={{ position: "absolute", height: "100%" }} />
        </Slider.Track>
        <Slider.Thumb aria-label="Mix" style={{ display: "block", width: 1, height: 22, outline: "none" }} />
      </Slider.Root>
      <div style={{ position: "absolute", left: 595, top: 428.5, width: 40, transform: "translateY(-50%)" }}>
        <EditableValue control="mix-value" paramId={mix.resolvedId} formatted={formatValue("mix", mix.scaled)} parse={valueParsers.mix}
          onCommit={(v) => mix.setScaled(v)} />
      </div>
    </>
  );
}

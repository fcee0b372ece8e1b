import { useEffect, useRef } from "react";
import { hostPresent, meterStore, type MeterRecord } from "../bridge";
import { GradientCanvas } from "./GradientCanvas";
import { meterLaw, meterStep, previewLevel } from "./meterLaw";
import type { Rgba } from "./palette";

/** One bar: its left edge and how it reads its level from the meters payload. */
export interface MeterBar {
  x: number;
  read(m: MeterRecord): number;
}

/** Props of a set of level bars sharing top, height and width. */
export interface MeterBarsProps {
  bars: MeterBar[];
  top: number;
  height: number;
  width: number;
  /** With a base colour the track is a dithered canvas over it. */
  trackBase?: Rgba;
}

const fill = "linear-gradient(to bottom, #00FFD9 0%, #39658F 50%, #BD5578 100%)";
const track = "linear-gradient(to bottom, rgba(214,214,214,0.18), rgba(110,110,110,0.08))";

/** Level bars that follow the meters every display frame without re-rendering. */
export function MeterBars({ bars, top, height, width, trackBase }: MeterBarsProps) {
  const fills = useRef<(HTMLDivElement | null)[]>([]);
  const barsRef = useRef(bars);
  barsRef.current = bars;

  useEffect(() => {
    const shown = new Array<number>(64).fill(0);
    const start = performance.now();
    let frame = 0;
    const tick = () => {
      const m = meterStore.get();
      const s = (performance.now() - start) / 1000;
      barsRef.current.forEach((b, i) => {
        const level = hostPresent ? b.read(m) : previewLevel(i, s);
        shown[i] = meterStep(shown[i] ?? 0, meterLaw(Number.isFinite(level) ? level : 0));
        const el = fills.current[i];
        if (el) el.style.height = `${Math.min(100, 100 * shown[i])}%`;
      });
      frame = requestAnimationFrame(tick);
    };
    frame = requestAnimationFrame(tick);
    return () => cancelAnimationFrame(frame);
  }, []);

  return (
    <>
      {bars.map((b, i) => (
        <div key={i} data-meter-bar={i} style={{ position: "absolute", left: b.x, top, width, height, pointerEvents: "none" }}>
          {trackBase ? (
            <GradientCanvas width={width} height={height} angleDeg={180} base={trackBase} style={{ position: "absolute", inset: 0 }}
              stops={[[0, { r: 214, g: 214, b: 214, a: 0.18 }], [1, { r: 110, g: 110, b: 110, a: 0.08 }]]} />
          ) : (
            <div style={{ position: "absolute", inset: 0, background: track }} />
          )}
          <div ref={(el) => { fills.current[i] = el; }}
            style={{ position: "absolute", left: 0, right: 0, bottom: 0, height: "0%", overflow: "hidden",
              transform: "translateZ(0)", willChange: "height" }}>
            <div style={{ position: "absolute", left: 0, right: 0, bottom: 0, height, background: fill }} />
          </div>
        </div>
      ))}
    </>
  );
}

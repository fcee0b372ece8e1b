import type { ReactNode } from "react";
import { GradientCanvas } from "./GradientCanvas";
import { cardBase, colours, lowerCardShade } from "./palette";

/** The lower card (x 18, y 488, 964 x 294) with its shading clipped to the outline and the outline. */
export function LowerCard({ control, children }: { control?: string; children?: ReactNode }) {
  return (
    <div data-ov-control={control} style={{ position: "absolute", left: 0, top: 0, width: 0, height: 0 }}>
      <div style={{ position: "absolute", left: 18, top: 488, width: 964, height: 294, borderRadius: 50, background: colours.cardBlack }} />
      <div style={{ position: "absolute", left: 26, top: 496, width: 948, height: 278, borderRadius: 42, overflow: "hidden" }}>
        <GradientCanvas width={948} height={278} angleDeg={lowerCardShade.angleDeg} stops={lowerCardShade.stops} base={cardBase} />
      </div>
      <div style={{ position: "absolute", left: 26, top: 496, width: 948, height: 278, borderRadius: 42, border: `1px solid ${colours.lineGrey}`, boxSizing: "border-box" }} />
      {children}
    </div>
  );
}

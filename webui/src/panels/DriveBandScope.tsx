import { useId } from "react";
import { colours } from "../kit";
import { curvePath, scopeCurve, scopeX } from "./advancedModel";

export interface DriveBandScopeProps {
  x: number;
  y: number;
  w: number;
  h: number;
  /** 0 OFF, 1 LPF, 2 BPF, 3 HPF. */
  band: number;
  freq: number;
  /** 0 for 6 dB, 1 for 12 dB per octave. */
  slope: number;
  active: boolean;
  onHover?(over: boolean): void;
}

/** The drive band's response over 20 Hz..20 kHz with the drive frequency marked. */
export function DriveBandScope({ x, y, w, h, band, freq, slope, active, onHover }: DriveBandScopeProps) {
  const id = useId().replace(/:/g, "");
  const colour = active ? colours.accent : colours.textGrey;
  const points = scopeCurve(band, freq, slope, w, h);
  const line = curvePath(points);
  const area = `${line} L${w} ${h} L0 ${h} Z`;
  const marker = band > 0 ? scopeX(Math.min(20000, Math.max(20, freq)), w) : undefined;
  return (
    <div data-ov-control="drive-band-scope" data-band={band} onPointerEnter={() => onHover?.(true)} onPointerLeave={() => onHover?.(false)}
      style={{ position: "absolute", left: x, top: y, width: w, height: h }}>
      <svg width={w} height={h} viewBox={`0 0 ${w} ${h}`} style={{ display: "block", overflow: "hidden" }}>
        <defs>
          <clipPath id={`${id}-clip`}><rect x={0} y={0} width={w} height={h} rx={6} /></clipPath>
          <linearGradient id={`${id}-fill`} x1="0" y1="0" x2="0" y2="1">
            <stop offset="0" stopColor={colour} stopOpacity={active ? 0.42 : 0.22} />
            <stop offset="1" stopColor={colour} stopOpacity={0.03} />
          </linearGradient>
          <filter id={`${id}-blur`} x="-20%" y="-20%" width="140%" height="140%">
            <feGaussianBlur stdDeviation={1.4} />
          </filter>
        </defs>
        <rect x={0} y={0} width={w} height={h} rx={6} fill={colours.cardBlack} />
        <g clipPath={`url(#${id}-clip)`}>
          {[100, 1000, 10000].map((f) => (
            <line key={f} x1={scopeX(f, w)} x2={scopeX(f, w)} y1={0} y2={h} stroke={colours.lineGrey} strokeOpacity={0.55} strokeWidth={1} />
          ))}
          <path d={area} fill={`url(#${id}-fill)`} />
          <path d={line} fill="none" stroke={colour} strokeWidth={1.25} strokeOpacity={0.8} filter={`url(#${id}-blur)`} />
          <path d={line} fill="none" stroke={colour} strokeWidth={1.25} data-scope-curve="" />
          {marker !== undefined && (
            <line data-scope-marker="" x1={marker} x2={marker} y1={0} y2={h} stroke={active ? colours.arcBlue : colours.lineGrey}
              strokeWidth={1} strokeDasharray="2 2" />
          )}
        </g>
        <rect x={0.5} y={0.5} width={w - 1} height={h - 1} rx={5.5} fill="none" stroke={colours.lineGrey} strokeWidth={1} />
      </svg>
    </div>
  );
}

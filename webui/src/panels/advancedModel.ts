// Pure rules of the advanced panel: the drive band response and its scope curve, the word
// indices of the band and slope, and the tone strip's reordering.

export const DRIVE_BANDS = ["OFF", "LPF", "BPF", "HPF"] as const;
export const DRIVE_SLOPES = ["6dB", "12dB"] as const;

export function driveBandIndex(normalised: number): number {
  const i = Math.round(3 * (Number.isFinite(normalised) ? normalised : 0));
  return Math.min(3, Math.max(0, i));
}

export function driveSlopeIndex(normalised: number): number {
  return normalised >= 0.5 ? 1 : 0;
}

/** Magnitude of the drive band at frequency f: band 0 OFF, 1 LPF, 2 BPF, 3 HPF; slope 0 is 6 dB. */
export function bandResponse(band: number, fc: number, f: number, slope: number): number {
  if (band <= 0 || band > 3) return 1;
  const w = f / Math.max(1, fc);
  const q = Math.SQRT1_2;
  const d = Math.sqrt((1 - w * w) ** 2 + (w / q) ** 2);
  const b = w / q / d;
  if (slope === 0) {
    const l = Math.sqrt(1 + w * w);
    return band === 1 ? 1 / l : band === 2 ? b : w / l;
  }
  return band === 1 ? 1 / d : band === 2 ? b * b : (w * w) / d;
}

export const SCOPE_POINTS = 121;

/** Scope x of a frequency over 20 Hz..20 kHz. */
export function scopeX(f: number, w: number): number {
  return (Math.log(f / 20) / Math.log(1000)) * w;
}

/** Scope y of a magnitude: 0 dB 8 pixels below the top, -36 dB at the bottom. */
export function scopeY(m: number, h: number): number {
  const db = Math.max(-36, 20 * Math.log10(Math.max(0.000001, m)));
  return 8 + (db / -36) * (h - 8);
}

/** The 121 curve points, f = 20 * 1000^(i/120). */
export function scopeCurve(band: number, fc: number, slope: number, w: number, h: number): [number, number][] {
  const points: [number, number][] = [];
  for (let i = 0; i < SCOPE_POINTS; ++i) {
    const f = 20 * Math.pow(1000, i / (SCOPE_POINTS - 1));
    points.push([scopeX(f, w), scopeY(bandResponse(band, fc, f, slope), h)]);
  }
  return points;
}

export function curvePath(points: readonly [number, number][]): string {
  return points.map(([x, y], i) => `${i === 0 ? "M" : "L"}${x.toFixed(2)} ${y.toFixed(2)}`).join(" ");
}

/** Tone order from filter_path: TONE first below 0.5. */
export type ToneWord = "TONE" | "FX";
export function toneOrder(filterPathNormalised: number): ToneWord[] {
  return filterPathNormalised < 0.5 ? ["TONE", "FX"] : ["FX", "TONE"];
}

/** filter_path's normalised value for an order: 1 when FX comes first. */
export function filterPathFor(order: readonly ToneWord[]): number {
  return order[0] === "FX" ? 1 : 0;
}

/** Resting left edges of the words centred as a row on cx: arrows of width a with 12 on each side. */
export function stripLayout(cx: number, wordWidths: readonly number[], arrowWidth: number) {
  const total = wordWidths.reduce((s, w) => s + w, 0) + (wordWidths.length - 1) * (24 + arrowWidth);
  const lefts: number[] = [];
  const arrows: number[] = [];
  let x = cx - total / 2;
  wordWidths.forEach((w, i) => {
    lefts.push(x);
    x += w;
    if (i < wordWidths.length - 1) {
      arrows.push(x + 12);
      x += 24 + arrowWidth;
    }
  });
  return { lefts, arrows, total };
}

/** New place of the dragged word: how many other words rest left of its moved centre. */
export function dropPlace(restingCentres: readonly number[], dragged: number, centre: number): number {
  let place = 0;
  restingCentres.forEach((c, i) => {
    if (i !== dragged && c < centre) place += 1;
  });
  return place;
}

export function moveItem<T>(items: readonly T[], from: number, to: number): T[] {
  const out = [...items];
  const [item] = out.splice(from, 1);
  out.splice(to, 0, item);
  return out;
}

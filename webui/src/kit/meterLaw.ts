/** Level (linear) to bar height 0..1: -60, -12 and 0 dB sit at 0, 0.6 and 0.9 of the bar. */
export function meterLaw(level: number): number {
  if (!(level >= 0.000001)) return 0;
  const d = 20 * Math.log10(level);
  if (d <= -60) return 0;
  if (d <= -12) return ((d + 60) / 48) * 0.6;
  if (d <= 0) return 0.6 + ((d + 12) / 12) * 0.3;
  return Math.min(1, 0.9 + (d / 6) * 0.1);
}

/** One step of the shown height toward its target: quick rise, slow fall. */
export const meterStep = (shown: number, target: number): number =>
  shown + (target - shown) * (target > shown ? 0.5 : 0.2);

/** Preview-mode level of bar i, s seconds after the bars appeared. */
export const previewLevel = (i: number, s: number): number =>
  0.3 + 0.25 * Math.sin(s * (1.3 + 0.41 * i) + i) * Math.sin(0.37 * s + i);

// The EXPANSE read-out: the decay setting shown as the reverb length the plug-in produces,
// through the calibration grid it sends (`expanseCal`), with per-type floors for short tails.
import { formatSeconds } from "./vocabulary";

/** The calibration grid: rt60 seconds indexed [mod][diff][dim][t]. */
export interface ExpanseCal {
  t: number[];
  dim: number[];
  diff: number[];
  mod: number[];
  rt60: number[][][][];
}

/** The same pair's scaled values that shape the length. */
export interface ExpanseControls {
  dimension: number;
  diffusion: number;
  modDepth: number;
}

const isNumList = (v: unknown): v is number[] => Array.isArray(v) && v.length > 0 && v.every((x) => typeof x === "number");

/** A usable grid from the initialisation value, or undefined (missing, malformed or empty rt60). */
export function parseExpanseCal(value: unknown): ExpanseCal | undefined {
  let v = value;
  if (typeof v === "string") {
    try { v = JSON.parse(v); } catch { return undefined; }
  }
  if (v === null || typeof v !== "object") return undefined;
  const o = v as Record<string, unknown>;
  if (!isNumList(o.t) || !isNumList(o.dim) || !isNumList(o.diff) || !isNumList(o.mod)) return undefined;
  if (!Array.isArray(o.rt60) || o.rt60.length === 0) return undefined;
  return { t: o.t, dim: o.dim, diff: o.diff, mod: o.mod, rt60: o.rt60 as number[][][][] };
}

function axis(a: number[], x: number, log: boolean): [number, number] {
  if (a.length < 2) return [0, 0];
  const v = Math.min(a[a.length - 1], Math.max(a[0], x));
  let i = 0;
  while (i + 2 < a.length && v > a[i + 1]) ++i;
  const f = log ? Math.log(v / a[i]) / Math.log(a[i + 1] / a[i]) : (v - a[i]) / (a[i + 1] - a[i]);
  return [i, Number.isFinite(f) ? f : 0];
}

const lnAt = (cal: ExpanseCal, m: number, d: number, di: number, t: number) =>
  Math.log(Math.max(0.001, cal.rt60[m]?.[d]?.[di]?.[t] ?? 0.001));

/** Measured length M(setting, controls) from the grid. */
export function measuredLength(cal: ExpanseCal, setting: number, c: ExpanseControls): number {
  const [ti, tf] = axis(cal.t, setting, true);
  const [di, df] = axis(cal.dim, c.dimension, false);
  const [fi, ff] = axis(cal.diff, c.diffusion, false);
  const [mi, mf] = axis(cal.mod, c.modDepth, false);
  const n = (len: number, i: number) => Math.min(len - 1, i + 1);
  const alongT = (m: number, f: number, d: number) =>
    lnAt(cal, m, f, d, ti) * (1 - tf) + lnAt(cal, m, f, d, n(cal.t.length, ti)) * tf;
  const alongDim = (m: number, f: number) =>
    alongT(m, f, di) * (1 - df) + alongT(m, f, n(cal.dim.length, di)) * df;
  const alongDiff = (m: number) => alongDim(m, fi) * (1 - ff) + alongDim(m, n(cal.diff.length, fi)) * ff;
  const lnLen = alongDiff(mi) * (1 - mf) + alongDiff(n(cal.mod.length, mi)) * mf;
  let len = Math.exp(lnLen);
  const last = cal.t[cal.t.length - 1];
  if (setting > last) len *= setting / last;
  return len;
}

/** Short-tail corrected length S: a grid whose shortest length is near 0.5 s reads exactly 0.5 s there. */
export function shortTailLength(cal: ExpanseCal, setting: number, c: ExpanseControls): number {
  const n = measuredLength(cal, setting, c);
  const r = measuredLength(cal, 0.1, c);
  if (Math.abs(r / 0.5 - 1) > 0.2) return n;
  const o = 2 * Math.max(r, 0.5);
  if (n >= o) return n;
  const k = Math.min(1, Math.max(0, Math.log(o / Math.max(n, 0.000001)) / Math.log(o / r)));
  return n * Math.pow(0.5 / r, k);
}

const clampSetting = (x: number) => Math.min(40, Math.max(0.1, x));

/** Inverse of S: the setting that gives seconds. */
export function inverseLength(cal: ExpanseCal, seconds: number, c: ExpanseControls): number {
  let p = cal.t[0];
  let q = shortTailLength(cal, p, c);
  if (seconds <= q) return 0.1;
  for (let i = 1; i < cal.t.length; ++i) {
    const s = cal.t[i];
    const l = shortTailLength(cal, s, c);
    if (seconds <= l && l > q * 1.000001) {
      return clampSetting(p * Math.pow(s / p, Math.log(seconds / q) / Math.log(l / q)));
    }
    p = s;
    q = Math.max(q, l);
  }
  return 40;
}

const floorDims = [0.5, 1, 1.5, 2, 3, 4, 5];
/** Minimum lengths by dimension for the reverb types that have them (index = reverb type). */
export const typeFloors: Record<number, number[]> = {
  2: [0.141, 0.131, 0.126, 0.125, 0.128, 0.128, 0.127],
  3: [0.097, 0.096, 0.111, 0.125, 0.156, 0.177, 0.177],
  1: [0.108, 0.108, 0.087, 0.11, 0.173, 0.186, 0.186],
  4: [0.074, 0.073, 0.074, 0.08, 0.08, 0.07, 0.071],
  6: [0.183, 0.183, 0.183, 0.183, 0.183, 0.183, 0.183],
};

/** The floor of a type at a dimension, or undefined for a type without floors. */
export function floorAt(type: number, dimension: number): number | undefined {
  const f = typeFloors[type];
  if (!f) return undefined;
  if (dimension <= floorDims[0]) return f[0];
  if (dimension >= floorDims[floorDims.length - 1]) return f[f.length - 1];
  let i = 0;
  while (dimension > floorDims[i + 1]) ++i;
  const t = (dimension - floorDims[i]) / (floorDims[i + 1] - floorDims[i]);
  return f[i] + (f[i + 1] - f[i]) * t;
}

interface Knee {
  knee: number;
  xk: number;
  e: number;
}

function kneeFor(cal: ExpanseCal, c: ExpanseControls): Knee | undefined {
  const knee = 1.3 * shortTailLength(cal, 0.1, c);
  if (knee <= 0.5) return undefined;
  const xk = inverseLength(cal, knee, c);
  if (!Number.isFinite(xk) || xk <= 0.1) return undefined;
  return { knee, xk, e: Math.log(knee / 0.5) / Math.log(xk / 0.1) };
}

/** Seconds shown for a decay setting of a reverb type. */
export function expanseSeconds(type: number, setting: number, c: ExpanseControls, cal: ExpanseCal | undefined): number {
  if (!cal) return setting;
  const r = shortTailLength(cal, setting, c);
  const f = floorAt(type, c.dimension);
  if (f === undefined) return r;
  const k = kneeFor(cal, c);
  if (!k || setting >= k.xk) return Math.max(r, f);
  return Math.max(f, k.knee * Math.pow(Math.max(0.1, setting) / k.xk, k.e));
}

/** The decay setting that shows the given seconds for a reverb type. */
export function expanseSetting(type: number, seconds: number, c: ExpanseControls, cal: ExpanseCal | undefined): number {
  if (!cal) return seconds;
  if (floorAt(type, c.dimension) !== undefined) {
    const k = kneeFor(cal, c);
    if (k && seconds < k.knee) return clampSetting(k.xk * Math.pow(Math.max(0.001, seconds) / k.knee, 1 / k.e));
  }
  return inverseLength(cal, seconds, c);
}

/** The EXPANSE dial's read-out. */
export const expanseText = (type: number, setting: number, c: ExpanseControls, cal: ExpanseCal | undefined): string =>
  formatSeconds(expanseSeconds(type, setting, c, cal));

/** The EXPANSE dial's parser: digits and points only, then through expanseSetting. */
export function parseExpanse(text: string, type: number, c: ExpanseControls, cal: ExpanseCal | undefined): number | undefined {
  const cleaned = text.replace(/[^0-9.]/g, "");
  const n = Number.parseFloat(cleaned);
  if (!Number.isFinite(n)) return undefined;
  const s = expanseSetting(type, n, c, cal);
  return Number.isFinite(s) ? s : n;
}

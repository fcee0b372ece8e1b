// The per-frame scalar state of the nebula background: everything that is not on the
// graphics processor. Pure, so that the level curve, smoothing and hit rules can be tested.

export interface NebulaTuning {
  lowImpact: number;
  highImpact: number;
  hitStrength: number;
  hitThreshold: number;
  nebulaCurlScale: number;
  nebulaDissipation: number;
  nebulaInject: number;
  dprCap: number;
  bgFpsThrottle: boolean;
}

export const defaultTuning: NebulaTuning = {
  lowImpact: 1,
  highImpact: 1,
  hitStrength: 1,
  hitThreshold: 0.32,
  nebulaCurlScale: 1,
  nebulaDissipation: 0.983,
  nebulaInject: 1.5,
  dprCap: 1,
  bgFpsThrottle: true,
};

/** The fields of a "meters" payload the background reads. */
export interface NebulaMeters {
  bass?: number;
  mid?: number;
  high?: number;
  spectrum?: ArrayLike<number>;
}

export const BAND_COUNT = 12;
const FRAME_MS = 1000 / 60;
const THROTTLE_MS = 1000 / 30;

const clamp = (x: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, x));
const finite = (x: unknown) => (typeof x === "number" && Number.isFinite(x) ? x : 0);

/** Level curve: 0 at or below 0, log-shaped up to 1 at a level of 9.9. */
export function lev(x: number): number {
  if (!(x > 0)) return 0;
  return clamp(Math.log10(10 * x + 1) / 2, 0, 1);
}

/** Smoothing factor that gives the same settling per second at any frame rate. */
export function smoothK(a: number, s: number): number {
  return 1 - Math.pow(1 - a, s);
}

/** Frame scale: the time step in 60 Hz frames, kept within 0.25..3. */
export function frameScale(dtMs: number): number {
  return clamp(dtMs / FRAME_MS, 0.25, 3);
}

/** With the throttle, frames that come sooner than about 30 per second are skipped. */
export function skipFrame(dtMs: number, throttle: boolean): boolean {
  return throttle && dtMs + 1 < THROTTLE_MS;
}

/** The 12 band targets: spectrum means when it has 12 or more values, else bass/mid/high. */
export function bandTargets(meters: NebulaMeters, out: Float32Array): Float32Array {
  const spectrum = meters.spectrum;
  const n = spectrum && typeof spectrum.length === "number" ? spectrum.length : 0;
  if (spectrum && n >= BAND_COUNT) {
    for (let i = 0; i < BAND_COUNT; ++i) {
      const from = Math.floor((i * n) / BAND_COUNT);
      const to = Math.floor(((i + 1) * n) / BAND_COUNT);
      let sum = 0;
      for (let j = from; j < to; ++j) sum += finite(spectrum[j]);
      out[i] = to > from ? sum / (to - from) : 0;
    }
  } else {
    const b = lev(finite(meters.bass));
    const m = lev(finite(meters.mid));
    const h = lev(finite(meters.high));
    for (let i = 0; i < BAND_COUNT; ++i) out[i] = i < 4 ? b : i < 8 ? m : h;
  }
  return out;
}

export class NebulaState {
  readonly bands = new Float32Array(BAND_COUNT);
  bass = 0;
  high = 0;
  previousBass = 0;
  vortexX = 0.5;
  vortexY = 0.5;
  vortexAmp = 0;
  derez = 0;
  private readonly targets = new Float32Array(BAND_COUNT);

  constructor(
    private readonly tuning: NebulaTuning = defaultTuning,
    private readonly random: () => number = Math.random,
  ) {}

  /** Advances the scalars by one drawn frame of scale s; derezNormalised is the derez relay's value. */
  step(meters: NebulaMeters, derezNormalised: number, s: number): void {
    bandTargets(meters, this.targets);
    const rise = smoothK(0.18, s);
    const fall = smoothK(0.06, s);
    for (let i = 0; i < BAND_COUNT; ++i) {
      const target = this.targets[i];
      const current = this.bands[i];
      this.bands[i] = current + (target - current) * (target > current ? rise : fall);
    }

    const b = lev(finite(meters.bass));
    const h = lev(finite(meters.high));
    this.bass += (b - this.bass) * (b > this.bass ? smoothK(0.08, s) : smoothK(0.04, s));
    this.high += (h - this.high) * (h > this.high ? smoothK(0.1, s) : smoothK(0.04, s));

    const bassRise = Math.max(0, (b - this.previousBass) / Math.max(1, s));
    this.previousBass = b;
    if (bassRise > 0.08 && b > this.tuning.hitThreshold) {
      this.vortexX = 0.15 + 0.7 * this.random();
      this.vortexY = 0.15 + 0.7 * this.random();
      this.vortexAmp = 0.6 * this.tuning.hitStrength;
    } else {
      this.vortexAmp *= Math.pow(0.94, s);
    }

    const d = Number.isFinite(derezNormalised) ? clamp(derezNormalised, 0, 1) : 0;
    this.derez += (d - this.derez) * smoothK(0.2, s);
  }
}

/** Canvas size in device pixels and the dither cell for a layout size and device pixel ratio. */
export function canvasGeometry(width: number, height: number, devicePixelRatio: number, dprCap: number) {
  const ratio = Math.min(devicePixelRatio > 0 ? devicePixelRatio : 1, dprCap);
  return {
    width: Math.max(1, Math.floor(width * ratio)),
    height: Math.max(1, Math.floor(height * ratio)),
    cell: Math.max(2, Math.round(2 * ratio)),
  };
}

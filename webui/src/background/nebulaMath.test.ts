import { describe, expect, it } from "vitest";
import {
  NebulaState, bandTargets, canvasGeometry, defaultTuning, frameScale, lev, skipFrame, smoothK,
} from "./nebulaMath";

describe("level curve and smoothing", () => {
  it.each([
    [0, 0], [-1, 0], [Number.NaN, 0], [0.9, 0.5], [9.9, 1], [1000, 1],
  ])("lev(%s) = %s", (x, expected) => {
    expect(lev(x)).toBeCloseTo(expected, 9);
  });

  it("two half frames settle as far as one whole frame", () => {
    const one = smoothK(0.18, 1);
    const half = smoothK(0.18, 0.5);
    expect(1 - (1 - half) * (1 - half)).toBeCloseTo(one, 12);
  });

  it.each([
    [1000 / 60, 1], [100, 3], [1, 0.25], [50, 3], [1000 / 30, 2],
  ])("frame of %s ms has scale %s", (dt, s) => {
    expect(frameScale(dt)).toBeCloseTo(s, 9);
  });

  it("the throttle skips frames that come sooner than about 30 per second", () => {
    expect(skipFrame(1000 / 60, true)).toBe(true);
    expect(skipFrame(1000 / 30 - 1, true)).toBe(false);
    expect(skipFrame(1000 / 60, false)).toBe(false);
  });
});

describe("bands", () => {
  it("a spectrum of 24 values gives the mean of each pair", () => {
    const spectrum = Array.from({ length: 24 }, (_, i) => i);
    const out = bandTargets({ spectrum }, new Float32Array(12));
    expect(Array.from(out)).toEqual(Array.from({ length: 12 }, (_, i) => 2 * i + 0.5));
  });

  it("without a spectrum the bands take bass, mid and high through the level curve", () => {
    const out = bandTargets({ bass: 0.9, mid: 0, high: 9.9, spectrum: [1, 2] }, new Float32Array(12));
    expect(Array.from(out.slice(0, 4))).toEqual([0.5, 0.5, 0.5, 0.5]);
    expect(Array.from(out.slice(4, 8))).toEqual([0, 0, 0, 0]);
    expect(Array.from(out.slice(8))).toEqual([1, 1, 1, 1]);
  });
});

describe("bass hits", () => {
  // lev(x) = v  <=>  x = (10^(2v) - 1) / 10
  const bassFor = (v: number) => (Math.pow(10, 2 * v) - 1) / 10;

  it("a jump from 0.1 to 0.5 within one frame places a vortex", () => {
    const state = new NebulaState(defaultTuning, () => 0.5);
    state.step({ bass: bassFor(0.1) }, 0, 1);
    state.step({ bass: bassFor(0.5) }, 0, 1);
    expect(state.vortexAmp).toBeCloseTo(0.6, 9);
    expect(state.vortexX).toBeCloseTo(0.5, 9);
  });

  it("the same rise spread over ten frames places none, and the amplitude decays", () => {
    const state = new NebulaState(defaultTuning, () => 0.5);
    state.vortexAmp = 0.6;
    for (let i = 0; i <= 10; ++i) state.step({ bass: bassFor(0.1 + 0.04 * i) }, 0, 1);
    expect(state.vortexAmp).toBeCloseTo(0.6 * Math.pow(0.94, 11), 9);
  });

  it("a loud jump below the threshold places none", () => {
    const state = new NebulaState(defaultTuning, () => 0.5);
    state.step({ bass: 0 }, 0, 1);
    state.step({ bass: bassFor(0.3) }, 0, 1);
    expect(state.vortexAmp).toBe(0);
  });

  it("silence keeps the bands at zero (the shader's floor keeps the picture alive)", () => {
    const state = new NebulaState(defaultTuning);
    for (let i = 0; i < 30; ++i) state.step({ bass: 0, mid: 0, high: 0 }, 0, 1);
    expect(Array.from(state.bands).every((b) => b === 0)).toBe(true);
  });
});

describe("derez amount", () => {
  it("follows the relay, clamped, with non-finite values read as 0", () => {
    const state = new NebulaState(defaultTuning);
    for (let i = 0; i < 200; ++i) state.step({}, 5, 1);
    expect(state.derez).toBeCloseTo(1, 6);
    for (let i = 0; i < 200; ++i) state.step({}, Number.NaN, 1);
    expect(state.derez).toBeCloseTo(0, 6);
  });
});

describe("canvas geometry", () => {
  it.each([
    [1000, 800, 1, 1000, 800, 2],
    [1000, 800, 2, 1000, 800, 2],
    [999.7, 488.4, 1, 999, 488, 2],
  ])("%sx%s at ratio %s", (w, h, dpr, cw, ch, cell) => {
    expect(canvasGeometry(w, h, dpr, defaultTuning.dprCap)).toEqual({ width: cw, height: ch, cell });
  });
});

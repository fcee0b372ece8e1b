import { describe, expect, it } from "vitest";
import {
  bandResponse, dropPlace, driveBandIndex, driveSlopeIndex, filterPathFor, moveItem, scopeCurve, scopeX, scopeY,
  stripLayout, toneOrder,
} from "./advancedModel";

const db = (m: number) => 20 * Math.log10(m);

describe("drive band response", () => {
  it("OFF is flat at 0 dB", () => {
    for (const f of [20, 400, 20000]) expect(bandResponse(0, 400, f, 1)).toBe(1);
  });

  it.each([
    [3, 0, 6], [3, 1, 12], [1, 0, 6], [1, 1, 12],
  ])("band %s slope %s falls %s dB per octave away from the pass band", (band, slope, perOctave) => {
    const far = band === 3 ? [10, 20] : [16000, 8000];
    expect(db(bandResponse(band, 400, far[1], slope)) - db(bandResponse(band, 400, far[0], slope)))
      .toBeCloseTo(perOctave, 0);
  });

  it("HPF and LPF at 12 dB sit 3 dB down at the drive frequency", () => {
    expect(db(bandResponse(3, 400, 400, 1))).toBeCloseTo(-3.01, 2);
    expect(db(bandResponse(1, 400, 400, 1))).toBeCloseTo(-3.01, 2);
  });

  it("BPF peaks at 0 dB at the drive frequency; 12 dB is the square of 6 dB", () => {
    expect(bandResponse(2, 1000, 1000, 0)).toBeCloseTo(1, 12);
    for (const f of [100, 700, 3000]) {
      expect(bandResponse(2, 1000, f, 1)).toBeCloseTo(bandResponse(2, 1000, f, 0) ** 2, 12);
      expect(bandResponse(2, 1000, f, 1)).toBeLessThan(bandResponse(2, 1000, f, 0));
    }
  });
});

describe("scope axes", () => {
  it("maps 20 Hz..20 kHz across the width and 0..-36 dB from 8 px to the bottom", () => {
    expect(scopeX(20, 120)).toBeCloseTo(0, 12);
    expect(scopeX(20000, 120)).toBeCloseTo(120, 12);
    expect(scopeY(1, 58)).toBeCloseTo(8, 12);
    expect(scopeY(0, 58)).toBeCloseTo(58, 12);
    expect(scopeY(Math.pow(10, -18 / 20), 58)).toBeCloseTo(33, 9);
  });

  it("OFF draws a flat line of 121 points at 0 dB", () => {
    const points = scopeCurve(0, 400, 0, 120, 58);
    expect(points).toHaveLength(121);
    expect(points.every(([, y]) => y === 8)).toBe(true);
  });
});

describe("words", () => {
  it.each([
    [0, 0], [0.16, 0], [0.17, 1], [0.5, 2], [0.84, 3], [1, 3], [1.4, 3], [-0.2, 0], [Number.NaN, 0],
  ])("band at normalised %s is index %s", (n, i) => expect(driveBandIndex(n)).toBe(i));

  it("slope is 12dB from 0.5", () => {
    expect(driveSlopeIndex(0.49)).toBe(0);
    expect(driveSlopeIndex(0.5)).toBe(1);
  });
});

describe("tone strip", () => {
  it("order follows filter_path and back", () => {
    expect(toneOrder(0.2)).toEqual(["TONE", "FX"]);
    expect(toneOrder(0.5)).toEqual(["FX", "TONE"]);
    expect(filterPathFor(["FX", "TONE"])).toBe(1);
    expect(filterPathFor(["TONE", "FX"])).toBe(0);
  });

  it("centres the words with arrows 12 away on each side", () => {
    const { lefts, arrows, total } = stripLayout(124, [30, 20], 8);
    expect(total).toBe(30 + 20 + 32);
    expect(lefts[0]).toBe(124 - 41);
    expect(arrows[0]).toBe(lefts[0] + 30 + 12);
    expect(lefts[1]).toBe(arrows[0] + 8 + 12);
  });

  it("FX dragged left past TONE's centre takes the first place", () => {
    const centres = [100, 150];
    expect(dropPlace(centres, 1, 120)).toBe(1);
    expect(dropPlace(centres, 1, 99)).toBe(0);
    expect(moveItem(["TONE", "FX"], 1, 0)).toEqual(["FX", "TONE"]);
  });
});

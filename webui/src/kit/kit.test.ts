import { describe, expect, it } from "vitest";
import { meterLaw, meterStep } from "./meterLaw";
import { paintGradient } from "./gradient";
import { inactiveColour, colours } from "./palette";

describe("meter law", () => {
  const db = (d: number) => Math.pow(10, d / 20);
  it.each([[-70, 0], [-60, 0], [-36, 0.3], [-12, 0.6], [-6, 0.75], [0, 0.9], [3, 0.95], [6, 1], [20, 1]])("%s dB fills %s", (d, h) => {
    expect(meterLaw(db(d))).toBeCloseTo(h, 9);
  });
  it("silence and nonsense read 0", () => {
    expect(meterLaw(0)).toBe(0);
    expect(meterLaw(NaN)).toBe(0);
  });
  it("rises by half the gap and falls by a fifth", () => {
    expect(meterStep(0, 1)).toBe(0.5);
    expect(meterStep(1, 0)).toBe(0.8);
  });
});

describe("dithered card gradient", () => {
  const stops: [number, { r: number; g: number; b: number; a: number }][] = [[0.1, { r: 106, g: 106, b: 106, a: 0.2 }], [0.9, { r: 16, g: 16, b: 16, a: 0.2 }]];
  const base = { r: 16, g: 16, b: 16, a: 1 };
  it("gives the same pixels on every repaint of one size", () => {
    expect(paintGradient(40, 20, 40, 20, 137.43, stops, base)).toEqual(paintGradient(40, 20, 40, 20, 137.43, stops, base));
  });
  it("stays within a level of the premultiplied stop colours", () => {
    const px = paintGradient(64, 64, 64, 64, 180, stops, base);
    const top = px[0];
    const bottom = px[(63 * 64) * 4];
    expect(Math.abs(top - (106 * 0.2 + 16 * 0.8))).toBeLessThanOrEqual(1);
    expect(Math.abs(bottom - 16)).toBeLessThanOrEqual(1);
    expect(px[3]).toBe(255);
  });
});

describe("inactive colours", () => {
  it.each([[colours.arcBlue, colours.lineGrey], [colours.mint, colours.textGrey], [colours.accent, colours.ivory], [colours.cyan, colours.ivory], [colours.rose, colours.rose]])(
    "%s becomes %s", (a, b) => expect(inactiveColour(a)).toBe(b));
});

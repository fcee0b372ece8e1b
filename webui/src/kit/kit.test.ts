import { describe, expect, it } from "vitest";
import { meterLaw, meterStep } from "./meterLaw";
import { paintGradient } from "./gradient";
import { inactiveColour, colours } from "./palette";
import { keyStepTarget, stepByKey } from "./gestures";
import { formatValue } from "../vocab/vocabulary";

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

describe("MIX from the keyboard", () => {
  const shown = (n: number) => formatValue("mix", Math.fround(n * n));
  const percent = (n: number) => Number.parseInt(shown(n), 10);
  it.each([0, 0.003, 0.4225 ** 0.5, 0.6504, 0.655, 0.999, 1])("every step key at %s moves the read-out by what the key says", (n) => {
    const cases: [string, boolean, number][] = [
      ["ArrowRight", false, 1], ["ArrowUp", false, 1], ["ArrowLeft", false, -1], ["ArrowDown", false, -1],
      ["ArrowRight", true, 10], ["ArrowLeft", true, -10], ["PageUp", false, 10], ["PageDown", false, -10],
    ];
    for (const [key, shift, by] of cases) {
      const to = keyStepTarget(n, key, shift)!;
      expect(percent(to), `${key}${shift ? "+Shift" : ""} from ${shown(n)}`).toBe(Math.min(100, Math.max(0, percent(n) + by)));
    }
    expect(keyStepTarget(n, "Home", false)).toBe(0);
    expect(keyStepTarget(n, "End", false)).toBe(1);
    expect(keyStepTarget(n, "a", false)).toBeUndefined();
  });

  it("each press is one whole gesture; inside a pointer gesture only the value moves", () => {
    const calls: string[] = [];
    const handle = { normalised: 0.5, setNormalised: (v: number) => { calls.push(`set ${v}`); handle.normalised = v; },
      dragStart: () => calls.push("start"), dragEnd: () => calls.push("end") };
    expect(stepByKey(handle, "ArrowRight", false, false)).toBe(true);
    expect(stepByKey(handle, "PageDown", false, true)).toBe(true);
    expect(stepByKey(handle, "End", false, false)).toBe(true);
    expect(stepByKey(handle, "End", false, false)).toBe(true);
    expect(stepByKey(handle, "Enter", false, false)).toBe(false);
    expect(calls).toEqual(["start", "set 0.51", "end", "set 0.41", "start", "set 1", "end"]);
  });
});

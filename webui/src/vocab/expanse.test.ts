import { describe, expect, it } from "vitest";
import {
  expanseSeconds, expanseSetting, expanseText, floorAt, inverseLength, measuredLength, parseExpanse, parseExpanseCal,
  shortTailLength, type ExpanseCal,
} from "./expanse";
import pluginCal from "./expanseCal.fixture.json";

// A grid whose length is c * setting * (1 + 3 * dimension-fraction): log-log exact in the setting.
function powerGrid(c: number): ExpanseCal {
  const t = [0.1, 1, 10, 40];
  const dim = [0.5, 5];
  const rt60 = [0, 1].map(() => [0, 1].map(() => dim.map((_, d) => t.map((x) => c * x * (d === 0 ? 1 : 4)))));
  return { t, dim, diff: [0, 1], mod: [0, 1], rt60 };
}
const base = { dimension: 0.5, diffusion: 1, modDepth: 0.5 };
const MIREL = 0, HALL = 1, PLATE = 2, CHAMBER = 3, SPRING = 4, REVERSE = 5, BLOOM = 6;

describe("measured length", () => {
  const cal = powerGrid(2);
  it.each([[0.1, 0.2], [0.3, 0.6], [1, 2], [7, 14], [40, 80], [80, 160], [0.05, 0.2]])("setting %s gives %s s", (s, len) => {
    expect(measuredLength(cal, s, base)).toBeCloseTo(len, 9);
  });
  it("interpolates the logarithm along dimension", () => {
    expect(measuredLength(cal, 1, { ...base, dimension: 2.75 })).toBeCloseTo(4, 9);
  });
});

describe("short-tail correction", () => {
  it("a grid whose shortest length is 0.45 s reads 0.5 s at the shortest setting and blends back by twice that", () => {
    const cal = powerGrid(4.5);
    expect(shortTailLength(cal, 0.1, base)).toBeCloseTo(0.5, 12);
    expect(expanseText(MIREL, 0.1, base, cal)).toBe("0.5sec");
    const o = 1.0;
    expect(shortTailLength(cal, o / 4.5, base)).toBeCloseTo(o, 9);
    expect(shortTailLength(cal, 0.15, base)).toBeGreaterThan(measuredLength(cal, 0.15, base));
  });
  it("a grid far from half a second is left alone", () => {
    const cal = powerGrid(3);
    expect(shortTailLength(cal, 0.1, base)).toBeCloseTo(0.3, 12);
  });
});

describe("inverse", () => {
  it.each([0.12, 0.3, 1, 3.3, 12, 39])("on a power-law grid setting %s round-trips exactly", (s) => {
    const cal = powerGrid(3);
    expect(inverseLength(cal, shortTailLength(cal, s, base), base)).toBeCloseTo(s, 9);
  });
  it("on a corrected grid the grid points round-trip", () => {
    const cal = powerGrid(4.5);
    for (const t of cal.t.slice(1)) expect(inverseLength(cal, shortTailLength(cal, t, base), base)).toBeCloseTo(t, 9);
  });
  it("lengths at or below the shortest give 0.1; beyond the grid 40", () => {
    const cal = powerGrid(4.5);
    expect(inverseLength(cal, 0.2, base)).toBe(0.1);
    expect(inverseLength(cal, 1e6, base)).toBe(40);
  });
});

describe("per-type floors", () => {
  it.each([
    [PLATE, 1.5, 0.126], [CHAMBER, 2.5, (0.125 + 0.156) / 2], [HALL, 0.2, 0.108], [SPRING, 9, 0.071], [BLOOM, 3.3, 0.183],
  ])("type %s at dimension %s has floor %s", (type, dim, f) => expect(floorAt(type, dim)).toBeCloseTo(f, 12));
  it.each([MIREL, REVERSE])("type %s has none", (type) => expect(floorAt(type, 2)).toBeUndefined());

  it.each([PLATE, CHAMBER, HALL, SPRING, BLOOM])("type %s reads 0.5 s at the shortest setting and inverts both sides of the knee", (type) => {
    // M(0.1) = 0.5 s: the knee sits at 0.65 s, setting 0.13.
    const cal = powerGrid(5);
    expect(expanseSeconds(type, 0.1, base, cal)).toBeCloseTo(0.5, 9);
    for (const s of [0.1, 0.11, 0.13, 0.2, 0.5, 2, 20]) {
      expect(expanseSetting(type, expanseSeconds(type, s, base, cal), base, cal)).toBeCloseTo(s, 5);
    }
  });
});

describe("the plug-in's calibration grid", () => {
  const cal = parseExpanseCal(pluginCal)!;
  const controls = [base, { dimension: 2, diffusion: 0.5, modDepth: 0 }, { dimension: 5, diffusion: 0, modDepth: 1 }];

  it("is usable and reproduces its own points", () => {
    expect(cal.t.length).toBe(12);
    for (const [m, modDepth] of cal.mod.entries())
      for (const [f, diffusion] of cal.diff.entries())
        for (const [d, dimension] of cal.dim.entries())
          for (const [i, t] of cal.t.entries())
            expect(measuredLength(cal, t, { dimension, diffusion, modDepth })).toBeCloseTo(Math.max(0.001, cal.rt60[m][f][d][i]), 9);
  });

  it.each([MIREL, HALL, PLATE, CHAMBER, SPRING, REVERSE, BLOOM])("type %s: lengths rise with the setting and invert", (type) => {
    for (const c of controls) {
      let last = 0;
      for (let s = 0.1; s <= 40; s *= 1.25) {
        const secs = expanseSeconds(type, s, c, cal);
        expect(secs).toBeGreaterThanOrEqual(last - 1e-9);
        last = secs;
      }
      // Typed seconds read back as typed (within 2 %) wherever the type can reach them.
      const shortest = expanseSeconds(type, 0.1, c, cal);
      for (const typed of [0.6, 1, 2.5, 4, 7.5, 12, 20]) {
        if (typed <= shortest) continue;
        const back = expanseSeconds(type, expanseSetting(type, typed, c, cal), c, cal);
        expect(Math.abs(back / typed - 1)).toBeLessThan(0.02);
      }
    }
  });

  it("typed seconds keep only digits and points and go through the inverse", () => {
    const s = parseExpanse("3.2 sec", MIREL, base, cal)!;
    expect(expanseSeconds(MIREL, s, base, cal)).toBeCloseTo(3.2, 6);
    expect(parseExpanse("sec", MIREL, base, cal)).toBeUndefined();
  });
});

describe("without a grid", () => {
  it.each([[2.4, "2.4sec"], [12.3, "12sec"]])("EXPANSE %s reads %s", (s, text) => expect(expanseText(MIREL, s, base, undefined)).toBe(text));
  it("typed seconds are the setting", () => expect(parseExpanse("7.5", MIREL, base, undefined)).toBe(7.5));
  it.each([undefined, "not json", { t: [1], dim: [1], diff: [1], mod: [1], rt60: [] }, { t: "x" }])("%j is no grid", (v) => {
    expect(parseExpanseCal(v)).toBeUndefined();
  });
});

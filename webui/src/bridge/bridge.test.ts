import { describe, expect, it } from "vitest";
import { boundPairFor, cleanPresetName, linkedMove } from "./pure";
import sharedNames from "../../../tests/fixtures/preset_names.json";
import { pairParamId, plainParamId, type PairId } from "./pairs";
import { parseLayout, speakerGroups, previewLayouts } from "./layouts";

describe("per-pair ids", () => {
  it.each([
    ["mix", "front", "mix"], ["mix", "centre", "centre_mix"], ["drive_slope", "lfe", "lfe_drive_slope"],
    ["shimmer_path", "rear", "shimmer_path"], ["wet_pan_x", "side", "wet_pan_x"],
  ])("%s for %s is %s", (id, pair, out) => {
    expect(pairParamId(id, pair as PairId)).toBe(out);
    expect(plainParamId(out)).toBe(id);
  });
});

describe("bound pair", () => {
  it.each([
    [false, 0x1f7, "rear", "front"],
    [true, 0x1ff, "rear", "front"],
    [true, 0x1f7, "rear", "rear"],
    [true, 0x1f6, "side", "centre"],
    [true, 0x000, "side", "side"],
  ])("surround %s, mask %s, viewing %s edits %s", (surround, mask, selected, bound) => {
    expect(boundPairFor(surround as boolean, mask as number, selected as PairId)).toBe(bound);
  });
});

describe("linked dials", () => {
  it("AUTO: input 0.8 -> 0.95 with output 0.9 sets output 0.75 and leaves input", () => {
    const m = linkedMove(-1, 0.8, 0.9, 0.95);
    expect(m.partner).toBeCloseTo(0.75, 12);
    expect(m.self).toBeUndefined();
  });
  it("AUTO: input 0.3 -> 0.1 with output 0.95 is limited to -0.05", () => {
    const m = linkedMove(-1, 0.3, 0.95, 0.1);
    expect(m.partner).toBeCloseTo(1, 12);
    expect(m.self).toBeCloseTo(0.25, 12);
  });
  it("ASCEND/DESCEND move the same way and stop at the top", () => {
    const m = linkedMove(1, 0.5, 0.9, 0.7);
    expect(m.partner).toBeCloseTo(1, 12);
    expect(m.self).toBeCloseTo(0.6, 12);
    expect(linkedMove(1, 0.2, 0.3, 0.1).partner).toBeCloseTo(0.2, 12);
  });
});

describe("preset names", () => {
  it.each([
    ["  ..My: Room?", "My Room"],
    ['a"b#c@d,e;f:g<h>i*j^k|l?m\\n/o', "abcdefghijklmno"],
    [". . .x", "x"],
    ["x".repeat(60), "x".repeat(48)],
    ["°".repeat(50), "°".repeat(48)],
    [":::", ""],
  ])("%j cleans to %j", (text, out) => expect(cleanPresetName(text)).toBe(out));

  // The table the plug-in's own tests save with.
  it.each(sharedNames.names.map((r) => [r.typed, r.saved]))("%j is saved as %j", (typed, saved) => {
    expect(cleanPresetName(typed)).toBe(saved);
    expect(cleanPresetName(saved)).toBe(saved);
  });
});

describe("layouts and speaker groups", () => {
  it("malformed text gives the empty layout; JSON inside JSON is read", () => {
    expect(parseLayout("{nope").name).toBe("None");
    expect(parseLayout(42).speakers).toEqual([]);
    const inner = JSON.stringify({ name: "5.1", speakers: [{ abbr: "L", az: -30 }] });
    const l = parseLayout(JSON.stringify(inner));
    expect(l.name).toBe("5.1");
    expect(l.channels).toBe(1);
  });
  it("5.1 groups its surrounds as rear, named SURROUND without a side group", () => {
    const g = speakerGroups(previewLayouts["5.1"]);
    expect(g.map((x) => x.id)).toEqual(["front", "centre", "lfe", "rear"]);
    expect(g[3].name).toBe("SURROUND");
    expect(g[0].speakers.map((s) => s.abbr)).toEqual(["L", "R"]);
  });
  it("9.1.6 has all nine groups in display order, REAR beside SURROUND", () => {
    const g = speakerGroups(previewLayouts["9.1.6"]);
    expect(g.map((x) => x.id)).toEqual(["front", "centre", "lfe", "wide", "side", "rear", "topfront", "topside", "toprear"]);
    expect(g.find((x) => x.id === "rear")!.name).toBe("REAR");
  });
});

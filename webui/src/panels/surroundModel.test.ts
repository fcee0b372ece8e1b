import { describe, expect, it } from "vitest";
import {
  PAD_F, PAD_R, channelLevel, diagramCentreX, dotPosition, groupRowY, isAudible, meterRow, padMode, parseMonitor,
  picksPassive, positionAt, toggleMute, toggleSolo, type LayoutSpeaker,
} from "./surroundModel";
import { previewLayouts, speakerGroups } from "../bridge/layouts";

const layout = (key: string) => {
  const l = previewLayouts[key];
  if (!l) throw new Error(key);
  return l;
};
const abbrs = (speakers: readonly LayoutSpeaker[]) => speakers.map((s) => s.abbr);

describe("channel monitor", () => {
  const five = abbrs(layout("5.1").speakers);

  it("toggling appends and removes, leaving the other list alone", () => {
    let state = parseMonitor({ mute: ["C"] });
    expect(state).toEqual({ mute: ["C"], solo: [] });
    state = toggleSolo(state, "Ls");
    state = toggleMute(state, "L");
    expect(state).toEqual({ mute: ["C", "L"], solo: ["Ls"] });
    state = toggleMute(state, "C");
    expect(state).toEqual({ mute: ["L"], solo: ["Ls"] });
  });

  it.each([
    ["nothing set", { mute: [], solo: [] }, ["L", "R", "C", "Lfe", "Ls", "Rs"]],
    ["Ls soloed", { mute: [], solo: ["Ls"] }, ["Ls"]],
    ["Ls soloed and muted", { mute: ["Ls"], solo: ["Ls"] }, []],
    ["solo of a speaker the layout lacks", { mute: ["C"], solo: ["Tfl"] }, ["L", "R", "Lfe", "Ls", "Rs"]],
  ])("%s", (_, state, audible) => {
    expect(five.filter((a) => isAudible(state, a, five))).toEqual(audible);
  });

  it("malformed payloads give empty lists", () => {
    expect(parseMonitor(null)).toEqual({ mute: [], solo: [] });
    expect(parseMonitor({ mute: "L", solo: [1, "R"] })).toEqual({ mute: [], solo: ["R"] });
  });
});

describe("placement", () => {
  it("nine group rows span 568 to 728", () => {
    expect(groupRowY(0, 9)).toBe(568);
    expect(groupRowY(8, 9)).toBe(728);
    expect(groupRowY(0, 1)).toBe(648);
  });

  it("meters step 20 within a group and 36 between groups, centred on 500", () => {
    const s = layout("5.1").speakers;
    const by = (a: string) => s.find((x) => x.abbr === a)!;
    const row = meterRow([
      { id: "front", shortName: "FRONT", speakers: [by("L"), by("R")] },
      { id: "centre", shortName: "CTR", speakers: [by("C")] },
      { id: "rear", shortName: "SURR", speakers: [by("Ls"), by("Rs")] },
    ]);
    const xs = row.bars.map((b) => b.x);
    expect(xs.map((x) => x - xs[0])).toEqual([0, 20, 56, 92, 112]);
    expect((xs[0] - 5 + row.right) / 2).toBe(500);
    expect(row.labels.map((l) => [l.text, l.x - xs[0]])).toEqual([["FRONT", 10], ["CTR", 56], ["SURR", 102]]);
    expect(diagramCentreX(row.right)).toBe(794);
    expect(diagramCentreX(900)).toBe(937);
  });

  it("a speaker beyond the sixteen channel levels shows an empty meter", () => {
    const ch = Array.from({ length: 16 }, () => 0.5);
    expect(channelLevel({ ch }, 15)).toBe(0.5);
    expect(channelLevel({ ch }, 16)).toBe(0);
    expect(channelLevel({}, 0)).toBe(0);
  });
});

describe("pan pad", () => {
  it.each([
    ["2.1", "line"], ["3.1", "line"], ["5.1", "ring"], ["quad", "ring"], ["7.1.4", "ring"],
  ])("%s gives the %s pad", (key, mode) => {
    expect(padMode(layout(key).speakers)).toBe(mode);
  });

  it("ring: outside the ring lands on it, near the centre snaps to it", () => {
    const far = positionAt("ring", PAD_R + 3 * PAD_F, PAD_R - 4 * PAD_F);
    expect(Math.hypot(far.x, far.y)).toBeCloseTo(1, 12);
    expect(far.x).toBeCloseTo(0.6, 12);
    expect(positionAt("ring", PAD_R + 0.03 * PAD_F, PAD_R)).toEqual({ x: 0, y: 0 });
    const front = positionAt("ring", PAD_R, PAD_R - 0.5 * PAD_F);
    expect(front.y).toBeCloseTo(0.5, 12);
  });

  it("line: clamps to the ends and snaps near the centre", () => {
    expect(positionAt("line", -50, 3)).toEqual({ x: -1, y: 0 });
    expect(positionAt("line", PAD_R + 0.039 * PAD_F, 3)).toEqual({ x: 0, y: 0 });
    expect(dotPosition("line", 1, 0.7)).toEqual({ x: PAD_R + PAD_F, y: 14 });
  });

  it("picks the passive dot only when the dots are apart and the press is nearer to it", () => {
    const active = { x: 50, y: 50 };
    expect(picksPassive({ x: 80, y: 50 }, active, { x: 85, y: 50 })).toBe(true);
    expect(picksPassive({ x: 70, y: 50 }, active, { x: 85, y: 50 })).toBe(false);
    expect(picksPassive({ x: 58, y: 50 }, active, { x: 60, y: 50 })).toBe(false);
  });
});

describe("meters of a 9.1.6 layout", () => {
  it("one bar per speaker in group order, the sixteenth channel last of its group", () => {
    const row = meterRow(speakerGroups(layout("9.1.6")));
    expect(row.bars.map((b) => b.speaker.abbr)).toEqual(
      ["L", "R", "C", "Lfe", "Wl", "Wr", "Lss", "Rss", "Lrs", "Rrs", "Tfl", "Tfr", "Tsl", "Tsr", "Trl", "Trr"]);
    expect(row.labels.map((l) => l.text)).toEqual(
      ["FRONT", "CTR", "LFE", "WIDE", "SURR", "REAR", "TOP FRONT", "TOP MID", "TOP REAR"]);
    const first = row.bars[0].x - 5;
    expect((first + row.right) / 2).toBeCloseTo(500, 9);
  });
});

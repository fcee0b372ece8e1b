// Speaker layouts: the description the plug-in sends, the speaker groups and the preview layouts.
import type { PairId } from "./pairs";

/** One output speaker as the plug-in describes it. */
export interface LayoutSpeaker {
  abbr: string;
  name: string;
  az: number;
  el: number;
  tier: string;
  lfe: boolean;
  index: number;
}

/** The output layout: name, channel count and speakers in buffer order. */
export interface SurroundLayout {
  name: string;
  channels: number;
  speakers: LayoutSpeaker[];
}

export const emptyLayout: SurroundLayout = { name: "None", channels: 0, speakers: [] };

/** A layout from the init value or event payload: JSON text (parsed twice if need be) or an object. */
export function parseLayout(value: unknown): SurroundLayout {
  let v = value;
  try {
    if (typeof v === "string") v = JSON.parse(v);
    if (typeof v === "string") v = JSON.parse(v);
  } catch {
    return emptyLayout;
  }
  if (v === null || typeof v !== "object" || !Array.isArray((v as { speakers?: unknown }).speakers)) return emptyLayout;
  const o = v as { name?: unknown; channels?: unknown; speakers: unknown[] };
  const speakers = o.speakers.map((s, i) => {
    const r = (s ?? {}) as Record<string, unknown>;
    return {
      abbr: String(r.abbr ?? ""),
      name: String(r.name ?? r.abbr ?? ""),
      az: Number(r.az ?? 0),
      el: Number(r.el ?? 0),
      tier: String(r.tier ?? "bed"),
      lfe: Boolean(r.lfe),
      index: typeof r.index === "number" ? r.index : i,
    };
  });
  return {
    name: typeof o.name === "string" ? o.name : "None",
    channels: typeof o.channels === "number" ? o.channels : speakers.length,
    speakers,
  };
}

/** A speaker group: the speakers one pair's engine plays. */
export interface SpeakerGroup {
  id: PairId;
  name: string;
  shortName: string;
  speakers: LayoutSpeaker[];
}

const groupOfAbbr: Record<string, PairId> = {
  L: "front", R: "front", C: "centre", Wl: "wide", Wr: "wide", Lss: "side", Rss: "side",
  Ls: "rear", Rs: "rear", Lrs: "rear", Rrs: "rear", Tfl: "topfront", Tfr: "topfront",
  Tsl: "topside", Tsr: "topside", Trl: "toprear", Trr: "toprear", Lfe: "lfe", Lfe2: "lfe",
};
/** The group of a speaker abbreviation, or undefined. */
export const groupOf = (abbr: string): PairId | undefined => groupOfAbbr[abbr];

const displayOrder: PairId[] = ["front", "centre", "lfe", "wide", "side", "rear", "topfront", "topside", "toprear"];

/** The layout's groups in display order, speakers by ascending azimuth. */
export function speakerGroups(layout: SurroundLayout): SpeakerGroup[] {
  const sorted = [...layout.speakers].sort((a, b) => a.az - b.az);
  const byGroup = new Map<PairId, LayoutSpeaker[]>();
  for (const s of sorted) {
    const g = groupOf(s.abbr);
    if (!g) continue;
    if (!byGroup.has(g)) byGroup.set(g, []);
    byGroup.get(g)!.push(s);
  }
  const hasSide = byGroup.has("side");
  const names: Record<PairId, [string, string]> = {
    front: ["FRONT", "FRONT"], centre: ["CENTER", "CTR"], lfe: ["LFE", "LFE"], wide: ["WIDE", "WIDE"],
    side: ["SURROUND", "SURR"], rear: hasSide ? ["REAR", "REAR"] : ["SURROUND", "SURR"],
    topfront: ["TOP FRONT", "TOP FRONT"], topside: ["TOP MID", "TOP MID"], toprear: ["TOP REAR", "TOP REAR"],
  };
  return displayOrder
    .filter((id) => byGroup.has(id))
    .map((id) => ({ id, name: names[id][0], shortName: names[id][1], speakers: byGroup.get(id)! }));
}

const speakerNames: Record<string, string> = {
  L: "Left", R: "Right", C: "Centre", Lfe: "LFE", Ls: "Left Surround", Rs: "Right Surround",
  Lss: "Left Surround Side", Rss: "Right Surround Side", Lrs: "Left Surround Rear", Rrs: "Right Surround Rear",
  Wl: "Wide Left", Wr: "Wide Right", Tfl: "Top Front Left", Tfr: "Top Front Right", Trl: "Top Rear Left",
  Trr: "Top Rear Right", Tsl: "Top Side Left", Tsr: "Top Side Right",
};
const az: Record<string, [number, number]> = {
  L: [-30, 0], R: [30, 0], C: [0, 0], Lfe: [0, 0], Ls: [-110, 0], Rs: [110, 0], Lss: [-90, 0], Rss: [90, 0],
  Lrs: [-150, 0], Rrs: [150, 0], Wl: [-60, 0], Wr: [60, 0], Tfl: [-45, 45], Tfr: [45, 45], Trl: [-135, 45],
  Trr: [135, 45], Tsl: [-90, 45], Tsr: [90, 45],
};
function preview(name: string, abbrs: string[]): SurroundLayout {
  const speakers = abbrs.map((abbr, index) => ({
    abbr, name: speakerNames[abbr], az: az[abbr][0], el: az[abbr][1],
    tier: az[abbr][1] > 0 ? "height" : "bed", lfe: abbr === "Lfe", index,
  }));
  return { name, channels: speakers.length, speakers };
}
const l91 = ["L", "R", "C", "Lfe", "Lss", "Rss", "Lrs", "Rrs", "Wl", "Wr"];
const l714 = ["L", "R", "C", "Lfe", "Lss", "Rss", "Tfl", "Tfr", "Trl", "Trr", "Lrs", "Rrs"];
/** Layouts for preview mode, chosen by the address's `layout` query parameter. */
export const previewLayouts: Record<string, SurroundLayout> = {
  "2.1": preview("2.1", ["L", "R", "Lfe"]),
  "3.1": preview("3.1", ["L", "R", "C", "Lfe"]),
  quad: preview("Quad", ["L", "R", "Ls", "Rs"]),
  "5.1": preview("5.1", ["L", "R", "C", "Lfe", "Ls", "Rs"]),
  "9.1": preview("9.1", l91),
  "9.1.2": preview("9.1.2", [...l91, "Tsl", "Tsr"]),
  "7.1.4": preview("7.1.4", l714),
  "9.1.4": preview("9.1.4", [...l714, "Wl", "Wr"]),
  "9.1.6": preview("9.1.6", [...l714, "Wl", "Wr", "Tsl", "Tsr"]),
};

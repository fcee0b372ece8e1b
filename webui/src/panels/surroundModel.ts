// Pure rules of the surround panel: monitor lists, row and meter placement, the pan pad's
// mode and geometry, and the preview layouts used when no plug-in is behind the page.

export interface LayoutSpeaker {
  abbr: string;
  name: string;
  az: number;
  el: number;
  tier: string;
  lfe: boolean;
  index: number;
}

export interface MonitorState {
  mute: string[];
  solo: string[];
}

const strings = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x) => typeof x === "string") : []);

/** A "channelMonitor" payload or initialisation value; missing fields give empty lists. */
export function parseMonitor(value: unknown): MonitorState {
  if (value && typeof value === "object") {
    const o = value as { mute?: unknown; solo?: unknown };
    return { mute: strings(o.mute), solo: strings(o.solo) };
  }
  return { mute: [], solo: [] };
}

/** Removes the abbreviation when present, else appends it. */
export function toggleIn(list: readonly string[], abbr: string): string[] {
  return list.includes(abbr) ? list.filter((a) => a !== abbr) : [...list, abbr];
}

export function toggleMute(state: MonitorState, abbr: string): MonitorState {
  return { mute: toggleIn(state.mute, abbr), solo: [...state.solo] };
}

export function toggleSolo(state: MonitorState, abbr: string): MonitorState {
  return { mute: [...state.mute], solo: toggleIn(state.solo, abbr) };
}

/** Muted speakers are silent; solo entries of speakers this layout lacks are ignored. */
export function isAudible(state: MonitorState, abbr: string, layoutAbbrs: readonly string[]): boolean {
  if (state.mute.includes(abbr)) return false;
  const solos = state.solo.filter((a) => layoutAbbrs.includes(a));
  return solos.length === 0 || solos.includes(abbr);
}

/** Centre y of group row i of g rows. */
export function groupRowY(i: number, g: number): number {
  return 648 - ((g - 1) * 20) / 2 + i * 20;
}

export interface MeterGroup {
  id: string;
  shortName: string;
  speakers: readonly LayoutSpeaker[];
}

export interface MeterBar {
  speaker: LayoutSpeaker;
  groupId: string;
  /** Centre x of the 10-wide bar. */
  x: number;
}

export interface MeterRow {
  bars: MeterBar[];
  labels: { groupId: string; text: string; x: number }[];
  /** Right edge of the last bar, or 500 when there are none. */
  right: number;
}

export const METER_WIDTH = 10;

/** Bars 20 apart within a group and 36 between groups, the row centred on x 500. */
export function meterRow(groups: readonly MeterGroup[]): MeterRow {
  const placed: { speaker: LayoutSpeaker; groupId: string; p: number }[] = [];
  let p = 0;
  groups.forEach((g, gi) => {
    g.speakers.forEach((s, si) => {
      if (placed.length > 0) p += si === 0 && gi > 0 ? 36 : 20;
      placed.push({ speaker: s, groupId: g.id, p });
    });
  });
  if (placed.length === 0) return { bars: [], labels: [], right: 500 };
  const last = placed[placed.length - 1].p;
  const offset = 500 - (last + METER_WIDTH) / 2 + METER_WIDTH / 2;
  const bars = placed.map((b) => ({ speaker: b.speaker, groupId: b.groupId, x: offset + b.p }));
  const labels = groups
    .map((g) => {
      const own = bars.filter((b) => b.groupId === g.id);
      if (own.length === 0) return null;
      return { groupId: g.id, text: g.shortName, x: (own[0].x + own[own.length - 1].x) / 2 };
    })
    .filter((l): l is { groupId: string; text: string; x: number } => l !== null);
  return { bars, labels, right: offset + last + METER_WIDTH / 2 };
}

/** Centre x of the diagram and pan pad: between the meters and the card's right edge. */
export function diagramCentreX(metersRight: number): number {
  return Math.max((metersRight + 974) / 2, 974 - 70 - 110);
}

/** The per-channel level of a speaker from a "meters" payload (0 when missing). */
export function channelLevel(meters: { ch?: unknown }, index: number): number {
  const ch = meters.ch;
  if (!Array.isArray(ch) || index < 0 || index >= ch.length) return 0;
  const v = ch[index];
  return typeof v === "number" && Number.isFinite(v) ? v : 0;
}

// ---- Pan pad -------------------------------------------------------------------------------

/** Ring radius: the diagram's ear ring scaled from 480 to 220. */
export const PAD_F = (169.5 / 480) * 220;
export const PAD_R = PAD_F + 10;
export const PAD_LINE_HEIGHT = 28;
export type PadMode = "line" | "ring";

/** Line (left/right) unless a floor speaker other than the LFE sits behind the listener. */
export function padMode(speakers: readonly LayoutSpeaker[]): PadMode {
  return speakers.some((s) => !s.lfe && !(s.el > 0) && Math.abs(s.az) > 90) ? "ring" : "line";
}

export const panFromNormalised = (n: number) => 2 * n - 1;
export const normalisedFromPan = (v: number) => (v + 1) / 2;

/** Dot centre in pad units for a position. */
export function dotPosition(mode: PadMode, x: number, y: number): { x: number; y: number } {
  return { x: PAD_R + PAD_F * x, y: mode === "line" ? PAD_LINE_HEIGHT / 2 : PAD_R - PAD_F * y };
}

/** Position for a pointer at pad units (px, py): clamped to the line or the ring, snapped at the centre. */
export function positionAt(mode: PadMode, px: number, py: number): { x: number; y: number } {
  let x = (px - PAD_R) / PAD_F;
  if (mode === "line") {
    x = Math.min(1, Math.max(-1, x));
    if (Math.abs(x) < 0.04) x = 0;
    return { x, y: 0 };
  }
  let y = (PAD_R - py) / PAD_F;
  const length = Math.hypot(x, y);
  if (length > 1) {
    x /= length;
    y /= length;
  } else if (length < 0.04) {
    x = 0;
    y = 0;
  }
  return { x, y };
}

/** True when a press at (px, py) picks the passive dot rather than moving the active one. */
export function picksPassive(
  press: { x: number; y: number }, active: { x: number; y: number }, passive: { x: number; y: number },
): boolean {
  if (Math.hypot(active.x - passive.x, active.y - passive.y) < 12) return false;
  const toPassive = Math.hypot(press.x - passive.x, press.y - passive.y);
  return toPassive <= 10 && toPassive < Math.hypot(press.x - active.x, press.y - active.y);
}

// ---- Preview layouts -------------------------------------------------------------------------

const SPEAKER_NAMES: Record<string, string> = {
  L: "Left", R: "Right", C: "Centre", Lfe: "LFE", Ls: "Left Surround", Rs: "Right Surround",
  Lss: "Left Surround Side", Rss: "Right Surround Side", Lrs: "Left Surround Rear", Rrs: "Right Surround Rear",
  Wl: "Wide Left", Wr: "Wide Right", Tfl: "Top Front Left", Tfr: "Top Front Right", Trl: "Top Rear Left",
  Trr: "Top Rear Right", Tsl: "Top Side Left", Tsr: "Top Side Right",
};

const POSITIONS: Record<string, [number, number]> = {
  L: [-30, 0], R: [30, 0], C: [0, 0], Lfe: [0, 0], Ls: [-110, 0], Rs: [110, 0], Lss: [-90, 0], Rss: [90, 0],
  Lrs: [-150, 0], Rrs: [150, 0], Wl: [-60, 0], Wr: [60, 0], Tfl: [-45, 45], Tfr: [45, 45], Trl: [-135, 45],
  Trr: [135, 45], Tsl: [-90, 45], Tsr: [90, 45],
};

const NINE_ONE = ["L", "R", "C", "Lfe", "Lss", "Rss", "Lrs", "Rrs", "Wl", "Wr"];
const SEVEN_ONE_FOUR = ["L", "R", "C", "Lfe", "Lss", "Rss", "Tfl", "Tfr", "Trl", "Trr", "Lrs", "Rrs"];

const PREVIEW_TABLE: [string, string, string[]][] = [
  ["2.1", "2.1", ["L", "R", "Lfe"]],
  ["3.1", "3.1", ["L", "R", "C", "Lfe"]],
  ["quad", "Quad", ["L", "R", "Ls", "Rs"]],
  ["5.1", "5.1", ["L", "R", "C", "Lfe", "Ls", "Rs"]],
  ["9.1", "9.1", NINE_ONE],
  ["9.1.2", "9.1.2", [...NINE_ONE, "Tsl", "Tsr"]],
  ["7.1.4", "7.1.4", SEVEN_ONE_FOUR],
  ["9.1.4", "9.1.4", [...SEVEN_ONE_FOUR, "Wl", "Wr"]],
  ["9.1.6", "9.1.6", [...SEVEN_ONE_FOUR, "Wl", "Wr", "Tsl", "Tsr"]],
];

export interface PreviewLayout {
  name: string;
  channels: number;
  speakers: LayoutSpeaker[];
}

/** The preview layout of a `layout` query value, or null when it names none. */
export function previewLayout(key: string): PreviewLayout | null {
  const row = PREVIEW_TABLE.find((r) => r[0] === key);
  if (!row) return null;
  const speakers = row[2].map((abbr, index) => {
    const [az, el] = POSITIONS[abbr];
    return { abbr, name: SPEAKER_NAMES[abbr], az, el, tier: el > 0 ? "height" : "bed", lfe: abbr === "Lfe", index };
  });
  return { name: row[1], channels: speakers.length, speakers };
}

export const PREVIEW_LAYOUT_KEYS = PREVIEW_TABLE.map((r) => r[0]);

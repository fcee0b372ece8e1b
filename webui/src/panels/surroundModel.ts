// Pure rules of the surround panel: monitor lists, row and meter placement, and the pan
// pad's mode and geometry.

import type { LayoutSpeaker } from "../bridge/layouts";
export type { LayoutSpeaker };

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

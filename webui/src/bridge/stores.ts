// The page's shared stores: meters, popups, page log, user presets and preset values.
import { emit, initValue, listen } from "./events";
import { hostPresent } from "./juce";
import { Store, useStore } from "./store";

/** The last "meters" payload; ch holds per-channel levels, spectrum the 60 bands. */
export interface MeterRecord {
  inRms: number;
  outRms: number;
  inL?: number;
  inR?: number;
  outL?: number;
  outR?: number;
  bass: number;
  mid: number;
  high: number;
  ch?: number[];
  spectrum?: number[];
  [key: string]: unknown;
}

/** The meter store: replaced by every "meters" event. */
export const meterStore = new Store<MeterRecord>({
  inRms: 0, outRms: 0, inL: 0, inR: 0, outL: 0, outR: 0, bass: 0, mid: 0, high: 0,
});
listen("meters", (p) => {
  if (p !== null && typeof p === "object") meterStore.set(p as MeterRecord);
});

/** The meter record, re-rendering on each "meters" event (sixty a second: use sparingly). */
export const useMeters = (): MeterRecord => useStore(meterStore);

// Popups: reverb-type list, preset browser, inline value editors.
let popupCount = 0;
let popupChangeHook: () => void = () => {};
let popupReleaseHook: () => void = () => {};

/** Counts one open popup; the returned close function works once. */
export function openPopup(): () => void {
  popupCount += 1;
  popupChangeHook();
  let closed = false;
  return () => {
    if (closed) return;
    closed = true;
    popupCount = Math.max(0, popupCount - 1);
    popupChangeHook();
    if (popupCount === 0) popupReleaseHook();
  };
}
/** True while any popup is open. */
export const anyPopupOpen = (): boolean => popupCount > 0;
/** Installs the boot code's popup hooks. */
export function setPopupHooks(change: () => void, release: () => void): void {
  popupChangeHook = change;
  popupReleaseHook = release;
}

// Page log: a ring of the last 20 lines; the first 10 of a page's life go to the host.
const errorRing: string[] = [];
let linesSent = 0;
const two = (n: number) => String(n).padStart(2, "0");

/** Appends a time-stamped line to the page log ring and, for the first ten, to the host. */
export function pageLog(text: string): void {
  const d = new Date();
  const stamp = `${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}.${String(d.getMilliseconds()).padStart(3, "0")}`;
  const line = `${stamp} ${text}`.slice(0, 300);
  errorRing.push(line);
  while (errorRing.length > 20) errorRing.shift();
  if (linesSent < 10) {
    linesSent += 1;
    emit("ovDiagLog", { text: line });
  }
}
/** A copy of the page log ring. */
export const pageLogLines = (): string[] => [...errorRing];

const scriptStart = performance.now();
let openPanelName = "";
/** Tells the report which lower panel is open ("" for none). */
export const setOpenPanelName = (name: string): void => {
  openPanelName = name;
};

/** Asks the host for a problem report (only with a plug-in behind the page). */
export function sendBugReport(panel: string = openPanelName): void {
  if (!hostPresent) return;
  emit("ovBugReport", {
    page: {
      userAgent: navigator.userAgent,
      dpr: window.devicePixelRatio,
      viewport: `${window.innerWidth} x ${window.innerHeight}`,
      uptimeMs: Math.round(performance.now() - scriptStart),
      panel,
      errors: [...errorRing],
    },
  });
}

/** The user presets: names, normalised values per preset, and the index the host sent with them. */
export interface UserPresets {
  names: string[];
  values: Record<string, number>[];
  presetIndex?: number;
}

export function parseUserPresets(p: unknown): UserPresets {
  const o = p !== null && typeof p === "object" ? (p as Record<string, unknown>) : {};
  const names = Array.isArray(o.names) ? o.names.map((n) => String(n)) : [];
  const values = Array.isArray(o.values) ? (o.values as Record<string, number>[]) : [];
  const out: UserPresets = { names, values };
  if (typeof o.presetIndex === "number") out.presetIndex = o.presetIndex;
  return out;
}

let userStore: Store<UserPresets> | undefined;
function userPresetStore(): Store<UserPresets> {
  if (!userStore) {
    const s = new Store<UserPresets>(parseUserPresets(initValue("userPresets")));
    userStore = s;
    listen("userPresetsChanged", (p) => s.set(parseUserPresets(p)));
  }
  return userStore;
}
/** The user preset store (filled on first use). */
export const userPresets = (): UserPresets => userPresetStore().get();
/** Subscribes to user preset changes; returns the remover. */
export const subscribeUserPresets = (fn: () => void): (() => void) => userPresetStore().subscribe(fn);
/** The user presets, re-rendering on change. */
export const useUserPresets = (): UserPresets => useStore(userPresetStore());

export const refreshUserPresets = (): void => emit("refreshUserPresets", {});
export const saveUserPreset = (name: string): void => emit("saveUserPreset", { name });
export const removeUserPreset = (name: string): void => emit("removeUserPreset", { name });

export { cleanPresetName } from "./pure";

// Preset values: normalised rows of the factory and user presets and the current index.
let factoryRows: Record<string, number>[] = [];
let userRows: Record<string, number>[] = [];
let currentPreset = 0;

/** Fills the preset value store once at boot. */
export function fillPresetValues(): void {
  const rows = initValue("presetValues");
  factoryRows = Array.isArray(rows) ? (rows as Record<string, number>[]) : [];
  const idx = initValue("presetIndex");
  currentPreset = typeof idx === "number" ? idx : 0;
  userRows = userPresets().values;
  subscribeUserPresets(() => {
    const u = userPresets();
    userRows = u.values;
    if (typeof u.presetIndex === "number") currentPreset = u.presetIndex;
  });
  listen("presetChanged", (p) => {
    if (typeof p === "number" && Number.isInteger(p)) currentPreset = p;
  });
  listen("uiState", (p) => {
    const i = (p as { presetIndex?: unknown } | null)?.presetIndex;
    if (typeof i === "number" && Number.isInteger(i)) currentPreset = i;
  });
}

/** The current preset's stored normalised value for a plain id, or undefined. */
export function presetValueFor(id: string): number | undefined {
  const row = currentPreset < factoryRows.length ? factoryRows[currentPreset] : userRows[currentPreset - factoryRows.length];
  const v = row?.[id];
  return typeof v === "number" && Number.isFinite(v) ? v : undefined;
}

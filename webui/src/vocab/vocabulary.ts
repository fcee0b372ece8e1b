// Fixed words and numbers of the page: names, labels, help texts, page defaults, preview
// ranges, read-outs and parsers. Everything here is pure and takes the relay's scaled value.

/** Reverb type names by reverb_type value. */
export const reverbTypeNames = ["MIREL", "HALL", "PLATE", "CHAMBER", "SPRING", "REVERSE", "BLOOM"] as const;
export const driveBandWords = ["OFF", "LPF", "BPF", "HPF"] as const;
export const driveSlopeWords = ["6dB", "12dB"] as const;
export const driveModeWords = ["TAPE", "TUBE"] as const;

/** The three character stages in each char_order. */
export const characterOrders: readonly (readonly string[])[] = [
  ["drive", "mirel", "derez"],
  ["drive", "derez", "mirel"],
  ["mirel", "drive", "derez"],
  ["mirel", "derez", "drive"],
  ["derez", "drive", "mirel"],
  ["derez", "mirel", "drive"],
];

/** True when a control does not apply to reverb type index (drawn inactive, still usable). */
export function controlInapplicable(id: string, type: number): boolean {
  return type === 6 && id === "diffusion";
}

interface VocabRow {
  label: string;
  def: number;
  help?: string;
}

const rows: Record<string, VocabRow> = {
  mix: { label: "MIX", def: 0.423, help: "DRY / WET BLEND" },
  dimension: { label: "DIMENSION", def: 2, help: "SPATIAL SIZE" },
  expanse: { label: "EXPANSE", def: 2.4, help: "LENGTH OF REVERB" },
  timbre: { label: "TIMBRE", def: 0.5 },
  ascend: { label: "ASCEND", def: 0, help: "OCTAVE UP HARMONICS" },
  descend: { label: "DESCEND", def: 0, help: "OCTAVE DOWN HARMONICS" },
  drive: { label: "DRIVE", def: 0.2, help: "TAPE OR TUBE SATURATION" },
  mirel: { label: "MIREL", def: 0.109, help: "SECRET SAUCE - TURN IT UP" },
  shimmer: { label: "FEEDBACK", def: 0, help: "SHIMMER RECIRCULATION" },
  input_gain: { label: "INPUT", def: 0.909 },
  output_gain: { label: "OUTPUT", def: 0.909 },
  mod_depth: { label: "MOD", def: 0.5, help: "REVERB MODULATION & CHORUSING" },
  mod_rate: { label: "MOD", def: 1, help: "REVERB MODULATION SPEED" },
  diffusion: { label: "DIFFUSION", def: 1, help: "EARLY REFLECTION DENSITY AND SCATTERING" },
  damping: { label: "DAMPING", def: 0.8, help: "REVERB HIGH FREQUENCY DECAY SHELF" },
  hpf_freq: { label: "HPF", def: 40, help: "LOW FREQUENCY CUTOFF" },
  lpf_freq: { label: "LPF", def: 8000, help: "HIGH FREQUENCY CUTOFF" },
  early_mod: { label: "EARLY MOD", def: 0 },
  ducking_amount: { label: "DUCKING", def: 0, help: "REVERB DIPS UNDER THE INPUT, SMOOTH RECOVERY" },
  tilt_eq: { label: "TILT EQ", def: 0, help: "ADD LOW-END OR HIGH-END" },
  hiss: { label: "MIREL HISS", def: 0, help: "MIREL KNOB HISS LEVEL" },
  saturation: { label: "SATURATION", def: 1, help: "MIREL KNOB SATURATION LEVEL" },
  gate: { label: "GATE", def: -81, help: "SILENCES OUTPUT BELOW THE THRESHOLD" },
  wow_rate: { label: "MIREL RATE", def: 0.1, help: "TAPE WOW SPEED" },
  wow_rnd: { label: "MIREL MOD", def: 1, help: "TAPE WOW DRIFT / RANDOMNESS" },
  filter_path: { label: "FILTER PATH", def: 0, help: "DRAG TO PUT TONE BEFORE OR AFTER THE EFFECTS" },
  mirel_path: { label: "MIREL PATH", def: 0, help: "RUN THE MIREL CIRCUIT BEFORE OR AFTER THE MIX" },
  shimmer_path: { label: "SHIMMER PATH", def: 1, help: "SHIMMER ON TOP OF THE REVERB, OR FED INTO IT" },
  char_pos: { label: "CHARACTER POSITION", def: 0, help: "WHERE CHARACTER SITS IN THE SIGNAL PATH" },
  derez: { label: "DEREZ", def: 0, help: "LO-FI BIT CRUSH - MORE IS CRUNCHIER" },
  char_order: { label: "CHARACTER ORDER", def: 0, help: "DRAG TO REORDER THE CHARACTER SIGNAL PATH" },
  predelay: { label: "PRE-DELAY", def: 0, help: "THE REVERB ARRIVES LATER - DRY UNTOUCHED" },
  reverse: { label: "REVERSE", def: 0, help: "REVERSE SWELL - EXPANSE SETS ITS LENGTH" },
  drive_mode: { label: "DRIVE MODE", def: 0, help: "DRIVE AS TAPE OR AS TUBE" },
  reverb_on: { label: "REVERB", def: 1, help: "SWITCH THE REVERB SECTION ON OR OFF" },
  shimmer_on: { label: "SHIMMER", def: 1, help: "SWITCH THE SHIMMER SECTION ON OR OFF" },
  character_on: { label: "CHARACTER", def: 1, help: "SWITCH THE CHARACTER SECTION ON OR OFF" },
  reverb_type: { label: "TYPE", def: 0, help: "THE REVERB'S SOUND - CLICK TO CHOOSE" },
  drive_band: { label: "DRIVE BAND", def: 3, help: "THE BAND DRIVE SATURATES - THE REST STAYS CLEAN" },
  drive_freq: { label: "DRIVE FREQ", def: 400, help: "WHERE THE DRIVE BAND STARTS OR SITS" },
  drive_slope: { label: "DRIVE SLOPE", def: 0, help: "DRIVE BAND SLOPE - 6 OR 12 DB PER OCTAVE" },
  wet_pan_x: { label: "FX POSITION", def: 0, help: "MOVES THE FX LEFT OR RIGHT. THE SOURCE STAYS PUT" },
  wet_pan_y: { label: "FX POSITION", def: 0, help: "MOVES THE FX FRONT OR BACK. THE SOURCE STAYS PUT" },
  source_pan_x: { label: "SOURCE POSITION", def: 0, help: "MOVES THE SOURCE LEFT OR RIGHT. THE FX STAYS PUT" },
  source_pan_y: { label: "SOURCE POSITION", def: 0, help: "MOVES THE SOURCE FRONT OR BACK. THE FX STAYS PUT" },
};

/** The dial label of a plain id (the id itself when unknown). */
export const labelFor = (id: string): string => rows[id]?.label ?? id.toUpperCase();
/** The hover help text of a plain id, or undefined. */
export const helpFor = (id: string): string | undefined => rows[id]?.help;
/** The page default (the parameter default) of a plain id, or undefined. */
export const pageDefault = (id: string): number | undefined => rows[id]?.def;
/** Every plain id with a vocabulary row. */
export const vocabularyIds = (): string[] => Object.keys(rows);

/** The skew that puts m at the centre of [a, b]. */
export const centreSkew = (a: number, b: number, m: number): number => Math.log(0.5) / Math.log((m - a) / (b - a));

/** A preview-mode range: start, end, skew. */
export interface PreviewRange {
  start: number;
  end: number;
  skew: number;
}

const gainEnd = 72 / 66;
const pr = (start: number, end: number, skew = 1): PreviewRange => ({ start, end, skew });
export const previewRanges: Record<string, PreviewRange> = {
  mix: pr(0, 1, 0.5),
  input_gain: pr(0, gainEnd),
  output_gain: pr(0, gainEnd),
  dimension: pr(0.5, 5, centreSkew(0.5, 5, 2)),
  expanse: pr(0.1, 40, 0.5),
  mirel: pr(0.01, 1),
  mod_rate: pr(0, 10, 0.4),
  hpf_freq: pr(20, 1000, 0.35),
  lpf_freq: pr(500, 20000, 0.35),
  tilt_eq: pr(-12, 12),
  wow_rnd: pr(0, 4, centreSkew(0, 4, 1)),
  predelay: pr(0, 500, 0.5),
  drive_mode: pr(0, 1),
  char_pos: pr(0, 2),
  char_order: pr(0, 5),
  reverb_type: pr(0, 6),
  drive_band: pr(0, 3),
  drive_slope: pr(0, 1),
  wet_pan_x: pr(-1, 1),
  wet_pan_y: pr(-1, 1),
  source_pan_x: pr(-1, 1),
  source_pan_y: pr(-1, 1),
  drive_freq: pr(20, 20000, centreSkew(20, 20000, 632)),
};

/** The gain parameters' relay-normalised value of unity (0.909 dB-linear). */
export const gainUnity = 0.909 / gainEnd;
export const isGainId = (id: string): boolean => id === "input_gain" || id === "output_gain";
/** Gain dial position from relay-normalised value: unity sits at the centre. */
export function gainToDial(n: number): number {
  const u = gainUnity;
  return n <= u ? (n / u) * 0.5 : 0.5 + ((n - u) / (1 - u)) * 0.5;
}
/** Relay-normalised gain from dial position. */
export function dialToGain(p: number): number {
  const u = gainUnity;
  return p <= 0.5 ? (p / 0.5) * u : u + ((p - 0.5) / 0.5) * (1 - u);
}

/** The first signed decimal number in text (commas removed), or undefined. */
export function extractNumber(text: string): number | undefined {
  const m = /-?\d+(?:\.\d+)?/.exec(text.replace(/,/g, ""));
  return m ? Number(m[0]) : undefined;
}

const pct = (v: number) => `${Math.floor(v * 100)}%`;
const fixed = (v: number, d: number) => v.toFixed(d);

/** Frequency read-out: kHz with one decimal from 1000, else whole Hz. */
export const frequencyText = (v: number): string => (v >= 1000 ? `${fixed(v / 1000, 1)}kHz` : `${Math.floor(v)}Hz`);

/** Seconds read-out: one decimal below 10 (at least 0.1), whole seconds from 10. */
export function formatSeconds(s: number): string {
  if (s < 10) return `${fixed(Math.max(0.1, s), 1)}sec`;
  return `${Math.floor(s + 0.005)}sec`;
}

const clampIndex = (v: number, n: number) => Math.min(n - 1, Math.max(0, Math.round(v)));
const onOff = (v: number) => (v >= 0.5 ? "ON" : "OFF");

function panText(v: number, neg: string, pos: string): string {
  const r = Math.round(Math.abs(v) * 100);
  if (r === 0) return "C";
  return `${v < 0 ? neg : pos} ${r}`;
}

/** The read-out text of a plain id at scaled value v. */
export function formatValue(id: string, v: number): string {
  switch (id) {
    case "mix":
      // The host carries the value in single precision: 0.4225 arrives as 0.42249998, which must
      // still read 65 %.
      return `${Math.floor(Math.sqrt(Math.max(0, v)) * 100 + 0.0001)}%`;
    case "dimension":
      return v <= 2 ? `${Math.round(v * 50)}%` : `${Math.round(100 + ((v - 2) * 400) / 3)}%`;
    case "expanse":
      return formatSeconds(v);
    case "timbre": case "ascend": case "descend": case "drive": case "shimmer":
    case "mod_depth": case "diffusion": case "damping": case "early_mod": case "derez":
      return pct(v);
    case "mirel":
      return v < 0.0105 ? "0%" : `${Math.floor(v * 100 + 0.0001)}%`;
    case "input_gain": case "output_gain": {
      if (v <= 0) return "-∞dB";
      const d = 66 * v - 60;
      if (Math.abs(d) < 0.05) return "0.0dB";
      return `${d >= 0 ? "+" : ""}${fixed(d, 1)}dB`;
    }
    case "mod_rate":
      return `${fixed(v, 2)}Hz`;
    case "hpf_freq":
      return frequencyText(Math.max(20, v));
    case "lpf_freq":
      return v >= 19950 ? "20kHz" : frequencyText(v);
    case "drive_freq":
      if (v >= 1000) return `${fixed(v / 1000, v >= 10000 ? 1 : 2)}kHz`;
      return `${Math.round(v)}Hz`;
    case "ducking_amount":
      return v <= 0.0005 ? "OFF" : `${fixed(v * 36, 1)}dB`;
    case "tilt_eq":
      return `${fixed(Math.abs(v), 1)}dB`;
    case "hiss": case "saturation":
      return `${Math.round(v * 100)}%`;
    case "gate":
      return v <= -80 ? "OFF" : `${fixed(v, 1)}dB`;
    case "wow_rate":
      return `${fixed(v * 2.5, 2)}Hz`;
    case "wow_rnd":
      return `${Math.round(Math.sqrt(Math.max(0, v) / 4) * 100)}%`;
    case "predelay":
      if (v < 0.05) return "OFF";
      return `${v < 10 ? fixed(v, 1) : String(Math.round(v))}ms`;
    case "filter_path":
      return v >= 0.5 ? "EFFECTS → FILTER" : "FILTER → EFFECTS";
    case "mirel_path":
      return v >= 0.5 ? "MIX → MIREL" : "MIREL → MIX";
    case "shimmer_path":
      return v >= 0.5 ? "SHIMMER → REVERB" : "REVERB → SHIMMER";
    case "char_pos":
      return v >= 1.5 ? "CHARACTER LAST" : v >= 0.5 ? "CHARACTER MIDDLE" : "CHARACTER FIRST";
    case "char_order":
      return characterOrders[clampIndex(v, 6)].map((s) => s.toUpperCase()).join(" → ");
    case "reverse": case "reverb_on": case "shimmer_on": case "character_on":
      return onOff(v);
    case "drive_mode":
      return driveModeWords[clampIndex(v, driveModeWords.length)];
    case "reverb_type":
      return reverbTypeNames[clampIndex(v, reverbTypeNames.length)];
    case "drive_band":
      return driveBandWords[clampIndex(v, driveBandWords.length)];
    case "drive_slope":
      return driveSlopeWords[clampIndex(v, driveSlopeWords.length)];
    case "wet_pan_x": case "source_pan_x":
      return panText(v, "LEFT", "RIGHT");
    case "wet_pan_y": case "source_pan_y":
      return panText(v, "BACK", "FRONT");
    default:
      return fixed(v, 2);
  }
}

/** A parser: typed text to a scaled value (relay-normalised for the gains), or undefined. */
export type ValueParser = (text: string) => number | undefined;

const perCent = (t: string) => {
  const n = extractNumber(t);
  return n === undefined ? undefined : n / 100;
};
const plain: ValueParser = (t) => extractNumber(t);

function frequencyParser(bypass: number): ValueParser {
  return (t) => {
    if (t.trim().toLowerCase() === "bypass") return bypass;
    const n = extractNumber(t);
    if (n === undefined) return undefined;
    return /k/i.test(t) || t.includes(".") ? n * 1000 : n;
  };
}

function panParser(negLetter: string): ValueParser {
  return (t) => {
    const s = t.trim();
    if (s.toUpperCase() === "C") return 0;
    const n = extractNumber(s);
    if (n === undefined) return undefined;
    const mag = Math.min(100, Math.abs(n)) / 100;
    return s.toUpperCase().startsWith(negLetter) || n < 0 ? -mag : mag;
  };
}

function gainParser(t: string): number | undefined {
  const s = t.trim().toLowerCase();
  if (s.includes("inf") || s.includes("∞") || s.includes("off")) return 0;
  const n = extractNumber(t);
  if (n === undefined) return undefined;
  return Math.min(1, Math.max(0, (n + 60) / 66 / gainEnd));
}

const isOff = (t: string) => t.trim().toLowerCase() === "off";

/** Parsers by plain id; ids without one cannot be typed into. */
export const valueParsers: Partial<Record<string, ValueParser>> = {
  mix: (t) => {
    const p = perCent(t);
    return p === undefined ? undefined : p * p;
  },
  dimension: (t) => {
    const n = extractNumber(t);
    if (n === undefined) return undefined;
    return n <= 100 ? n / 50 : 2 + ((n - 100) * 3) / 400;
  },
  expanse: plain,
  ascend: perCent, descend: perCent, drive: perCent, shimmer: perCent, mod_depth: perCent,
  diffusion: perCent, damping: perCent, derez: perCent, hiss: perCent, saturation: perCent,
  mirel: (t) => {
    const p = perCent(t);
    if (p === undefined) return undefined;
    return p > 0.005 && p < 0.0105 ? 0.011 : p;
  },
  input_gain: gainParser,
  output_gain: gainParser,
  mod_rate: plain,
  hpf_freq: frequencyParser(20),
  lpf_freq: frequencyParser(20000),
  drive_freq: frequencyParser(20),
  ducking_amount: (t) => {
    if (isOff(t)) return 0;
    const n = extractNumber(t);
    return n === undefined ? undefined : Math.abs(n) / 36;
  },
  tilt_eq: plain,
  gate: (t) => {
    if (isOff(t)) return -81;
    const n = extractNumber(t);
    return n === undefined ? undefined : -Math.abs(n);
  },
  wow_rate: (t) => {
    const n = extractNumber(t);
    return n === undefined ? undefined : n / 2.5;
  },
  wow_rnd: (t) => {
    const p = perCent(t);
    return p === undefined ? undefined : 4 * p * p;
  },
  predelay: (t) => (isOff(t) ? 0 : extractNumber(t)),
  wet_pan_x: panParser("L"),
  source_pan_x: panParser("L"),
  wet_pan_y: panParser("B"),
  source_pan_y: panParser("B"),
};

/** The text an inline editor starts with. */
export function editSeed(id: string, v: number): string {
  if (id === "tilt_eq") return `${v >= 0 ? "+" : "-"}${Math.abs(v).toFixed(1)}`;
  const text = formatValue(id, v);
  return /\d/.test(text) ? text : "";
}

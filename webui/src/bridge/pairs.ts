/** The 32 parameter ids that exist once per speaker pair. */
export const pairedParamIds = [
  "mix", "dimension", "expanse", "ascend", "descend", "drive", "mirel", "shimmer", "mod_depth", "mod_rate",
  "diffusion", "damping", "hpf_freq", "lpf_freq", "ducking_amount", "tilt_eq", "hiss", "wow_rnd", "derez",
  "filter_path", "input_gain", "output_gain", "predelay", "reverse", "drive_mode", "reverb_on", "shimmer_on",
  "character_on", "reverb_type", "drive_band", "drive_freq", "drive_slope",
] as const;

/** Speaker pair ids in bit order. */
export const pairIds = ["front", "centre", "side", "rear", "wide", "topfront", "topside", "toprear", "lfe"] as const;
export type PairId = (typeof pairIds)[number];
/** Every pair linked. */
export const allPairsMask = 511;
/** The bit index of a pair. */
export const pairIndex = (id: PairId): number => pairIds.indexOf(id);

const pairedSet: ReadonlySet<string> = new Set(pairedParamIds);
/** True when id exists once per speaker pair. */
export const isPairedId = (id: string): boolean => pairedSet.has(id);

/** The relay id of a plain id for a pair: `centre_mix`, or the plain id for front. */
export function pairParamId(id: string, pair: PairId): string {
  return pair === "front" || !pairedSet.has(id) ? id : `${pair}_${id}`;
}

/** The plain id of a relay id (strips a pair prefix). */
export function plainParamId(id: string): string {
  for (const p of pairIds) {
    if (p !== "front" && id.startsWith(`${p}_`) && pairedSet.has(id.slice(p.length + 1))) return id.slice(p.length + 1);
  }
  return id;
}

// Pure rules of the bridge, kept apart from the host connection so they can be tested alone.
import { pairIds, type PairId } from "./pairs";

const removedChars = /["#@,;:<>*^|?\\/]/g;
// eslint-disable-next-line no-control-regex
const controlChars = /[\u0000-\u001f\u007f]/g;
/**
 * A user preset name made safe for a file name, by the plug-in's rule: control characters, forbidden
 * characters, spaces at the ends and leading dots removed, 48 code points.
 */
export function cleanPresetName(text: string): string {
  let s = text.replace(controlChars, "").trim().replace(removedChars, "").trim();
  while (s.startsWith(".")) s = s.slice(1).trimStart();
  return Array.from(s).slice(0, 48).join("").trimEnd();
}

/** Where a linked dial pair lands when one dial moves to n from the reference (sign -1: the partner moves the other way). */
export function linkedMove(sign: 1 | -1, refSelf: number, refPartner: number, n: number): { self: number | undefined; partner: number } {
  const delta = n - refSelf;
  const lo = sign < 0 ? Math.max(-refSelf, refPartner - 1) : Math.max(-refSelf, -refPartner);
  const hi = sign < 0 ? Math.min(1 - refSelf, refPartner) : Math.min(1 - refSelf, 1 - refPartner);
  const d = Math.min(hi, Math.max(lo, delta));
  return { self: d !== delta ? refSelf + d : undefined, partner: refPartner + sign * d };
}

/** The pair the main card edits: front in stereo; the first linked pair when the viewed one is linked. */
export function boundPairFor(surround: boolean, linkMask: number, selected: PairId): PairId {
  if (!surround) return "front";
  const bit = pairIds.indexOf(selected);
  if (((linkMask >> bit) & 1) === 1) return pairIds.find((_, i) => ((linkMask >> i) & 1) === 1) ?? selected;
  return selected;
}

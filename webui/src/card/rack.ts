// The rack: the left-to-right order of the three sections is the signal order.

/** A section of the rack. */
export type SectionKey = "reverb" | "shimmer" | "character";
/** Slot axes, left to right. */
export const slotAxes = [280, 500, 721] as const;
/** Where each section is drawn before it is moved. */
export const homeAxis: Record<SectionKey, number> = { reverb: 280, shimmer: 500, character: 721 };

/** The order from shimmer_path and char_pos (relay-normalised). */
export function orderFromParams(shimmerPathN: number, charPosN: number): SectionKey[] {
  const base: SectionKey[] = shimmerPathN >= 0.5 ? ["shimmer", "reverb"] : ["reverb", "shimmer"];
  const pos = Math.min(2, Math.max(0, Math.round(2 * charPosN)));
  base.splice(pos, 0, "character");
  return base;
}

/** The parameters an order stands for: where character sits and whether shimmer feeds the reverb. */
export function paramsFromOrder(order: SectionKey[]): { shimmerLoop: boolean; charPos: number } {
  const charPos = order.indexOf("character");
  const firstOther = order.find((k) => k !== "character");
  return { shimmerLoop: firstOther === "shimmer", charPos };
}

export const sameOrder = (a: SectionKey[], b: SectionKey[]): boolean => a.length === b.length && a.every((k, i) => k === b[i]);

/** The slot a dragged section takes at centre c: its own slot counts 16 pixels nearer. */
export function targetSlot(c: number, ownSlot: number): number {
  let best = ownSlot;
  let bestDist = Math.abs(c - slotAxes[ownSlot]) - 16;
  slotAxes.forEach((a, i) => {
    if (i === ownSlot) return;
    const d = Math.abs(c - a);
    if (d < bestDist) {
      best = i;
      bestDist = d;
    }
  });
  return best;
}

/** Moves key to slot in order; the others close up. */
export function moveTo(order: SectionKey[], key: SectionKey, slot: number): SectionKey[] {
  const rest = order.filter((k) => k !== key);
  rest.splice(slot, 0, key);
  return rest;
}

/** The horizontal drag distance in design pixels, kept within 30 pixels beyond the outer slots. */
export function clampDx(dxDesign: number, startAxis: number): number {
  return Math.min(slotAxes[2] + 30 - startAxis, Math.max(slotAxes[0] - 30 - startAxis, dxDesign));
}

import { describe, expect, it } from "vitest";
import { clampDx, moveTo, orderFromParams, paramsFromOrder, targetSlot } from "./rack";

describe("rack order", () => {
  it.each([
    [1, 0, ["character", "shimmer", "reverb"]],
    [1, 0.5, ["shimmer", "character", "reverb"]],
    [1, 1, ["shimmer", "reverb", "character"]],
    [0, 0, ["character", "reverb", "shimmer"]],
    [0, 0.5, ["reverb", "character", "shimmer"]],
    [0.2, 0.9, ["reverb", "shimmer", "character"]],
  ])("shimmer_path %s, char_pos %s", (sp, cp, order) => {
    expect(orderFromParams(sp, cp)).toEqual(order);
    expect(orderFromParams(...([paramsFromOrder(order as never)].map((p) => [p.shimmerLoop ? 1 : 0, p.charPos / 2])[0] as [number, number]))).toEqual(order);
  });

  it("reverb dragged onto the first slot sends shimmerLoop false, charPos 1", () => {
    const order = moveTo(["character", "shimmer", "reverb"], "reverb", 0);
    expect(order).toEqual(["reverb", "character", "shimmer"]);
    expect(paramsFromOrder(order)).toEqual({ shimmerLoop: false, charPos: 1 });
  });

  it("a neighbour must be more than 16 pixels closer to take over", () => {
    expect(targetSlot(398, 0)).toBe(0);
    expect(targetSlot(398.5, 0)).toBe(1);
    expect(targetSlot(382, 1)).toBe(1);
    expect(targetSlot(381.5, 1)).toBe(0);
  });

  it("the drag stays within 30 pixels beyond the outer slots", () => {
    expect(clampDx(-100, 280)).toBe(-30);
    expect(clampDx(1000, 280)).toBe(721 + 30 - 280);
  });
});

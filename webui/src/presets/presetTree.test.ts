import { describe, expect, it } from "vitest";
import { buildTree, categoriesOf, listHeight, presetsDepthFirst, stepPreset } from "./presetTree";

describe("preset tree", () => {
  const names = ["Init", "Hall A", "Tape 1", "Hall B", "Deep"];
  const folders = ["", "Spaces", "Tape & Lo-Fi", "Spaces", " Spaces / Deep "];

  it("lists the root preset first, then the folders and an empty User", () => {
    const tree = buildTree(names, folders);
    expect(tree.map((n) => (n.kind === "preset" ? n.name : n.path))).toEqual(["Init", "Spaces", "Tape & Lo-Fi"]);
    expect(categoriesOf(tree)).toEqual([
      { path: "Spaces", name: "Spaces", depth: 0 },
      { path: "Spaces/Deep", name: "Deep", depth: 1 },
      { path: "Tape & Lo-Fi", name: "Tape & Lo-Fi", depth: 0 },
      { path: "User", name: "User", depth: 0 },
    ]);
  });

  it("puts presets before subfolders and navigates depth-first", () => {
    const tree = buildTree(names, folders);
    expect(presetsDepthFirst(tree).map((p) => p.name)).toEqual(["Init", "Hall A", "Hall B", "Deep", "Tape 1"]);
  });

  it("steps cyclically; an unknown current index counts as the first entry", () => {
    const order = presetsDepthFirst(buildTree(names, folders));
    expect(stepPreset(order, -1, 1)).toBe(1);
    expect(stepPreset(order, -1, -1)).toBe(2);
    expect(stepPreset(order, 2, 1)).toBe(0);
    expect(stepPreset([], 0, 1)).toBeUndefined();
  });

  it("keeps the list between 140 and 404 pixels high", () => {
    expect(listHeight(buildTree(names, folders), categoriesOf(buildTree(names, folders)))).toBe(140);
    const many = Array.from({ length: 30 }, (_, i) => `P${i}`);
    const tree = buildTree(many, many.map(() => "Big"));
    expect(listHeight(tree, categoriesOf(tree))).toBe(404);
  });
});

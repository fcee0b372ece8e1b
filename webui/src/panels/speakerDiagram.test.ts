import { describe, expect, it } from "vitest";
import { diagramKey, floorAngles, heightAngles, speakerDiagramSvg } from "./speakerDiagram";

const count = (svg: string, group: string, tag: string) => {
  const m = new RegExp(`<g data-speakers="${group}"[^>]*>(.*?)</g>`).exec(svg);
  return m ? (m[1].match(new RegExp(`<${tag} `, "g")) ?? []).length : 0;
};

describe("picture key", () => {
  it.each([
    ["Quad", "quad"], ["5.1", "5.1"], ["5.0", "5.1"], ["5.0.2", "5.1.2"], ["7.1.4", "7.1.4"], ["9.0.6", "9.1.6"],
    ["2.0", "2.1"], ["7.1.6", null], ["Stereo", null], ["None", null], ["6.1", null], ["16 ch", null],
  ])("%s -> %s", (name, key) => expect(diagramKey(name)).toBe(key));
});

describe("pictures", () => {
  it.each([
    ["2.1", 2, 0], ["3.1", 3, 0], ["5.1", 5, 0], ["5.1.2", 5, 2], ["5.1.4", 5, 4], ["7.1", 7, 0], ["7.1.2", 7, 2],
    ["7.1.4", 7, 4], ["9.1", 9, 0], ["9.1.2", 9, 2], ["9.1.4", 9, 4], ["9.1.6", 9, 6], ["quad", 4, 0],
  ] as const)("%s has %s floor and %s height speakers", (key, floor, height) => {
    const svg = speakerDiagramSvg(key, { lfe: true });
    expect(count(svg, "floor", "rect")).toBe(floor);
    expect(count(svg, "height", "circle")).toBe(height);
    expect(floorAngles(key)).toHaveLength(floor);
    expect(heightAngles(key)).toHaveLength(height);
    expect(svg.includes('data-speakers="lfe"')).toBe(key !== "quad");
    expect(svg).toContain("vector-effect:non-scaling-stroke");
  });

  it("a layout without LFE leaves the LFE out", () => {
    expect(speakerDiagramSvg("5.1.2", { lfe: false })).not.toContain('data-speakers="lfe"');
  });

  it("side surrounds sit at 110 degrees in 5.1 and at 90 with rears at 142 in 7.1", () => {
    expect(floorAngles("5.1")).toEqual(expect.arrayContaining([-110, 110]));
    expect(floorAngles("7.1")).toEqual(expect.arrayContaining([-90, 90, -142, 142]));
    expect(floorAngles("9.1")).toEqual(expect.arrayContaining([-60, 60]));
  });

  it("the height ring is brighter in immersive pictures", () => {
    expect(speakerDiagramSvg("7.1.4", { lfe: true })).toContain('stroke-opacity="0.6" stroke-width="1" stroke-dasharray');
    expect(speakerDiagramSvg("7.1", { lfe: true })).toContain('stroke-opacity="0.18" stroke-width="1" stroke-dasharray');
  });
});

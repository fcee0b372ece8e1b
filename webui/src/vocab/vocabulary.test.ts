import { describe, expect, it } from "vitest";
import { editSeed, formatValue, valueParsers } from "./vocabulary";

describe("read-outs", () => {
  it.each([
    ["dimension", 0.5, "25%"], ["dimension", 2, "100%"], ["dimension", 3.5, "300%"], ["dimension", 5, "500%"],
    ["mix", 0.423, "65%"],
    ["input_gain", 0.909, "0.0dB"], ["input_gain", 72 / 66, "+12.0dB"], ["input_gain", 0, "-∞dB"],
    ["lpf_freq", 19950, "20kHz"], ["hpf_freq", 1000, "1.0kHz"], ["drive_freq", 1500, "1.50kHz"], ["drive_freq", 12000, "12.0kHz"],
    ["mirel", 0.0104, "0%"], ["mirel", 0.011, "1%"],
    ["tilt_eq", -3, "3.0dB"],
    ["wet_pan_x", 0.004, "C"], ["wet_pan_x", -0.5, "LEFT 50"],
  ])("%s at %s reads %s", (id, v, text) => {
    expect(formatValue(id, v)).toBe(text);
  });
});

describe("parsers", () => {
  it.each([
    ["dimension", "300", 3.5], ["mix", "65", 0.4225], ["input_gain", "-6", 0.75],
    ["lpf_freq", "2.5", 2500], ["hpf_freq", "250", 250], ["mirel", "1", 0.011],
    ["wet_pan_x", "L 30", -0.3], ["wet_pan_x", "-30", -0.3], ["wet_pan_x", "150", 1],
  ])("%s typed %s gives %s", (id, text, v) => {
    expect(valueParsers[id]!(text)).toBeCloseTo(v, 9);
  });
  it("tilt starts its editor with the sign", () => {
    expect(editSeed("tilt_eq", -3)).toBe("-3.0");
  });
});

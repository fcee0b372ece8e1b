import { describe, expect, it } from "vitest";
import {
  controlInapplicable, dialToGain, editSeed, extractNumber, formatSeconds, formatValue, gainToDial, gainUnity, helpFor,
  labelFor, pageDefault, previewRanges, valueParsers,
} from "./vocabulary";

describe("read-outs", () => {
  it.each([
    ["mix", 0.423, "65%"], ["mix", 0, "0%"], ["mix", 1, "100%"], ["mix", Math.fround(0.4225), "65%"], ["mix", Math.fround(0.0001), "1%"],
    ["mix", 0.4224, "64%"],
    ["dimension", 0.5, "25%"], ["dimension", 2, "100%"], ["dimension", 3.5, "300%"], ["dimension", 5, "500%"],
    ["expanse", 2.4, "2.4sec"], ["expanse", 12.3, "12sec"], ["expanse", 0.04, "0.1sec"], ["expanse", 9.96, "10.0sec"],
    ["timbre", 0.505, "50%"], ["ascend", 0.999, "99%"], ["descend", 0.2, "20%"], ["drive", 0.2, "20%"], ["shimmer", 1, "100%"],
    ["mod_depth", 0.5, "50%"], ["diffusion", 1, "100%"], ["damping", 0.8, "80%"], ["early_mod", 0.333, "33%"], ["derez", 0.07, "7%"],
    ["mirel", 0.0104, "0%"], ["mirel", 0.0105, "1%"], ["mirel", 0.011, "1%"], ["mirel", 0.109, "10%"], ["mirel", 0.29, "29%"],
    ["input_gain", 0.909, "0.0dB"], ["input_gain", 72 / 66, "+12.0dB"], ["input_gain", 0, "-∞dB"],
    ["output_gain", 54 / 66, "-6.0dB"], ["output_gain", 0.9097, "0.0dB"], ["output_gain", 0.0001, "-60.0dB"],
    ["mod_rate", 1, "1.00Hz"], ["mod_rate", 0.456, "0.46Hz"],
    ["hpf_freq", 40, "40Hz"], ["hpf_freq", 10, "20Hz"], ["hpf_freq", 999.9, "999Hz"], ["hpf_freq", 1000, "1.0kHz"],
    ["lpf_freq", 19950, "20kHz"], ["lpf_freq", 8000, "8.0kHz"], ["lpf_freq", 500, "500Hz"], ["lpf_freq", 19949, "19.9kHz"],
    ["drive_freq", 400, "400Hz"], ["drive_freq", 999.6, "1000Hz"], ["drive_freq", 1500, "1.50kHz"], ["drive_freq", 12000, "12.0kHz"],
    ["ducking_amount", 0, "OFF"], ["ducking_amount", 0.0005, "OFF"], ["ducking_amount", 0.5, "18.0dB"],
    ["tilt_eq", -3, "3.0dB"], ["tilt_eq", 4.25, "4.3dB"],
    ["hiss", 0.125, "13%"], ["saturation", 1, "100%"],
    ["gate", -81, "OFF"], ["gate", -80, "OFF"], ["gate", -40.25, "-40.3dB"],
    ["wow_rate", 0.1, "0.25Hz"], ["wow_rnd", 1, "50%"], ["wow_rnd", 4, "100%"], ["wow_rnd", -1, "0%"],
    ["predelay", 0.04, "OFF"], ["predelay", 5.25, "5.3ms"], ["predelay", 120.4, "120ms"],
    ["filter_path", 0, "FILTER → EFFECTS"], ["filter_path", 1, "EFFECTS → FILTER"],
    ["mirel_path", 0, "MIREL → MIX"], ["mirel_path", 1, "MIX → MIREL"],
    ["shimmer_path", 1, "SHIMMER → REVERB"], ["shimmer_path", 0, "REVERB → SHIMMER"],
    ["char_pos", 0, "CHARACTER FIRST"], ["char_pos", 1, "CHARACTER MIDDLE"], ["char_pos", 2, "CHARACTER LAST"],
    ["char_order", 0, "DRIVE → MIREL → DEREZ"], ["char_order", 3, "MIREL → DEREZ → DRIVE"], ["char_order", 9, "DEREZ → MIREL → DRIVE"],
    ["reverse", 1, "ON"], ["reverb_on", 0, "OFF"], ["shimmer_on", 0.5, "ON"], ["character_on", 0.49, "OFF"],
    ["drive_mode", 0, "TAPE"], ["drive_mode", 1, "TUBE"], ["reverb_type", 0, "MIREL"], ["reverb_type", 6, "BLOOM"], ["reverb_type", 9, "BLOOM"],
    ["drive_band", 0, "OFF"], ["drive_band", 3, "HPF"], ["drive_slope", 0, "6dB"], ["drive_slope", 1, "12dB"],
    ["wet_pan_x", 0.004, "C"], ["wet_pan_x", -0.5, "LEFT 50"], ["source_pan_x", 1, "RIGHT 100"],
    ["wet_pan_y", 0.3, "FRONT 30"], ["source_pan_y", -0.25, "BACK 25"],
  ])("%s at %s reads %s", (id, v, text) => {
    expect(formatValue(id as string, v as number)).toBe(text);
  });

  it.each([[0.04, "0.1sec"], [2.44, "2.4sec"], [9.94, "9.9sec"], [10, "10sec"], [12.3, "12sec"], [39.999, "40sec"]])(
    "seconds %s read %s", (s, text) => expect(formatSeconds(s)).toBe(text));
});

describe("parsers", () => {
  it.each([
    ["mix", "65", 0.4225], ["mix", "65%", 0.4225], ["mix", "1,00", 1],
    ["dimension", "300", 3.5], ["dimension", "50", 1], ["dimension", "100", 2],
    ["expanse", "3.5 sec", 3.5],
    ["ascend", "25", 0.25], ["descend", "40%", 0.4], ["drive", "5", 0.05], ["shimmer", "100", 1], ["mod_depth", "12.5", 0.125],
    ["diffusion", "80", 0.8], ["damping", "-10", -0.1], ["derez", "3", 0.03], ["hiss", "50", 0.5], ["saturation", "75", 0.75],
    ["mirel", "1", 0.011], ["mirel", "0.6", 0.011], ["mirel", "0.5", 0.005], ["mirel", "20", 0.2],
    ["input_gain", "-6", 0.75], ["output_gain", "0", 60 / 72], ["input_gain", "+20", 1], ["input_gain", "-90", 0],
    ["input_gain", "-inf", 0], ["output_gain", "∞", 0], ["input_gain", "OFF", 0],
    ["mod_rate", "2.5 Hz", 2.5],
    ["lpf_freq", "2.5", 2500], ["lpf_freq", "12k", 12000], ["lpf_freq", "bypass", 20000], ["lpf_freq", "800", 800],
    ["hpf_freq", "250", 250], ["hpf_freq", "Bypass", 20], ["hpf_freq", "1k", 1000],
    ["drive_freq", "1.5", 1500], ["drive_freq", "BYPASS", 20], ["drive_freq", "630 Hz", 630],
    ["ducking_amount", "off", 0], ["ducking_amount", "18", 0.5], ["ducking_amount", "-9 dB", 0.25],
    ["tilt_eq", "-3.5", -3.5], ["tilt_eq", "2", 2],
    ["gate", "off", -81], ["gate", "40", -40], ["gate", "-20.5", -20.5],
    ["wow_rate", "0.25", 0.1], ["wow_rnd", "50", 1], ["wow_rnd", "100", 4],
    ["predelay", "OFF", 0], ["predelay", "120 ms", 120],
    ["wet_pan_x", "L 30", -0.3], ["wet_pan_x", "-30", -0.3], ["wet_pan_x", "150", 1], ["wet_pan_x", " c ", 0], ["source_pan_x", "right 20", 0.2],
    ["wet_pan_y", "B 40", -0.4], ["source_pan_y", "front 10", 0.1], ["source_pan_y", "C", 0],
  ])("%s typed %j gives %s", (id, text, v) => {
    expect(valueParsers[id as string]!(text as string)).toBeCloseTo(v as number, 9);
  });

  it.each([["mix", "abc"], ["dimension", ""], ["lpf_freq", "k"], ["wet_pan_x", "LEFT"], ["input_gain", "loud"]])(
    "%s typed %j gives nothing", (id, text) => expect(valueParsers[id]!(text)).toBeUndefined());

  it.each(["timbre", "early_mod", "filter_path", "mirel_path", "shimmer_path", "char_pos", "char_order", "reverse", "reverb_on",
    "shimmer_on", "character_on", "drive_mode", "reverb_type", "drive_band", "drive_slope"])("%s cannot be typed into", (id) => {
    expect(valueParsers[id]).toBeUndefined();
  });

  it("number extraction drops commas and takes the first signed number", () => {
    expect(extractNumber("a -1,234.5 b 7")).toBe(-1234.5);
    expect(extractNumber("none")).toBeUndefined();
  });
});

describe("inline editor seeds", () => {
  it.each([
    ["tilt_eq", -3, "-3.0"], ["tilt_eq", 2.25, "+2.3"], ["mix", 0.423, "65%"], ["ducking_amount", 0, ""], ["predelay", 0, ""],
    ["lpf_freq", 8000, "8.0kHz"],
  ])("%s at %s starts with %j", (id, v, seed) => expect(editSeed(id as string, v as number)).toBe(seed));
});

describe("labels, help, defaults and ranges", () => {
  it.each([
    ["shimmer", "FEEDBACK", "SHIMMER RECIRCULATION", 0], ["mod_rate", "MOD", "REVERB MODULATION SPEED", 1],
    ["input_gain", "INPUT", undefined, 0.909], ["gate", "GATE", "SILENCES OUTPUT BELOW THE THRESHOLD", -81],
    ["drive_band", "DRIVE BAND", "THE BAND DRIVE SATURATES - THE REST STAYS CLEAN", 3], ["mix", "MIX", "DRY / WET BLEND", 0.423],
  ])("%s: %s / %s / %s", (id, label, help, def) => {
    expect(labelFor(id as string)).toBe(label);
    expect(helpFor(id as string)).toBe(help);
    expect(pageDefault(id as string)).toBe(def);
  });

  it.each([["dimension", 2], ["wow_rnd", 1], ["drive_freq", 632]])("the preview skew of %s puts %s at the centre", (id, m) => {
    const r = previewRanges[id as string];
    expect(Math.pow(((m as number) - r.start) / (r.end - r.start), r.skew)).toBeCloseTo(0.5, 9);
  });

  it("the gain dial puts unity at the centre and inverts", () => {
    expect(gainUnity).toBeCloseTo(0.83325, 5);
    expect(gainToDial(gainUnity)).toBeCloseTo(0.5, 12);
    for (const p of [0, 0.2, 0.5, 0.77, 1]) expect(gainToDial(dialToGain(p))).toBeCloseTo(p, 12);
  });

  it("only DIFFUSION with BLOOM does not apply", () => {
    expect(controlInapplicable("diffusion", 6)).toBe(true);
    expect(controlInapplicable("diffusion", 1)).toBe(false);
    expect(controlInapplicable("dimension", 6)).toBe(false);
  });
});

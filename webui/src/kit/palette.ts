/** The page's colours by role. */
export const colours = {
  accent: "#00F6FF",
  textGrey: "#A9A9A9",
  ivory: "#F1F1EE",
  lineGrey: "#4E4C4C",
  rose: "#BD5578",
  cardBlack: "#101010",
  arcBlue: "#39658F",
  mint: "#00FFD9",
  cyan: "#00E1FF",
  dialBody: "#2A2A2A",
} as const;

/** A colour as drawn inside a switched-off section or for a control that does not apply. */
export function inactiveColour(c: string): string {
  switch (c.toUpperCase()) {
    case colours.arcBlue.toUpperCase(): return colours.lineGrey;
    case colours.mint.toUpperCase(): return colours.textGrey;
    case colours.accent.toUpperCase():
    case colours.cyan.toUpperCase(): return colours.ivory;
    default: return c;
  }
}

/** A gradient stop: offset 0..1 and colour. */
export type Stop = [number, string];
export const dialArcStops: Stop[] = [[0, colours.arcBlue], [0.97, colours.cyan]];
export const mixFillStops: Stop[] = [[0, colours.arcBlue], [0.5, colours.accent], [1, colours.mint]];

/** The page's font stack. */
export const fontStack = '"Inter Display", "Inter", system-ui, sans-serif';

/** Standard text: size 11, weight 300, letter spacing 0.03 em, no wrapping. */
export const textStyle = {
  fontFamily: fontStack,
  fontWeight: 300,
  fontSize: 11,
  lineHeight: 1.2,
  letterSpacing: "0.03em",
  whiteSpace: "nowrap",
} as const;

/** Section titles: size 13, letter spacing 0.05 em. */
export const titleStyle = { ...textStyle, fontSize: 13, letterSpacing: "0.05em" } as const;

/** Small labels (meters, M/S): size 8, no letter spacing. */
export const smallStyle = { ...textStyle, fontSize: 8, letterSpacing: 0 } as const;

/** An RGBA colour for the dithered canvases. */
export interface Rgba {
  r: number;
  g: number;
  b: number;
  a: number;
}
/** A shading stop for GradientCanvas. */
export type ShadeStop = [number, Rgba];
export const cardBase: Rgba = { r: 16, g: 16, b: 16, a: 1 };
export const mainCardShade = {
  angleDeg: 137.43,
  stops: [[0.074987, { r: 106, g: 106, b: 106, a: 0.2 }], [0.91761, { r: 16, g: 16, b: 16, a: 0.2 }]] as ShadeStop[],
};
export const lowerCardShade = {
  angleDeg: 151.32,
  stops: [[0.042414, { r: 241, g: 241, b: 238, a: 0.1 }], [0.69416, { r: 16, g: 16, b: 16, a: 0.1 }]] as ShadeStop[],
};

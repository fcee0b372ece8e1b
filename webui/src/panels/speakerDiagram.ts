// Speaker diagrams drawn from the layout catalogue: one 480 x 480 vector picture per layout
// key, with the listener at the centre, the floor speakers on the ear ring and the height
// speakers on the inner ring. The pictures are generated, so their rules live in one place.

export const DIAGRAM_KEYS = [
  "2.1", "3.1", "5.1", "5.1.2", "5.1.4", "7.1", "7.1.2", "7.1.4", "9.1", "9.1.2", "9.1.4", "9.1.6", "quad",
] as const;
export type DiagramKey = (typeof DIAGRAM_KEYS)[number];

const ACCENT = "#00F6FF";
const IVORY = "#F1F1EE";
const HEIGHT_BLUE = "#2FB3BD";
const HEIGHT_FILL = "#1C8A92";
const LFE_STROKE = "#A8A8A4";
const CARD_BLACK = "#101010";
const SPEAKER_FILL_OPACITY = 0.272;

const CENTRE = 240;
export const EAR_RING = 169.5;
const FLOOR_RADIUS = 170;
const HEIGHT_RING = 91.5;
const HEIGHT_RADIUS = 92;

/** Picture key of a layout name: "Quad", or n.0 / n.1 with an optional height count. */
export function diagramKey(layoutName: string): DiagramKey | null {
  if (layoutName === "Quad") return "quad";
  const match = /^(\d+)\.[01](?:\.(\d+))?$/.exec(layoutName);
  if (!match) return null;
  const key = match[2] === undefined ? `${match[1]}.1` : `${match[1]}.1.${match[2]}`;
  return (DIAGRAM_KEYS as readonly string[]).includes(key) ? (key as DiagramKey) : null;
}

/** Floor speaker angles drawn in a picture (0 straight ahead, clockwise). */
export function floorAngles(key: DiagramKey): number[] {
  if (key === "quad") return [-45, 45, -135, 135];
  const beds = Number(key.split(".")[0]);
  const angles = [-30, 30];
  if (beds >= 3) angles.push(0);
  if (beds === 5) angles.push(-110, 110);
  if (beds >= 7) angles.push(-90, 90, -142, 142);
  if (beds >= 9) angles.push(-60, 60);
  return angles;
}

/** Height speaker angles: .2 tops at the sides, .4 front and rear, .6 all three. */
export function heightAngles(key: DiagramKey): number[] {
  const parts = key.split(".");
  const heights = parts.length === 3 ? Number(parts[2]) : 0;
  if (heights === 2) return [-90, 90];
  if (heights === 4) return [-45, 45, -135, 135];
  if (heights === 6) return [-45, 45, -90, 90, -135, 135];
  return [];
}

export function hasLfePicture(key: DiagramKey): boolean {
  return key !== "quad";
}

const f = (x: number) => String(Math.round(x * 1000) / 1000);

function polar(radius: number, degrees: number): [number, number] {
  const a = (degrees * Math.PI) / 180;
  return [CENTRE + radius * Math.sin(a), CENTRE - radius * Math.cos(a)];
}

export interface DiagramOptions {
  /** False when the layout has no LFE speaker: the LFE group is left out. */
  lfe: boolean;
}

/**
 * The prepared picture as SVG text: strokes do not scale, the LFE group only when the
 * layout has one, the height speakers in card black with a grey stroke.
 */
export function speakerDiagramSvg(key: DiagramKey, options: DiagramOptions): string {
  const heights = heightAngles(key);
  const immersive = heights.length > 0;
  const out: string[] = [];
  out.push(`<svg xmlns="http://www.w3.org/2000/svg" width="480" height="480" viewBox="0 0 480 480">`);
  out.push(`<style>*{vector-effect:non-scaling-stroke}</style>`);

  out.push(`<g stroke="${IVORY}" stroke-opacity="0.06" stroke-width="1">`
    + `<line x1="70" y1="240" x2="410" y2="240"/><line x1="240" y1="70" x2="240" y2="410"/></g>`);
  out.push(`<circle cx="240" cy="240" r="${EAR_RING}" fill="none" stroke="${IVORY}" stroke-opacity="0.18" stroke-width="1"/>`);

  const ticks: string[] = [];
  for (let deg = 0; deg < 360; deg += 10) {
    const major = deg % 30 === 0;
    const [x1, y1] = polar(180, deg);
    const [x2, y2] = polar(180 + (major ? 8 : 4), deg);
    ticks.push(`<line x1="${f(x1)}" y1="${f(y1)}" x2="${f(x2)}" y2="${f(y2)}" stroke-opacity="${major ? 0.3 : 0.12}"/>`);
  }
  out.push(`<g stroke="${IVORY}" stroke-width="1">${ticks.join("")}</g>`);

  out.push(`<circle cx="240" cy="240" r="${HEIGHT_RING}" fill="${HEIGHT_FILL}" fill-opacity="${immersive ? 0.07 : 0.02}" `
    + `stroke="${HEIGHT_BLUE}" stroke-opacity="${immersive ? 0.6 : 0.18}" stroke-width="1" stroke-dasharray="3 3"/>`);

  out.push(`<circle cx="240" cy="240" r="25.5" fill="none" stroke="${ACCENT}" stroke-opacity="0.22" stroke-width="1"/>`);
  out.push(`<g fill="none" stroke="${IVORY}" stroke-opacity="0.85" stroke-width="1.5" stroke-linecap="round" stroke-linejoin="round">`
    + `<circle cx="240" cy="240" r="9.25"/><path d="M235.5 226.5 L240 222 L244.5 226.5"/></g>`);

  const floor: string[] = [];
  for (const deg of floorAngles(key)) {
    const [x, y] = polar(FLOOR_RADIUS, deg);
    floor.push(`<rect x="${f(x - 15.25)}" y="${f(y - 5.75)}" width="30.5" height="11.5" rx="2.25" `
      + `transform="rotate(${deg} ${f(x)} ${f(y)})"/>`);
  }
  out.push(`<g data-speakers="floor" fill="${ACCENT}" fill-opacity="${SPEAKER_FILL_OPACITY}" stroke="${IVORY}" `
    + `stroke-opacity="0.85" stroke-width="1.5">${floor.join("")}</g>`);

  if (immersive) {
    const tops = heights.map((deg) => {
      const [x, y] = polar(HEIGHT_RADIUS, deg);
      return `<circle cx="${f(x)}" cy="${f(y)}" r="8.25"/>`;
    });
    out.push(`<g data-speakers="height" fill="${CARD_BLACK}" stroke="${LFE_STROKE}" stroke-width="1.5">${tops.join("")}</g>`);
  }

  if (options.lfe && hasLfePicture(key)) {
    out.push(`<g data-speakers="lfe" transform="rotate(-14 207.1 108.04)" stroke="${LFE_STROKE}" stroke-width="1.5">`
      + `<rect x="198.85" y="99.79" width="16.5" height="16.5" rx="2.25" fill="${ACCENT}" fill-opacity="${SPEAKER_FILL_OPACITY}"/>`
      + `<circle cx="207.1" cy="108.04" r="3.25" fill="none"/></g>`);
  }
  out.push(`</svg>`);
  return out.join("");
}

export function speakerDiagramUrl(key: DiagramKey, options: DiagramOptions): string {
  return `data:image/svg+xml;charset=utf-8,${encodeURIComponent(speakerDiagramSvg(key, options))}`;
}

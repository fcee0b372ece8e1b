import type { Rgba, ShadeStop } from "./palette";

/** Pixels of the dithered card gradient: RGBA bytes, the same for every repaint of one size. */
export function paintGradient(
  pxW: number,
  pxH: number,
  width: number,
  height: number,
  angleDeg: number,
  stops: ShadeStop[],
  base: Rgba,
): Uint8ClampedArray<ArrayBuffer> {
  const out = new Uint8ClampedArray(new ArrayBuffer(pxW * pxH * 4));
  const th = (angleDeg * Math.PI) / 180;
  const sx = Math.sin(th);
  const cy = Math.cos(th);
  const span = Math.abs(width * sx) + Math.abs(height * cy) || 1;
  const cols = stops.map(([o, c]) => [o, c.r * c.a + base.r * (1 - c.a), c.g * c.a + base.g * (1 - c.a), c.b * c.a + base.b * (1 - c.a)] as const);
  let x32 = 0x9e3779b9 >>> 0;
  const uniform = () => {
    x32 ^= x32 << 13;
    x32 >>>= 0;
    x32 ^= x32 >>> 17;
    x32 ^= x32 << 5;
    x32 >>>= 0;
    return x32 / 4294967296;
  };
  for (let py = 0; py < pxH; ++py) {
    const y = ((py + 0.5) / pxH) * height - height / 2;
    for (let px = 0; px < pxW; ++px) {
      const x = ((px + 0.5) / pxW) * width - width / 2;
      const t = (x * sx - y * cy) / span + 0.5;
      let r: number, g: number, b: number;
      if (cols.length === 0) {
        r = base.r; g = base.g; b = base.b;
      } else if (t <= cols[0][0]) {
        [, r, g, b] = cols[0];
      } else if (t >= cols[cols.length - 1][0]) {
        [, r, g, b] = cols[cols.length - 1];
      } else {
        let i = 0;
        while (t > cols[i + 1][0]) ++i;
        const f = (t - cols[i][0]) / (cols[i + 1][0] - cols[i][0]);
        r = cols[i][1] + (cols[i + 1][1] - cols[i][1]) * f;
        g = cols[i][2] + (cols[i + 1][2] - cols[i][2]) * f;
        b = cols[i][3] + (cols[i + 1][3] - cols[i][3]) * f;
      }
      const n = uniform() + uniform() - 1;
      const k = (py * pxW + px) * 4;
      out[k] = Math.round(r + n);
      out[k + 1] = Math.round(g + n);
      out[k + 2] = Math.round(b + n);
      out[k + 3] = 255;
    }
  }
  return out;
}

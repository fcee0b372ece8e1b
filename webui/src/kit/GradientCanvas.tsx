import { useEffect, useRef, type CSSProperties } from "react";
import { useZoom } from "./contexts";
import { paintGradient } from "./gradient";
import type { Rgba, ShadeStop } from "./palette";

/** Props of the dithered gradient canvas (design pixels). */
export interface GradientCanvasProps {
  width: number;
  height: number;
  angleDeg: number;
  stops: ShadeStop[];
  base: Rgba;
  style?: CSSProperties;
  className?: string;
}

/** The dithered gradient that shades the cards; repaints only when its device size changes. */
export function GradientCanvas({ width, height, angleDeg, stops, base, style, className }: GradientCanvasProps) {
  const ref = useRef<HTMLCanvasElement>(null);
  const zoom = useZoom();
  const painted = useRef("");
  const settings = JSON.stringify([width, height, angleDeg, stops, base]);

  useEffect(() => {
    const paint = () => {
      const c = ref.current;
      if (!c) return;
      const f = zoom * Math.max(1, window.devicePixelRatio || 1);
      const pxW = Math.max(1, Math.round(width * f));
      const pxH = Math.max(1, Math.round(height * f));
      const key = `${pxW}x${pxH}|${settings}`;
      if (painted.current === key) return;
      const ctx = c.getContext("2d");
      if (!ctx) return;
      painted.current = key;
      c.width = pxW;
      c.height = pxH;
      const data = paintGradient(pxW, pxH, width, height, angleDeg, stops, base);
      ctx.putImageData(new ImageData(data, pxW, pxH), 0, 0);
    };
    const timer = window.setTimeout(paint, painted.current === "" ? 0 : 150);
    let resizeTimer = 0;
    const onResize = () => {
      window.clearTimeout(resizeTimer);
      resizeTimer = window.setTimeout(paint, 150);
    };
    window.addEventListener("resize", onResize);
    return () => {
      window.clearTimeout(timer);
      window.clearTimeout(resizeTimer);
      window.removeEventListener("resize", onResize);
    };
    // settings stands for every input of the gradient
  }, [zoom, settings]);

  return <canvas ref={ref} className={className} style={{ width, height, display: "block", ...style }} />;
}

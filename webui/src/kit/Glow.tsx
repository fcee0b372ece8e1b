import { colours } from "./palette";

/** An SVG filter that floods colour where the source has alpha and blurs it (the page's glow). */
export function GlowFilter({ id, deviation = 3, colour = colours.accent, opacity = 0.55 }: { id: string; deviation?: number; colour?: string; opacity?: number }) {
  const grow = `${-3 * deviation}`;
  return (
    <filter id={id} filterUnits="userSpaceOnUse" x={grow} y={grow} width="200%" height="200%" colorInterpolationFilters="sRGB">
      <feFlood floodColor={colour} floodOpacity={opacity} result="flood" />
      <feComposite in="flood" in2="SourceAlpha" operator="in" result="shape" />
      <feGaussianBlur in="shape" stdDeviation={deviation} result="blur" />
      <feMerge>
        <feMergeNode in="blur" />
        <feMergeNode in="SourceGraphic" />
      </feMerge>
    </filter>
  );
}

/** CSS filter equivalent of the glow, for HTML elements and small SVGs. */
export const glowCss = (deviation = 3, colour = "rgba(0,246,255,0.55)"): string => `drop-shadow(0 0 ${deviation}px ${colour})`;

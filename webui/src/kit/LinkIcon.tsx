import { glowCss } from "./Glow";

/** The chain glyph on a 24-unit grid, in the current text colour; glowing when active. */
export function LinkIcon({ size = 15, strokeWidth = 1.75, active = false }: { size?: number; strokeWidth?: number; active?: boolean }) {
  return (
    <svg width={size} height={size} viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth={strokeWidth}
      strokeLinecap="round" strokeLinejoin="round" aria-hidden="true" style={active ? { filter: glowCss() } : undefined}>
      <path d="M9 17H7A5 5 0 0 1 7 7h2" />
      <path d="M15 7h2a5 5 0 1 1 0 10h-2" />
      <line x1="8.5" y1="12" x2="15.5" y2="12" />
    </svg>
  );
}

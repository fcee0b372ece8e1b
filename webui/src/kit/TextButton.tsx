import type { CSSProperties, ReactNode } from "react";
import { colours, textStyle } from "./palette";

/** Props of a borderless text button. */
export interface TextButtonProps {
  label: ReactNode;
  active?: boolean;
  onClick?(): void;
  onHover?(over: boolean): void;
  style?: CSSProperties;
  control: string;
  ariaLabel?: string;
  className?: string;
}

/** A borderless button, size 11, accent when active, text grey otherwise. */
export function TextButton({ label, active = false, onClick, onHover, style, control, ariaLabel, className }: TextButtonProps) {
  return (
    <button type="button" data-ov-control={control} aria-label={ariaLabel} aria-pressed={active} className={className}
      onClick={onClick} onPointerEnter={() => onHover?.(true)} onPointerLeave={() => onHover?.(false)}
      style={{ ...textStyle, background: "none", border: 0, padding: 0, margin: 0, cursor: "pointer",
        color: active ? colours.accent : colours.textGrey, ...style }}>
      {label}
    </button>
  );
}

/** Non-interactive text centred on a design point. */
export function CentredLabel({ cx, cy, style, children }: { cx: number; cy: number; style?: CSSProperties; children: ReactNode }) {
  return (
    <div style={{ ...textStyle, position: "absolute", left: cx, top: cy, transform: "translate(-50%, -50%)",
      color: colours.textGrey, pointerEvents: "none", ...style }}>
      {children}
    </div>
  );
}

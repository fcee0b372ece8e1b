import type { CSSProperties } from "react";
import { controlIndexAttrs } from "../bridge";
import { useSectionActive } from "./contexts";
import { colours, textStyle } from "./palette";

/** Colour of a selector word. */
export function selectionColour(selected: boolean, active: boolean): string {
  if (selected) return active ? colours.accent : colours.textGrey;
  return active ? colours.textGrey : colours.lineGrey;
}

/** Props of the dash and two stacked words beside a dial. */
export interface TwoWordSelectorProps {
  top: string;
  bottom: string;
  selected: 0 | 1;
  onSelect(i: 0 | 1): void;
  onHover?(over: boolean): void;
  control: string;
  paramId?: string;
  /** Left edge and centre line in design pixels. */
  x: number;
  cy: number;
}

/** A 7-pixel dash, a gap of 5, and two words stacked 15 apart, centred on the dial's centre line. */
export function TwoWordSelector({ top, bottom, selected, onSelect, onHover, control, paramId, x, cy }: TwoWordSelectorProps) {
  const active = useSectionActive();
  const word = (text: string, i: 0 | 1) => (
    <button type="button" data-ov-control={`${control}-${text.toLowerCase()}`} aria-pressed={selected === i}
      onClick={() => onSelect(i)}
      style={{ ...textStyle, display: "block", height: 15, lineHeight: "15px", background: "none", border: 0, padding: 0,
        cursor: "pointer", color: selectionColour(selected === i, active), textAlign: "left" }}>
      {text}
    </button>
  );
  return (
    <div data-ov-control={control} {...(paramId ? controlIndexAttrs(paramId) : {})}
      onPointerEnter={() => onHover?.(true)} onPointerLeave={() => onHover?.(false)}
      style={{ position: "absolute", left: x, top: cy - 15, height: 30, display: "flex", alignItems: "center" }}>
      <div style={{ width: 7, height: 1, background: colours.lineGrey, marginRight: 5 }} />
      <div>
        {word(top, 0)}
        {word(bottom, 1)}
      </div>
    </div>
  );
}

/** Props of a row (or column) of words. */
export interface WordSelectorProps {
  words: readonly string[];
  selected: number;
  onSelect(i: number): void;
  onHover?(over: boolean): void;
  control: string;
  paramId?: string;
  gap?: number;
  vertical?: boolean;
  separator?: string;
  style?: CSSProperties;
}

/** Words in a row or a column with an optional separator; the selected one in accent. */
export function WordSelector({ words, selected, onSelect, onHover, control, paramId, gap = 14, vertical = false, separator, style }: WordSelectorProps) {
  const active = useSectionActive();
  return (
    <div data-ov-control={control} {...(paramId ? controlIndexAttrs(paramId) : {})}
      onPointerEnter={() => onHover?.(true)} onPointerLeave={() => onHover?.(false)}
      style={{ display: "flex", flexDirection: vertical ? "column" : "row", alignItems: "center", gap, ...style }}>
      {words.map((w, i) => (
        <span key={w} style={{ display: "contents" }}>
          {i > 0 && separator !== undefined && (
            <span style={{ ...textStyle, color: selectionColour(false, active) }}>{separator}</span>
          )}
          <button type="button" data-ov-control={`${control}-${i}`} aria-pressed={i === selected} onClick={() => onSelect(i)}
            style={{ ...textStyle, background: "none", border: 0, padding: 0, cursor: "pointer", color: selectionColour(i === selected, active) }}>
            {w}
          </button>
        </span>
      ))}
    </div>
  );
}

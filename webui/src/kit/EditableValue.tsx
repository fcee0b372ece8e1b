import { useEffect, useRef, useState, type CSSProperties } from "react";
import { controlIndexAttrs, openPopup } from "../bridge";
import { colours, textStyle } from "./palette";

/** Props of a read-out that can be typed into. */
export interface EditableValueProps {
  /** The read-out text. */
  formatted: string;
  /** What to show instead of formatted (for example with a side word). */
  display?: React.ReactNode;
  /** The text the editor starts with (default: formatted when it holds a digit). */
  editText?: string;
  parse?: (text: string) => number | undefined;
  onCommit(value: number): void;
  disabled?: boolean;
  style?: CSSProperties;
  control?: string;
  /** The relay id of the parameter it edits: the host learns it from the "controlparameterindex" attribute. */
  paramId?: string;
}

/** A read-out that opens a 9-character inline editor on a click when it has a parser. */
export function EditableValue({ formatted, display, editText, parse, onCommit, disabled, style, control, paramId }: EditableValueProps) {
  const indexAttrs = paramId !== undefined ? controlIndexAttrs(paramId) : {};
  const [editing, setEditing] = useState(false);
  const [text, setText] = useState("");
  const [focused, setFocused] = useState(false);
  const seed = useRef("");
  const input = useRef<HTMLInputElement>(null);
  const closePopup = useRef<(() => void) | undefined>(undefined);
  const editable = !disabled && parse !== undefined;

  useEffect(() => {
    if (editing) {
      input.current?.focus();
      input.current?.select();
    }
  }, [editing]);
  useEffect(() => () => closePopup.current?.(), []);

  const open = () => {
    if (!editable) return;
    const s = editText ?? (/\d/.test(formatted) ? formatted : "");
    seed.current = s;
    setText(s);
    setEditing(true);
    closePopup.current = openPopup();
  };
  const finish = (commit: boolean) => {
    if (!editing) return;
    setEditing(false);
    closePopup.current?.();
    closePopup.current = undefined;
    if (!commit || text === seed.current || !parse) return;
    const v = parse(text);
    if (v !== undefined && Number.isFinite(v)) onCommit(v);
  };

  const stop = (e: React.SyntheticEvent) => e.stopPropagation();
  if (editing) {
    return (
      <input ref={input} value={text} size={9} spellCheck={false} data-ov-control={control ? `${control}-edit` : undefined} {...indexAttrs}
        onChange={(e) => setText(e.target.value)} onFocus={() => setFocused(true)}
        onBlur={() => { setFocused(false); finish(true); }}
        onKeyDown={(e) => {
          e.stopPropagation();
          if (e.key === "Enter") finish(true);
          else if (e.key === "Escape") finish(false);
        }}
        onClick={stop} onDoubleClick={stop} onPointerDown={stop}
        style={{ ...textStyle, width: "9ch", color: colours.accent, background: colours.cardBlack, border: 0, outline: "none",
          boxShadow: `0 0 0 1px rgba(0,246,255,${focused ? 0.7 : 0.4})`, borderRadius: 2, padding: "0 2px", ...style }} />
    );
  }
  return (
    <span data-ov-control={control} {...indexAttrs} role={editable ? "button" : undefined} tabIndex={editable ? 0 : undefined}
      onClick={(e) => { e.stopPropagation(); open(); }} onDoubleClick={stop} onPointerDown={stop}
      style={{ ...textStyle, color: colours.accent, cursor: editable ? "text" : "default", ...style }}>
      {display ?? formatted}
    </span>
  );
}

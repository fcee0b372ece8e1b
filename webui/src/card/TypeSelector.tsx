import { useEffect, useRef, useState } from "react";
import { controlIndexAttrs, gestureSet, openPopup, useBoundId, useParam } from "../bridge";
import { colours, textStyle, useHoverHelp } from "../kit";
import { helpFor, reverbTypeNames } from "../vocab/vocabulary";

/** "TYPE:" and the current reverb type; a click opens the list of types above it. */
function TypeSelectorInner() {
  const type = useParam("reverb_type");
  const help = useHoverHelp();
  const [open, setOpen] = useState(false);
  const [hover, setHover] = useState<number | undefined>(undefined);
  const list = useRef<HTMLDivElement>(null);
  const button = useRef<HTMLButtonElement>(null);
  const index = Math.min(6, Math.max(0, Math.round(6 * type.normalised)));
  const name = reverbTypeNames[index];

  useEffect(() => {
    if (!open) return;
    const close = openPopup();
    const onDown = (e: PointerEvent) => {
      const t = e.target as Node;
      if (!list.current?.contains(t) && !button.current?.contains(t)) setOpen(false);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        e.stopPropagation();
        setOpen(false);
      }
    };
    window.addEventListener("pointerdown", onDown, true);
    window.addEventListener("keydown", onKey, true);
    return () => {
      window.removeEventListener("pointerdown", onDown, true);
      window.removeEventListener("keydown", onKey, true);
      close();
    };
  }, [open]);

  const choose = (i: number) => {
    if (i !== index) gestureSet(type.state, i / 6);
    setOpen(false);
  };

  return (
    <>
      <button ref={button} type="button" data-ov-control="reverb_type" aria-label={`Reverb type: ${name}`} aria-expanded={open}
        {...controlIndexAttrs(type.resolvedId)}
        onClick={() => setOpen(!open)}
        onPointerEnter={() => help.show({ label: "TYPE", description: helpFor("reverb_type") ?? "" })}
        onPointerLeave={() => help.clear()}
        style={{ ...textStyle, position: "absolute", left: 66, top: 428.5, transform: "translateY(-50%)", background: "none", border: 0,
          padding: 0, cursor: "pointer", display: "flex", gap: 6 }}>
        <span style={{ color: open ? colours.accent : colours.textGrey }}>TYPE:</span>
        <span style={{ color: colours.accent }}>{name}</span>
      </button>
      {open && (
        <div ref={list} role="listbox" data-ov-control="reverb-type-list"
          style={{ position: "absolute", left: 56, top: 428.5 - 18, transform: "translateY(-100%)", width: 104, padding: "10px 0", boxSizing: "border-box",
            background: colours.cardBlack, border: `1px solid ${colours.lineGrey}`, borderRadius: 6, zIndex: 20 }}>
          {reverbTypeNames.map((n, i) => (
            <button key={n} type="button" role="option" aria-selected={i === index} data-ov-control={`reverb-type-${i}`}
              onClick={() => choose(i)} onPointerEnter={() => setHover(i)} onPointerLeave={() => setHover(undefined)}
              style={{ ...textStyle, display: "block", width: "100%", height: 18, lineHeight: "18px", padding: "0 12px", textAlign: "left",
                background: "none", border: 0, cursor: "pointer",
                color: i === index ? colours.accent : i === hover ? colours.ivory : colours.textGrey }}>
              {n}
            </button>
          ))}
        </div>
      )}
    </>
  );
}

/** The TYPE selector, rebuilt when the bound pair changes. */
export function TypeSelector() {
  return <TypeSelectorInner key={useBoundId("reverb_type")} />;
}

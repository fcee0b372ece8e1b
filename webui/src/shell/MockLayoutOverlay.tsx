import { useState } from "react";
import { emit, initValue } from "../bridge";
import { colours, textStyle } from "../kit";

/** Preview tooling: a picker of mock layouts, shown only when the init data lists some. */
export function MockLayoutOverlay() {
  const names = initValue("mockLayouts");
  const list = Array.isArray(names) ? names.map(String) : [];
  const start = initValue("mockLayoutIndex");
  const [index, setIndex] = useState(typeof start === "number" ? start : 0);
  const [open, setOpen] = useState(false);
  if (list.length === 0) return null;
  const choose = (i: number) => {
    const n = ((i % list.length) + list.length) % list.length;
    setIndex(n);
    setOpen(false);
    emit("setMockLayout", n);
  };
  const box = { ...textStyle, color: colours.rose, background: "rgba(16,16,16,0.85)", border: `1px solid ${colours.rose}`, borderRadius: 7, height: 14, lineHeight: "12px", padding: "0 6px", cursor: "pointer" } as const;
  return (
    <div style={{ position: "absolute", left: 40, top: 2, zIndex: 60, display: "flex", gap: 4 }}>
      <button type="button" data-ov-control="mock-prev" aria-label="Previous layout" style={box} onClick={() => choose(index - 1)}>◂</button>
      <button type="button" data-ov-control="mock-layout" style={box} onClick={() => setOpen(!open)}>UX MOCK LAYOUT: {list[index]} {open ? "▴" : "▾"}</button>
      <button type="button" data-ov-control="mock-next" aria-label="Next layout" style={box} onClick={() => choose(index + 1)}>▸</button>
      {open && (
        <div style={{ position: "absolute", top: 18, left: 20, width: 150, background: colours.cardBlack, border: `1px solid ${colours.lineGrey}`, borderRadius: 6 }}>
          {list.map((n, i) => (
            <button key={n} type="button" onClick={() => choose(i)}
              style={{ ...textStyle, display: "block", width: "100%", textAlign: "left", padding: "2px 8px", background: "none", border: 0, cursor: "pointer", color: i === index ? colours.accent : colours.rose }}>
              {n}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}

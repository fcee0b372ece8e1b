import { useEffect, useRef, useState, type RefObject } from "react";
import { capturePointer, onFocusLoss, useZoom } from "../kit";

/** The browser's own scrollbar over a scrollable column; revision redraws it when the contents change. */
export function PresetScrollbar({ target, revision }: { target: RefObject<HTMLDivElement | null>; revision: unknown }) {
  const [m, setM] = useState({ sh: 0, ch: 0, st: 0 });
  const [hot, setHot] = useState(false);
  const drag = useRef<{ y: number; st: number; off: () => void } | undefined>(undefined);
  const zoom = useZoom();

  useEffect(() => {
    const el = target.current;
    if (!el) return;
    const read = () => setM({ sh: el.scrollHeight, ch: el.clientHeight, st: el.scrollTop });
    read();
    el.addEventListener("scroll", read);
    window.addEventListener("resize", read);
    const ro = typeof ResizeObserver !== "undefined" ? new ResizeObserver(read) : undefined;
    ro?.observe(el);
    return () => {
      el.removeEventListener("scroll", read);
      window.removeEventListener("resize", read);
      ro?.disconnect();
    };
  }, [target, revision]);

  if (m.sh <= m.ch + 1) return null;
  const track = m.ch - 6;
  const thumb = Math.max(24, (track * m.ch) / m.sh);
  const top = 3 + ((track - thumb) * m.st) / Math.max(1, m.sh - m.ch);
  const end = () => {
    drag.current?.off();
    drag.current = undefined;
    setHot(false);
  };
  const wide = hot || drag.current !== undefined;
  return (
    <div data-ov-control="preset-scrollbar" onPointerEnter={() => setHot(true)} onPointerLeave={() => { if (!drag.current) setHot(false); }}
      onPointerDown={(e) => {
        e.stopPropagation();
        capturePointer(e.currentTarget, e.pointerId);
        drag.current = { y: e.clientY, st: target.current?.scrollTop ?? 0, off: onFocusLoss(end) };
      }}
      onPointerMove={(e) => {
        const d = drag.current;
        const el = target.current;
        if (!d || !el) return;
        if (e.buttons === 0) { end(); return; }
        el.scrollTop = d.st + (((e.clientY - d.y) / zoom) * (m.sh - m.ch)) / Math.max(1, track - thumb);
      }}
      onPointerUp={end} onPointerCancel={end}
      style={{ position: "absolute", right: 0, top, width: 10, height: thumb, cursor: "default" }}>
      <div style={{ position: "absolute", right: 2, top: 0, bottom: 0, width: wide ? 7 : 5, borderRadius: 4,
        background: `rgba(255,255,255,${wide ? 0.38 : 0.2})`, transition: "width 100ms, background 100ms" }} />
    </div>
  );
}

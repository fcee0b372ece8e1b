import { useEffect, useRef } from "react";
import { emit } from "../bridge";
import { capturePointer, colours, ignoredPress, onPageHidden } from "../kit";

const dots: [number, number][] = [[1.5, 11.5], [6.5, 11.5], [11.5, 11.5], [11.5, 6.5], [11.5, 1.5], [6.5, 6.5]];

/** The corner grip: drag asks the host for a window size (once per frame at most), double-click resets it. */
export function ResizeGrip({ designHeight }: { designHeight: number }) {
  const drag = useRef<{ id: number; sx: number; sy: number; w: number; h: number; pending?: { w: number; h: number }; frame: number; off: () => void } | undefined>(undefined);

  const end = () => {
    const d = drag.current;
    if (!d) return;
    drag.current = undefined;
    cancelAnimationFrame(d.frame);
    if (d.pending) emit("resizeWindowTo", d.pending);
    d.off();
  };
  useEffect(() => end, []);

  return (
    <div data-ov-control="reset-size" title="" aria-label="Resize window"
      onPointerDown={(e) => {
        if (ignoredPress(e)) return;
        capturePointer(e.currentTarget, e.pointerId);
        // Not ended by a blur: the Linux web view reports one when the window it sits in is resized
        // under the held button, while the button's moves and release still arrive.
        drag.current = { id: e.pointerId, sx: e.screenX, sy: e.screenY, w: window.innerWidth, h: window.innerHeight, frame: 0, off: onPageHidden(end) };
      }}
      onPointerMove={(e) => {
        const d = drag.current;
        if (!d || d.id !== e.pointerId) return;
        if (e.buttons === 0) { end(); return; }
        d.pending = { w: Math.round(d.w + e.screenX - d.sx), h: Math.round(d.h + e.screenY - d.sy) };
        if (!d.frame) {
          d.frame = requestAnimationFrame(() => {
            const cur = drag.current;
            if (!cur) return;
            cur.frame = 0;
            if (cur.pending) emit("resizeWindowTo", cur.pending);
            cur.pending = undefined;
          });
        }
      }}
      onPointerUp={end} onPointerCancel={end} onLostPointerCapture={end}
      onDoubleClick={() => emit("resetWindowSize", {})}
      style={{ position: "absolute", left: 984, top: designHeight - 16, width: 16, height: 16, cursor: "nwse-resize", touchAction: "none" }}>
      <svg width={13} height={13} style={{ position: "absolute", left: 1, top: 1, pointerEvents: "none" }}>
        {dots.map(([x, y]) => <circle key={`${x}-${y}`} cx={x} cy={y} r={1.5} fill={colours.textGrey} />)}
      </svg>
    </div>
  );
}

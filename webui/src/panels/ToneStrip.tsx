import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { controlIndexAttrs } from "../bridge";
import { colours, grabCursor, ignoredPress, onFocusLoss, textStyle, useZoom } from "../kit";
import { dropPlace, moveItem, stripLayout, type ToneWord } from "./advancedModel";

export interface ToneStripProps {
  cx: number;
  cy: number;
  order: readonly ToneWord[];
  onCommit(order: ToneWord[]): void;
  onHover?(over: boolean): void;
  control: string;
  /** The relay id of the parameter the order sets. */
  paramId?: string;
}

interface Drag {
  index: number;
  pointerId: number;
  startX: number;
  started: boolean;
  dx: number;
}

const ARROW = "→";
const DRAG_START_PX = 4;

/** A row of words with arrows between them; dragging a word sideways reorders the row. */
export function ToneStrip({ cx, cy, order, onCommit, onHover, control, paramId }: ToneStripProps) {
  const indexAttrs = paramId !== undefined ? controlIndexAttrs(paramId) : {};
  const zoom = useZoom();
  const wordRefs = useRef<(HTMLButtonElement | null)[]>([]);
  const arrowRef = useRef<HTMLSpanElement>(null);
  const [widths, setWidths] = useState<number[]>(() => order.map(() => 30));
  const [arrowWidth, setArrowWidth] = useState(8);
  const [drag, setDrag] = useState<Drag | undefined>(undefined);
  const dragRef = useRef<Drag | undefined>(undefined);
  const endGrab = useRef<(() => void) | undefined>(undefined);

  const measure = () => {
    const w = order.map((_, i) => wordRefs.current[i]?.offsetWidth || 30);
    setWidths((old) => (old.length === w.length && old.every((x, i) => x === w[i]) ? old : w));
    const a = arrowRef.current?.offsetWidth;
    if (a) setArrowWidth(a);
  };
  useLayoutEffect(measure, [order]);
  useEffect(() => {
    let live = true;
    void document.fonts?.ready.then(() => { if (live) measure(); });
    return () => { live = false; };
  }, [order]);

  const resting = stripLayout(cx, widths, arrowWidth);
  const restingCentres = resting.lefts.map((l, i) => l + widths[i] / 2);

  const working = (d: Drag | undefined): readonly ToneWord[] => {
    if (!d || !d.started) return order;
    const centre = restingCentres[d.index] + d.dx / zoom;
    return moveItem(order, d.index, dropPlace(restingCentres, d.index, centre));
  };

  const update = (d: Drag | undefined) => {
    dragRef.current = d;
    setDrag(d);
  };

  const drop = () => {
    const d = dragRef.current;
    if (!d) return;
    update(undefined);
    endGrab.current?.();
    endGrab.current = undefined;
    const next = working(d);
    if (d.started && next.some((w, i) => w !== order[i])) onCommit([...next]);
  };

  useEffect(() => (drag ? onFocusLoss(drop) : undefined));

  const current = working(drag);
  const currentWidths = current.map((w) => widths[order.indexOf(w)]);
  const placed = stripLayout(cx, currentWidths, arrowWidth);

  return (
    <div data-ov-control={control} {...indexAttrs} data-order={order.join(",")} onPointerEnter={() => onHover?.(true)} onPointerLeave={() => onHover?.(false)}
      style={{ position: "absolute", left: 0, top: 0, width: 0, height: 0 }}>
      {resting.arrows.map((x, i) => (
        <span key={`arrow-${i}`} ref={i === 0 ? arrowRef : undefined}
          style={{ ...textStyle, position: "absolute", left: x, top: cy, transform: "translateY(-50%)", color: colours.textGrey, pointerEvents: "none" }}>
          {ARROW}
        </span>
      ))}
      {order.map((word, i) => {
        const dragging = drag?.started && drag.index === i;
        const left = dragging ? resting.lefts[i] + drag.dx / zoom : placed.lefts[current.indexOf(word)];
        return (
          <button key={word} type="button" ref={(el) => { wordRefs.current[i] = el; }} data-ov-control={`${control}-${word.toLowerCase()}`} {...indexAttrs}
            aria-label={`Drag ${word} to reorder`}
            onPointerDown={(e) => {
              if (ignoredPress(e)) return;
              e.currentTarget.setPointerCapture(e.pointerId);
              update({ index: i, pointerId: e.pointerId, startX: e.clientX, started: false, dx: 0 });
            }}
            onPointerMove={(e) => {
              const d = dragRef.current;
              if (!d || d.pointerId !== e.pointerId) return;
              if (e.buttons === 0) return drop();
              const dx = e.clientX - d.startX;
              if (!d.started && Math.abs(dx) < DRAG_START_PX) return;
              if (!d.started) endGrab.current = grabCursor();
              update({ ...d, started: true, dx });
            }}
            onPointerUp={drop} onPointerCancel={drop} onLostPointerCapture={drop}
            style={{ ...textStyle, position: "absolute", left, top: cy, transform: "translateY(-50%)", background: "none", border: 0,
              padding: 0, color: colours.accent, cursor: drag?.started ? "grabbing" : "grab", touchAction: "none",
              zIndex: dragging ? 1 : 0,
              transition: dragging ? "none" : "left 200ms cubic-bezier(0.22, 1, 0.36, 1)" }}>
            {word}
          </button>
        );
      })}
    </div>
  );
}

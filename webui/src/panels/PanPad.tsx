// The FX / SOURCE position pad: a left/right line for layouts without rear speakers, a ring
// otherwise. Dragging moves the active target; a press on the other dot picks it.
import { useEffect, useRef, useState } from "react";
import { controlIndexAttrs, useParam, type ParamHandle } from "../bridge";
import {
  EditableValue, WordSelector, colours, grabCursor, ignoredPress, onFocusLoss, textStyle, useHoverHelp, useZoomCorrection,
} from "../kit";
import { formatValue, valueParsers } from "../vocab/vocabulary";
import {
  PAD_F, PAD_LINE_HEIGHT, PAD_R, dotPosition, normalisedFromPan, panFromNormalised, picksPassive, positionAt, type PadMode,
} from "./surroundModel";

type Target = "fx" | "source";
const WORD: Record<Target, string> = { fx: "FX", source: "SOURCE" };
const other = (t: Target): Target => (t === "fx" ? "source" : "fx");
const PICK_TRAVEL = 3;

interface Gesture {
  pointerId: number;
  target: Target;
  picked: boolean;
  startX: number;
  startY: number;
  moved: boolean;
  opened: ParamHandle[];
  endGrab: () => void;
}

/** Splits a pan read-out ("LEFT 30") into its side word and number. */
function PanReadout({ handle, id, control }: { handle: ParamHandle; id: string; control: string }) {
  const text = formatValue(id, handle.scaled);
  const m = /^([A-Z]+) (\d+)$/.exec(text);
  return (
    <EditableValue formatted={text} control={control} paramId={handle.resolvedId} parse={valueParsers[id]}
      display={m ? <><span style={{ color: colours.textGrey }}>{m[1]}</span> {m[2]}</> : text}
      onCommit={(v) => handle.setScaled(v)} />
  );
}

export function PanPad({ cx, cy, locked }: { cx: number; cy: number; locked: boolean }) {
  const mode: PadMode = locked ? "line" : "ring";
  const [target, setTarget] = useState<Target>("fx");
  const [passiveHover, setPassiveHover] = useState(false);
  const zc = useZoomCorrection();
  const help = useHoverHelp();
  const handles = {
    fx: { x: useParam("wet_pan_x"), y: useParam("wet_pan_y") },
    source: { x: useParam("source_pan_x"), y: useParam("source_pan_y") },
  };
  const ids = { fx: { x: "wet_pan_x", y: "wet_pan_y" }, source: { x: "source_pan_x", y: "source_pan_y" } };
  const pos = (t: Target) => ({ x: panFromNormalised(handles[t].x.normalised), y: panFromNormalised(handles[t].y.normalised) });
  const [local, setLocal] = useState<{ x: number; y: number } | undefined>(undefined);
  const activePos = local ?? pos(target);
  const passivePos = pos(other(target));
  const activeDot = dotPosition(mode, activePos.x, activePos.y);
  const passiveDot = dotPosition(mode, passivePos.x, passivePos.y);
  const gesture = useRef<Gesture | undefined>(undefined);
  const element = useRef<HTMLDivElement>(null);
  const width = 2 * PAD_R;
  const height = mode === "line" ? PAD_LINE_HEIGHT : 2 * PAD_R;

  const padEntry = () => ({
    label: `${WORD[target]} POSITION`,
    description: `DRAG TO MOVE THE ${WORD[target]}${mode === "line" ? " LEFT / RIGHT" : ""}. THE ${WORD[other(target)]} STAYS PUT`,
  });
  const passiveEntry = () => ({
    label: `${WORD[other(target)]} POSITION`,
    description: `CLICK TO PICK THE ${WORD[other(target)]}. DRAG TO MOVE IT`,
  });

  const toLocal = (clientX: number, clientY: number) => {
    const r = element.current!.getBoundingClientRect();
    const scale = width / (r.width * zc);
    return { x: (clientX - r.left * zc) * scale, y: (clientY - r.top * zc) * scale };
  };

  const end = () => {
    const g = gesture.current;
    if (!g) return;
    gesture.current = undefined;
    for (const h of g.opened) h.dragEnd();
    g.endGrab();
    setLocal(undefined);
    setPassiveHover(false);
  };
  useEffect(() => () => end(), []);
  useEffect(() => onFocusLoss(end), []);

  const moveTo = (t: Target, px: number, py: number) => {
    const g = gesture.current!;
    const h = handles[t];
    const p = positionAt(mode, px, py);
    if (g.opened.length === 0) {
      g.opened = mode === "ring" ? [h.x, h.y] : [h.x];
      for (const o of g.opened) o.dragStart();
    }
    h.x.setNormalised(normalisedFromPan(p.x));
    if (mode === "ring") h.y.setNormalised(normalisedFromPan(p.y));
    setLocal({ x: p.x, y: mode === "ring" ? p.y : pos(t).y });
  };

  const centre = (t: Target) => {
    const h = handles[t];
    for (const o of mode === "ring" ? [h.x, h.y] : [h.x]) o.setScaled(0);
  };

  const xText = formatValue(ids[target].x, panFromNormalised(handles[target].x.normalised));
  const yText = formatValue(ids[target].y, panFromNormalised(handles[target].y.normalised));

  return (
    <>
      <div style={{ position: "absolute", left: cx - PAD_F - 4, top: 554, transform: "translateY(-50%)" }}
        onPointerEnter={() => help.show({ label: "POSITION", description: "POSITION MOVES THE FX OR THE SOURCE" })}
        onPointerLeave={() => help.clear()}>
        <div style={{ ...textStyle, color: colours.textGrey }}>POSITION</div>
        <WordSelector words={["FX", "SOURCE"]} selected={target === "fx" ? 0 : 1} separator="/" gap={5} control="pan-target"
          onSelect={(i) => setTarget(i === 0 ? "fx" : "source")} />
      </div>
      <div data-ov-control="wet-pan-readout"
        onPointerEnter={() => help.show({ label: `${WORD[target]} POSITION`, description: "CLICK A VALUE TO TYPE IT. DOUBLE-CLICK THE DOT FOR THE CENTRE" })}
        onPointerLeave={() => help.clear()}
        style={{ position: "absolute", left: cx + PAD_F + 4, top: 554, transform: "translate(-100%, -50%)", textAlign: "right",
          display: "flex", flexDirection: "column", alignItems: "flex-end" }}>
        {mode === "ring"
          ? <PanReadout key={`${target}-y`} handle={handles[target].y} id={ids[target].y} control="wet-pan-y" />
          : <span style={{ ...textStyle }}>&nbsp;</span>}
        <PanReadout key={`${target}-x`} handle={handles[target].x} id={ids[target].x} control="wet-pan-x" />
      </div>

      <div ref={element} role="slider" aria-label={`${WORD[target]} position`} tabIndex={0}
        aria-valuemin={-100} aria-valuemax={100} aria-valuenow={Math.round(100 * activePos.x)}
        aria-valuetext={mode === "ring" ? `${xText} / ${yText}` : xText}
        data-ov-control="wet-pan" data-wet-pan-mode={mode} data-pan-target={target} {...controlIndexAttrs(handles[target].x.resolvedId)}
        style={{ position: "absolute", left: cx - PAD_R, top: cy - height / 2, width, height, touchAction: "none", cursor: "pointer", outline: "none" }}
        onPointerEnter={() => help.show(padEntry())}
        onPointerLeave={() => { setPassiveHover(false); if (!gesture.current) help.clear(); }}
        onPointerDown={(e) => {
          if (ignoredPress(e)) return;
          const p = toLocal(e.clientX, e.clientY);
          const picked = picksPassive(p, activeDot, passiveDot);
          const t = picked ? other(target) : target;
          if (picked) setTarget(t);
          if (e.altKey) {
            centre(t);
            return;
          }
          e.currentTarget.setPointerCapture(e.pointerId);
          gesture.current = { pointerId: e.pointerId, target: t, picked, startX: p.x, startY: p.y, moved: false, opened: [], endGrab: grabCursor() };
          if (!picked) moveTo(t, p.x, p.y);
        }}
        onPointerMove={(e) => {
          const p = toLocal(e.clientX, e.clientY);
          const g = gesture.current;
          if (!g) {
            const over = picksPassive(p, activeDot, passiveDot);
            if (over !== passiveHover) {
              setPassiveHover(over);
              help.show(over ? passiveEntry() : padEntry());
            }
            return;
          }
          if (g.pointerId !== e.pointerId) return;
          if (e.buttons === 0) return end();
          if (g.picked && !g.moved && Math.hypot(p.x - g.startX, p.y - g.startY) < PICK_TRAVEL) return;
          g.moved = true;
          moveTo(g.target, p.x, p.y);
        }}
        onPointerUp={end} onPointerCancel={end} onLostPointerCapture={end}
        onDoubleClick={() => centre(target)}>
        <svg width={width} height={height} viewBox={`0 0 ${width} ${height}`} style={{ display: "block", overflow: "visible" }}>
          {mode === "line" ? (
            <g strokeLinecap="round">
              <line x1={PAD_R - PAD_F} x2={PAD_R + PAD_F} y1={14} y2={14} stroke={colours.lineGrey} strokeWidth={1} />
              <line x1={PAD_R - PAD_F} x2={PAD_R - PAD_F} y1={10} y2={18} stroke={colours.lineGrey} strokeWidth={1} />
              <line x1={PAD_R + PAD_F} x2={PAD_R + PAD_F} y1={10} y2={18} stroke={colours.lineGrey} strokeWidth={1} />
              <line x1={PAD_R} x2={PAD_R} y1={10} y2={18} stroke={colours.textGrey} strokeWidth={1} />
              <line x1={PAD_R} x2={passiveDot.x} y1={14} y2={14} stroke={colours.textGrey} strokeWidth={2} />
              <line x1={PAD_R} x2={activeDot.x} y1={14} y2={14} stroke={colours.accent} strokeWidth={2} />
            </g>
          ) : (
            <g stroke={colours.lineGrey} strokeWidth={1}>
              <line x1={PAD_R} y1={PAD_R} x2={passiveDot.x} y2={passiveDot.y} />
              <line x1={PAD_R} y1={PAD_R} x2={activeDot.x} y2={activeDot.y} />
            </g>
          )}
          <circle data-pan-dot="passive" cx={passiveDot.x} cy={passiveDot.y} r={4} fill={passiveHover ? colours.ivory : colours.textGrey} />
          <circle data-pan-dot="active" cx={activeDot.x} cy={activeDot.y} r={5} fill={colours.accent} />
        </svg>
      </div>
    </>
  );
}

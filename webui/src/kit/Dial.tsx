import { useEffect, useId, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { controlIndexAttrs, openPopup, presetValueFor, useParam, gestureSet, type ParamHandle } from "../bridge";
import { dialToGain, editSeed, formatValue, gainToDial, helpFor, isGainId, labelFor, valueParsers } from "../vocab/vocabulary";
import { useHoverHelp, useSectionActive, useZoom, useZoomCorrection } from "./contexts";
import { capturePointer, grabCursor, ignoredPress, onFocusLoss } from "./gestures";
import { colours, dialArcStops, fontStack, inactiveColour, textStyle, type Stop } from "./palette";

/** Dial sizes: hero 127, small 60 design pixels. */
export type DialSize = "hero" | "small";

const geometry = {
  hero: { size: 127, body: 54.7, edge: 54.82, arc: 47.7, arcWidth: 2.2, labelDrop: 68 },
  small: { size: 60, body: 29.4, edge: 29, arc: 24.9, arcWidth: 1.6, labelDrop: 42 },
} as const;

/** Props of the rotary dial. */
export interface DialProps {
  /** Plain parameter id, resolved through the bound pair. */
  id: string;
  size?: DialSize;
  cx: number;
  cy: number;
  /** Label under the dial; default the id's label; null hides it. */
  label?: string | null;
  labelDrop?: number;
  /** Placed to the right of the dial. */
  sideExtra?: ReactNode;
  bipolar?: boolean;
  reverse?: boolean;
  neutral?: "centre" | "end" | "start";
  /** Help text; default the id's help text. */
  tooltip?: string;
  onAfterChange?(n: number): void;
  onAfterDragStart?(): void;
  onAfterDragEnd?(): void;
  /** Read-out override. */
  format?(scaled: number): string;
  /** Parser override. */
  parse?(text: string): number | undefined;
  /** Control name; default the plain id. */
  control?: string;
}

/** Dial position 0..1 of a handle (the gain mapping for the two gains). */
export const dialPosition = (id: string, h: ParamHandle): number => (isGainId(id) ? gainToDial(h.normalised) : h.normalised);

const angleOf = (p: number) => -120 + 240 * p;
const point = (c: number, r: number, deg: number) => {
  const a = (deg * Math.PI) / 180;
  return [c + r * Math.sin(a), c - r * Math.cos(a)] as const;
};
function arcPath(c: number, r: number, from: number, to: number): string | undefined {
  if (Math.abs(to - from) < 0.01) return undefined;
  const [x0, y0] = point(c, r, from);
  const [x1, y1] = point(c, r, to);
  const large = Math.abs(to - from) > 180 ? 1 : 0;
  return `M ${x0} ${y0} A ${r} ${r} 0 ${large} 1 ${x1} ${y1}`;
}

let measureCtx: CanvasRenderingContext2D | null | undefined;
/** Width of text in the page's 11-pixel type, with 0.03 em per character. */
export function measureText(text: string): number {
  if (measureCtx === undefined) measureCtx = document.createElement("canvas").getContext("2d");
  if (!measureCtx) return text.length * 11 * 0.6;
  measureCtx.font = `300 11px ${fontStack}`;
  return measureCtx.measureText(text).width + text.length * 0.33;
}

// Four soft shadows under a hero dial: (picture size, opacity, blur, ellipse radius, light, dark, dark stop,
// colour of the light specks of its grain).
const heroShadows: [number, number, number, number, string, string, number, string][] = [
  [218.234, 0.51, 17.147, 56.65, "#3D3D3D", "#000000", 0.694108, "rgb(164,164,164)"],
  [132.1, 0.114, 2.79, 56.68, "#948F8F", "#101010", 0.557692, "rgb(164,164,164)"],
  [142.07, 0.306, 5.012, 55, "#737373", "#101010", 0.557692, "rgb(164,164,164)"],
  [152.907, 0.306, 6.594, 55.67, "#D9D9D9", "#101010", 0.557692, "rgb(74,74,74)"],
];

/**
 * The blurred ellipse with its grain: fractal noise split at half luminance into two complementary
 * masks, dark specks in one and light specks in the other, each softened, kept inside the shadow.
 */
function ShadowGrainFilter({ id, blur, lightSpeck }: { id: string; blur: number; lightSpeck: string }) {
  return (
    <filter id={id} x="-50%" y="-50%" width="200%" height="200%" colorInterpolationFilters="sRGB">
      <feGaussianBlur in="SourceGraphic" stdDeviation={blur} result="shadow" />
      <feTurbulence type="fractalNoise" baseFrequency={2} numOctaves={3} result="noise" />
      <feColorMatrix in="noise" type="luminanceToAlpha" result="luminance" />
      <feComponentTransfer in="luminance" result="darkHalf"><feFuncA type="discrete" tableValues="1 0" /></feComponentTransfer>
      <feComponentTransfer in="luminance" result="lightHalf"><feFuncA type="discrete" tableValues="0 1" /></feComponentTransfer>
      <feFlood floodColor="rgb(16,16,16)" floodOpacity={0.8} />
      <feComposite operator="in" in2="darkHalf" />
      <feGaussianBlur stdDeviation={1} />
      <feComposite operator="in" in2="shadow" result="darkSpecks" />
      <feFlood floodColor={lightSpeck} floodOpacity={0.15} />
      <feComposite operator="in" in2="lightHalf" />
      <feGaussianBlur stdDeviation={1} />
      <feComposite operator="in" in2="shadow" result="lightSpecks" />
      <feMerge>
        <feMergeNode in="shadow" />
        <feMergeNode in="darkSpecks" />
        <feMergeNode in="lightSpecks" />
      </feMerge>
    </filter>
  );
}

/** The factor a dial's vector drawing is made at before it is scaled down: max(3, device pixel ratio). */
const drawingScale = (): number => Math.max(3, typeof window !== "undefined" ? window.devicePixelRatio || 1 : 1);

function HeroShadow({ cx, cy }: { cx: number; cy: number }) {
  const id = useId().replace(/:/g, "");
  // Drawn finer than the page like the dial itself; the grain's noise needs it (at one sample per
  // unit a base frequency of 2 lands every sample on the noise lattice, where it is flat).
  const f = drawingScale();
  return (
    <>
      {heroShadows.map(([size, opacity, blur, r, light, dark, stop, lightSpeck], i) => (
        <svg key={i} width={size * f} height={size * f} viewBox={`0 0 ${size} ${size}`} aria-hidden="true" data-hero-shadow={i}
          style={{ position: "absolute", left: cx - size / 2, top: cy - size / 2, opacity, pointerEvents: "none", overflow: "visible",
            transform: `scale(${1 / f})`, transformOrigin: "0 0" }}>
          <defs>
            <linearGradient id={`${id}-g${i}`} x1="0" y1="0" x2="1" y2="1">
              <stop offset={0} stopColor={light} />
              <stop offset={stop} stopColor={dark} />
            </linearGradient>
            <ShadowGrainFilter id={`${id}-b${i}`} blur={blur} lightSpeck={lightSpeck} />
          </defs>
          <circle cx={size / 2} cy={size / 2} r={r} fill={`url(#${id}-g${i})`} filter={`url(#${id}-b${i})`} />
        </svg>
      ))}
    </>
  );
}

/** The rotary dial with drag, wheel, reset and typed-value gestures. */
export function Dial(props: DialProps) {
  const { id, size = "small", cx, cy, label, sideExtra, bipolar = false, reverse = false, onAfterChange, onAfterDragStart, onAfterDragEnd, format, parse } = props;
  const g = geometry[size];
  const handle = useParam(id);
  const active = useSectionActive();
  const zoom = useZoom();
  const zoomCorrection = useZoomCorrection();
  const help = useHoverHelp();
  const gradId = useId().replace(/:/g, "");
  const [localP, setLocalP] = useState<number | undefined>(undefined);
  const [editing, setEditing] = useState(false);
  const [editText, setEditText] = useState("");
  const root = useRef<HTMLDivElement>(null);
  const valueRef = useRef<HTMLDivElement>(null);
  const inputRef = useRef<HTMLInputElement>(null);
  const seedRef = useRef("");
  const popupClose = useRef<(() => void) | undefined>(undefined);
  const inputFocused = useRef(false);
  const latest = useRef({ handle, props, zoom });
  latest.current = { handle, props, zoom };
  const wheel = useRef<{ timer: number; p: number } | undefined>(undefined);
  const drag = useRef<{ pointerId: number; x: number; y: number; startP: number; started: boolean; p: number; cleanup: () => void } | undefined>(undefined);

  const helpEntry = () => ({ label: label ?? labelFor(id), description: props.tooltip ?? helpFor(id) ?? "" });
  const p = localP ?? dialPosition(id, handle);
  const toRelay = (pos: number) => (isGainId(id) ? dialToGain(pos) : pos);
  const parser = parse ?? valueParsers[id];

  const sendP = (pos: number) => {
    const n = toRelay(pos);
    latest.current.handle.setNormalised(n);
    latest.current.props.onAfterChange?.(n);
  };

  const endWheel = () => {
    const w = wheel.current;
    if (!w) return;
    window.clearTimeout(w.timer);
    wheel.current = undefined;
    latest.current.handle.dragEnd();
    setLocalP(undefined);
  };

  const endDrag = () => {
    const d = drag.current;
    if (!d) return;
    drag.current = undefined;
    d.cleanup();
    if (d.started) {
      latest.current.handle.dragEnd();
      latest.current.props.onAfterDragEnd?.();
    }
    setLocalP(undefined);
  };
  useEffect(() => () => { endDrag(); endWheel(); popupClose.current?.(); }, []);

  const reset = () => {
    onAfterDragStart?.();
    const stored = presetValueFor(id);
    let n: number | undefined;
    if (stored !== undefined) {
      gestureSet(handle.state, stored);
      n = stored;
    } else {
      n = handle.resetToDefault();
    }
    if (n !== undefined) onAfterChange?.(n);
    onAfterDragEnd?.();
  };

  const onPointerDown = (e: React.PointerEvent) => {
    if (ignoredPress(e)) return;
    endWheel();
    if (!inputFocused.current && popupClose.current) {
      popupClose.current();
      popupClose.current = undefined;
    }
    if (e.altKey) {
      e.preventDefault();
      reset();
      return;
    }
    capturePointer(e.currentTarget as Element, e.pointerId);
    const ungrab = grabCursor();
    const offFocus = onFocusLoss(endDrag);
    drag.current = { pointerId: e.pointerId, x: e.clientX, y: e.clientY, startP: p, started: false, p, cleanup: () => { ungrab(); offFocus(); } };
  };
  const onPointerMove = (e: React.PointerEvent) => {
    const d = drag.current;
    if (!d || e.pointerId !== d.pointerId) return;
    if (e.buttons === 0) { endDrag(); return; }
    if (!d.started) {
      if (Math.hypot(e.clientX - d.x, e.clientY - d.y) < 3) return;
      d.started = true;
      help.show(helpEntry());
      handle.dragStart();
      onAfterDragStart?.();
    }
    const range = (e.shiftKey ? 800 : 200) * latest.current.zoom;
    const next = Math.min(1, Math.max(0, d.startP + (d.y - e.clientY) / range));
    if (next !== d.p) {
      d.p = next;
      setLocalP(next);
      sendP(next);
    }
  };

  useEffect(() => {
    const el = root.current;
    if (!el) return;
    const onWheel = (e: WheelEvent) => {
      e.preventDefault();
      e.stopPropagation();
      if (e.deltaY === 0) return;
      const cur = wheel.current?.p ?? dialPosition(id, latest.current.handle);
      if ((cur <= 0 && e.deltaY > 0) || (cur >= 1 && e.deltaY < 0)) return;
      const step = e.shiftKey ? 0.002 : 0.01;
      if (!wheel.current) {
        latest.current.handle.dragStart();
        help.show(helpEntry());
        wheel.current = { timer: 0, p: cur };
      }
      const w = wheel.current;
      w.p = Math.min(1, Math.max(0, w.p - Math.sign(e.deltaY) * step));
      setLocalP(w.p);
      sendP(w.p);
      window.clearTimeout(w.timer);
      w.timer = window.setTimeout(endWheel, 250);
    };
    el.addEventListener("wheel", onWheel, { passive: false });
    return () => el.removeEventListener("wheel", onWheel);
  }); // re-bound each render so it sees the current id and help entry

  const openEditor = () => {
    seedRef.current = editSeed(id, handle.scaled);
    if (format) {
      const t = format(handle.scaled);
      seedRef.current = /\d/.test(t) ? t : "";
    }
    setEditText(seedRef.current);
    popupClose.current?.();
    popupClose.current = openPopup();
    setEditing(true);
  };
  useLayoutEffect(() => {
    if (editing) {
      inputRef.current?.focus();
      inputRef.current?.select();
    }
  }, [editing]);

  const onDoubleClick = (e: React.MouseEvent) => {
    const r = valueRef.current?.getBoundingClientRect();
    const k = zoomCorrection;
    const inside = r !== undefined && e.clientX >= r.left * k && e.clientX <= r.right * k && e.clientY >= r.top * k && e.clientY <= r.bottom * k;
    if (parser && inside) openEditor();
    else reset();
  };

  const commit = (doCommit: boolean) => {
    if (!editing) return;
    setEditing(false);
    inputFocused.current = false;
    popupClose.current?.();
    popupClose.current = undefined;
    if (!doCommit || editText === seedRef.current || !parser) return;
    const v = parser(editText);
    if (v === undefined || !Number.isFinite(v)) return;
    onAfterDragStart?.();
    if (isGainId(id)) {
      const n = Math.min(1, Math.max(0, v));
      gestureSet(handle.state, n);
      onAfterChange?.(n);
    } else {
      const n = handle.setScaled(v);
      if (n !== undefined) onAfterChange?.(n);
    }
    onAfterDragEnd?.();
  };

  // Drawing
  const c = g.size / 2;
  const f = drawingScale();
  const a = angleOf(p);
  let arc: string | undefined;
  if (bipolar) {
    if (p > 0.505) arc = arcPath(c, g.arc, 0, a);
    else if (p < 0.495) arc = arcPath(c, g.arc, a, 0);
  } else if (reverse) {
    if (p < 0.995) arc = arcPath(c, g.arc, a, 120);
  } else if (p > 0.005) {
    arc = arcPath(c, g.arc, -120, a);
  }
  let stops: Stop[] = bipolar ? [[0, colours.cyan], [0.5, colours.arcBlue], [1, colours.cyan]] : reverse ? [[0.03, colours.cyan], [1, colours.arcBlue]] : dialArcStops;
  if (!active) stops = stops.map(([o, col]) => [o, inactiveColour(col)] as Stop);
  const neutral = props.neutral ?? (bipolar ? "centre" : reverse ? "end" : "start");
  const tickAngle = neutral === "centre" ? 0 : neutral === "end" ? 120 : -120;
  const [t0x, t0y] = point(c, g.arc - g.arcWidth / 2, tickAngle);
  const [t1x, t1y] = point(c, g.arc + g.arcWidth / 2, tickAngle);
  const text = format ? format(handle.scaled) : formatValue(id, handle.scaled);
  const shownLabel = label === null ? undefined : label ?? labelFor(id);
  const labelDrop = props.labelDrop ?? g.labelDrop;
  const editWidth = Math.min(g.size - (size === "hero" ? 24 : 10), Math.max(12, Math.ceil(measureText(editText)) + 4));

  return (
    <>
      {size === "hero" && <HeroShadow cx={cx} cy={cy} />}
      <div ref={root} role="slider" aria-label={shownLabel ?? labelFor(id)} aria-valuenow={Math.round(p * 100)} aria-valuemin={0} aria-valuemax={100}
        data-ov-control={props.control ?? id} data-param={handle.resolvedId} {...controlIndexAttrs(handle.resolvedId)}
        onPointerDown={onPointerDown} onPointerMove={onPointerMove} onPointerUp={endDrag} onPointerCancel={endDrag}
        onLostPointerCapture={() => { if (drag.current) endDrag(); }}
        onDoubleClick={onDoubleClick}
        onPointerEnter={() => help.show(helpEntry())}
        onPointerLeave={() => { if (!drag.current) help.clear(); }}
        style={{ position: "absolute", left: cx - c, top: cy - c, width: g.size, height: g.size, cursor: "ns-resize", touchAction: "none" }}>
        <svg width={g.size * f} height={g.size * f} viewBox={`0 0 ${g.size} ${g.size}`}
          style={{ position: "absolute", left: 0, top: 0, transform: `scale(${1 / f})`, transformOrigin: "0 0", pointerEvents: "none" }}>
          <defs>
            <radialGradient id={`${gradId}-body`} cx={c} cy={c} r={g.body} gradientUnits="userSpaceOnUse">
              <stop offset={0} stopColor={colours.dialBody} />
              <stop offset={0.9} stopColor={colours.cardBlack} />
            </radialGradient>
            <linearGradient id={`${gradId}-arc`} gradientUnits="userSpaceOnUse" x1={c - 0.83 * g.arc} y1={c + 0.644 * g.arc} x2={c + 1.129 * g.arc} y2={c + 0.361 * g.arc}>
              {stops.map(([o, col], i) => <stop key={i} offset={o} stopColor={col} />)}
            </linearGradient>
          </defs>
          <circle cx={c} cy={c} r={g.body} fill={`url(#${gradId}-body)`} />
          <circle cx={c} cy={c} r={g.edge} fill="none" stroke={colours.lineGrey} strokeWidth={1} />
          <line x1={t0x} y1={t0y} x2={t1x} y2={t1y} stroke={active ? colours.arcBlue : colours.lineGrey} strokeWidth={1} />
          {arc && <path d={arc} fill="none" stroke={`url(#${gradId}-arc)`} strokeWidth={g.arcWidth} strokeLinecap="butt" />}
        </svg>
        {!editing && (
          <div ref={valueRef} style={{ ...textStyle, position: "absolute", left: "50%", top: c - 6, height: 12, lineHeight: "12px",
            transform: "translateX(-50%)", color: active ? colours.accent : colours.textGrey, pointerEvents: "none" }}>
            {text}
          </div>
        )}
        {editing && (
          <input ref={inputRef} value={editText} spellCheck={false} data-ov-control={`${props.control ?? id}-edit`}
            onChange={(e) => setEditText(e.target.value)}
            onFocus={() => { inputFocused.current = true; popupClose.current?.(); popupClose.current = undefined; }}
            onBlur={() => commit(true)}
            onKeyDown={(e) => { e.stopPropagation(); if (e.key === "Enter") commit(true); else if (e.key === "Escape") commit(false); }}
            onPointerDown={(e) => e.stopPropagation()} onDoubleClick={(e) => e.stopPropagation()}
            style={{ ...textStyle, position: "absolute", left: c - editWidth / 2, top: c - 8, width: editWidth, height: 16, padding: 0,
              textAlign: "center", color: colours.accent, background: "transparent", border: 0, borderBottom: `1px solid ${colours.accent}`, outline: "none" }} />
        )}
      </div>
      {shownLabel !== undefined && (
        <div style={{ ...textStyle, position: "absolute", left: cx, top: cy + labelDrop, transform: "translate(-50%, -50%)", color: colours.textGrey, pointerEvents: "none" }}>
          {shownLabel}
        </div>
      )}
      {sideExtra}
    </>
  );
}

import { useCallback, useEffect, useRef, useState } from "react";
import { emit, gestureSet, hostPresent, relay, useParamExact } from "../bridge";
import { capturePointer, grabCursor, ignoredPress, onFocusLoss, useZoom } from "../kit";
import { clampDx, homeAxis, moveTo, orderFromParams, paramsFromOrder, sameOrder, slotAxes, targetSlot, type SectionKey } from "./rack";

interface DragRecord {
  key: SectionKey;
  pointerId: number;
  startX: number;
  zoom: number;
  started: boolean;
  startAxis: number;
  order: SectionKey[];
  dx: number;
  cleanup?: () => void;
}

/** Pointer handlers for one section header. */
export interface HeaderProps {
  onPointerDown(e: React.PointerEvent): void;
  onPointerMove(e: React.PointerEvent): void;
  onPointerUp(e: React.PointerEvent): void;
  onPointerCancel(e: React.PointerEvent): void;
  onLostPointerCapture(e: React.PointerEvent): void;
}

/** The rack state: shown order, dragged and hovered keys, offsets and header handlers. */
export interface RackState {
  order: SectionKey[];
  draggingKey: SectionKey | undefined;
  hoverKey: SectionKey | undefined;
  setHoverKey(k: SectionKey | undefined): void;
  offsetXOf(key: SectionKey): number;
  headerProps(key: SectionKey): HeaderProps;
}

/** The rack: the order from the parameters, the header drag and the pending order after a drop. */
export function useRack(): RackState {
  const shimmerPath = useParamExact("shimmer_path");
  const charPos = useParamExact("char_pos");
  const paramOrder = orderFromParams(shimmerPath.normalised, charPos.normalised);
  const [pending, setPending] = useState<{ order: SectionKey[]; until: number } | undefined>(undefined);
  const [drag, setDrag] = useState<DragRecord | undefined>(undefined);
  const [hoverKey, setHoverKey] = useState<SectionKey | undefined>(undefined);
  const dragRef = useRef<DragRecord | undefined>(undefined);
  const zoom = useZoom();

  useEffect(() => {
    if (!pending) return;
    if (sameOrder(pending.order, paramOrder)) {
      setPending(undefined);
      return;
    }
    const t = window.setTimeout(() => setPending(undefined), Math.max(0, pending.until - performance.now()));
    return () => window.clearTimeout(t);
  }, [pending, paramOrder.join()]);

  const shown = pending?.order ?? paramOrder;
  const shownRef = useRef(shown);
  shownRef.current = shown;
  const paramOrderRef = useRef(paramOrder);
  paramOrderRef.current = paramOrder;

  const drop = useCallback(() => {
    const d = dragRef.current;
    if (!d) return;
    dragRef.current = undefined;
    d.cleanup?.();
    setDrag(undefined);
    if (!d.started || sameOrder(d.order, shownRef.current)) return;
    setPending({ order: d.order, until: performance.now() + 1500 });
    const { shimmerLoop, charPos: pos } = paramsFromOrder(d.order);
    const current = paramsFromOrder(paramOrderRef.current);
    if (current.shimmerLoop === shimmerLoop && current.charPos === pos) return;
    emit("setRackOrder", { shimmerLoop, charPos: pos });
    if (!hostPresent) {
      gestureSet(relay("shimmer_path"), shimmerLoop ? 1 : 0);
      gestureSet(relay("char_pos"), pos / 2);
    }
  }, []);

  useEffect(() => drop, [drop]);

  const headerProps = (key: SectionKey): HeaderProps => ({
    onPointerDown: (e) => {
      if (ignoredPress(e) || dragRef.current) return;
      capturePointer(e.currentTarget, e.pointerId);
      const rec: DragRecord = { key, pointerId: e.pointerId, startX: e.clientX, zoom, started: false, startAxis: homeAxis[key], order: [...shownRef.current], dx: 0 };
      rec.cleanup = onFocusLoss(() => drop());
      dragRef.current = rec;
    },
    onPointerMove: (e) => {
      const d = dragRef.current;
      if (!d) {
        setHoverKey(key);
        return;
      }
      if (d.key !== key || d.pointerId !== e.pointerId) return;
      if (e.buttons === 0) {
        drop();
        return;
      }
      if (!d.started) {
        if (Math.abs(e.clientX - d.startX) < 6) return;
        d.started = true;
        d.startAxis = slotAxes[d.order.indexOf(key)];
        const ungrab = grabCursor();
        const prev = d.cleanup;
        d.cleanup = () => { prev?.(); ungrab(); };
      }
      d.dx = clampDx((e.clientX - d.startX) / d.zoom, d.startAxis);
      const own = d.order.indexOf(key);
      const target = targetSlot(d.startAxis + d.dx, own);
      if (target !== own) d.order = moveTo(d.order, key, target);
      setDrag({ ...d });
    },
    onPointerUp: () => drop(),
    onPointerCancel: () => {
      drop();
      setHoverKey(undefined);
    },
    onLostPointerCapture: () => drop(),
  });

  const workingOrder = drag?.started ? drag.order : shown;
  const offsetXOf = (key: SectionKey): number => {
    if (drag?.started && drag.key === key) return drag.startAxis + drag.dx - homeAxis[key];
    return slotAxes[workingOrder.indexOf(key)] - homeAxis[key];
  };

  return {
    order: shown,
    draggingKey: drag?.started ? drag.key : undefined,
    hoverKey,
    setHoverKey,
    offsetXOf,
    headerProps,
  };
}

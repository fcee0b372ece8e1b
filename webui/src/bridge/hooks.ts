// Values mirrored with the host, and the two linked-dial behaviours (AUTO gain, ASCEND/DESCEND).
import { useCallback, useContext, useEffect, useRef, useState } from "react";
import { emit, initValue, listen } from "./events";
import type { ParamHandle } from "./params";
import { BoundPairContext } from "./boundPair";
import { linkedMove } from "./pure";

/** A further host event that can replace a synced value. */
export interface SyncedSource<T> {
  eventId: string;
  pick(payload: unknown): T | undefined;
}

/** A value started from init data, sent with emitId when set, replaced by listenId (none when "") and extra sources. */
export function useSyncedValue<T>(
  emitId: string,
  initKey: string,
  fallback: T,
  listenId: string,
  extraSources: SyncedSource<T>[] = [],
): [T, (v: T) => void] {
  const [value, setValue] = useState<T>(() => {
    const v = initValue(initKey);
    return v === undefined ? fallback : (v as T);
  });
  const sources = useRef(extraSources);
  useEffect(() => {
    const offs = listenId ? [listen(listenId, (p) => setValue(p as T))] : [];
    for (const s of sources.current) {
      offs.push(
        listen(s.eventId, (p) => {
          const v = s.pick(p);
          if (v !== undefined) setValue(v);
        }),
      );
    }
    return () => offs.forEach((off) => off?.());
  }, [listenId]);
  const set = useCallback(
    (v: T) => {
      setValue(v);
      emit(emitId, v);
    },
    [emitId],
  );
  return [value, set];
}

/** Callbacks a dial hands to a linked-pair behaviour. */
export interface LinkedDialCallbacks {
  onAfterChange(n: number): void;
  onAfterDragStart(): void;
  onAfterDragEnd(): void;
}

/** A linked pair of dials: on/off state and the callbacks for each dial. */
export interface LinkedPair {
  enabled: boolean;
  setEnabled(on: boolean): void;
  first: LinkedDialCallbacks;
  second: LinkedDialCallbacks;
}

/** The shared structure: sign -1 moves the partner the other way (AUTO), +1 the same way (ASCEND/DESCEND). */
function useLinkedDials(initKey: string, uiField: string, emitId: string, sign: 1 | -1, a: ParamHandle, b: ParamHandle): LinkedPair {
  const [enabled, setEnabledState] = useState<boolean>(() => initValue(initKey) === true);
  const ref = useRef<{ a: number; b: number } | undefined>(undefined);
  const handles = useRef({ a, b });
  handles.current = { a, b };
  const enabledRef = useRef(enabled);
  const bound = useContext(BoundPairContext);

  const capture = useCallback(() => {
    ref.current = { a: handles.current.a.state.getNormalisedValue(), b: handles.current.b.state.getNormalisedValue() };
  }, []);

  useEffect(() => {
    const off = listen("uiState", (p) => {
      const v = (p as Record<string, unknown> | null)?.[uiField];
      if (typeof v === "boolean") setEnabledState(v);
    });
    return () => off?.();
  }, [uiField]);

  useEffect(() => {
    const was = enabledRef.current;
    enabledRef.current = enabled;
    if (enabled && !was) capture();
    if (!enabled) ref.current = undefined;
  }, [enabled, capture]);

  useEffect(() => {
    if (enabledRef.current) capture();
  }, [bound, capture]);

  const setEnabled = useCallback(
    (on: boolean) => {
      if (on && !enabledRef.current) capture();
      if (!on) ref.current = undefined;
      enabledRef.current = on;
      setEnabledState(on);
      emit(emitId, on);
    },
    [capture, emitId],
  );

  const side = (self: "a" | "b"): LinkedDialCallbacks => {
    const other = self === "a" ? "b" : "a";
    return {
      onAfterChange: (n) => {
        const r = ref.current;
        if (!enabledRef.current || !r) return;
        const move = linkedMove(sign, r[self], r[other], n);
        handles.current[other].setNormalised(move.partner);
        if (move.self !== undefined) handles.current[self].setNormalised(move.self);
      },
      onAfterDragStart: () => {
        if (!enabledRef.current) return;
        capture();
        handles.current[other].dragStart();
      },
      onAfterDragEnd: () => {
        if (!enabledRef.current) return;
        handles.current[other].dragEnd();
      },
    };
  };

  return { enabled, setEnabled, first: side("a"), second: side("b") };
}

/** AUTO level matching: one dB more input gives one dB less output. */
export const useAutoGain = (input: ParamHandle, output: ParamHandle): LinkedPair =>
  useLinkedDials("autoGainEnabled", "autoGainEnabled", "setAutoGainEnabled", -1, input, output);

/** ASCEND and DESCEND moving together while linked. */
export const useAscendDescendLink = (ascend: ParamHandle, descend: ParamHandle): LinkedPair =>
  useLinkedDials("ascendDescendLinked", "ascendDescendLinked", "setAscendDescendLinked", 1, ascend, descend);

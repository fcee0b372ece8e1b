// Parameter access through the slider relays, with the per-pair id rule and preview ranges.
import { useContext, useMemo } from "react";
import { Store, useStore } from "./store";
import { hostPresent, sliderStateFor, type SliderState } from "./juce";
import { pageDefault, previewRanges } from "../vocab/vocabulary";
import { BoundPairContext } from "./boundPair";

import { isPairedId, pairParamId, plainParamId } from "./pairs";
export { pairedParamIds, pairIds, allPairsMask, pairIndex, isPairedId, pairParamId, plainParamId } from "./pairs";
export type { PairId } from "./pairs";

const previewReady = new Set<string>();

/** The slider state of a relay id; in preview mode it gets its preview range and default first. */
export function relay(id: string): SliderState {
  const state = sliderStateFor(id);
  if (!hostPresent && !previewReady.has(id)) {
    previewReady.add(id);
    const plain = plainParamId(id);
    const r = previewRanges[plain] ?? { start: 0, end: 1, skew: 1 };
    state.properties = { ...state.properties, start: r.start, end: r.end, skew: r.skew };
    const def = pageDefault(plain);
    if (def !== undefined) {
      const span = r.end - r.start || 1;
      const p = Math.pow(Math.min(1, Math.max(0, (def - r.start) / span)), r.skew);
      state.scaledValue = Math.pow(p, 1 / r.skew) * (r.end - r.start) + r.start;
    }
  }
  return state;
}

const finiteOr0 = (x: number) => (Number.isFinite(x) ? x : 0);

/** Sets a relay's normalised value; in preview mode the page calls its listeners itself. */
export function setRelayNormalised(state: SliderState, n: number): void {
  state.setNormalisedValue(n);
  if (!hostPresent) state.valueChangedEvent.callListeners();
}

/** One whole gesture on a relay: drag start, value, drag end. */
export function gestureSet(state: SliderState, n: number): void {
  state.sliderDragStarted();
  setRelayNormalised(state, n);
  state.sliderDragEnded();
}

/** What useParam returns for a parameter. */
export interface ParamHandle {
  /** The relay id after the per-pair rule. */
  resolvedId: string;
  /** Relay-normalised value (0 when not finite). */
  normalised: number;
  /** Scaled value in the parameter's own units (0 when not finite). */
  scaled: number;
  setNormalised(n: number): void;
  dragStart(): void;
  dragEnd(): void;
  /** Gesture to the page default; returns the normalised value set. */
  resetToDefault(): number | undefined;
  /** Gesture to a scaled value (clamped); returns the normalised value set. */
  setScaled(v: number): number | undefined;
  state: SliderState;
  /** The relay's name, or the plain id. */
  label: string;
  min: number;
  max: number;
}

function validRange(state: SliderState): { start: number; end: number; skew: number } | undefined {
  const { start, end, skew } = state.properties;
  if (!Number.isFinite(start) || !Number.isFinite(end) || !(end > start)) return undefined;
  return { start, end, skew };
}

const skewed = (p: number, skew: number) => (Number.isFinite(skew) && skew !== 1 ? Math.pow(p, skew) : p);

/** A handle for a relay id (no pair rule applied). */
export function handleFor(resolvedId: string, plainId: string = plainParamId(resolvedId)): ParamHandle {
  const state = relay(resolvedId);
  const { start, end } = state.properties;
  return {
    resolvedId,
    normalised: finiteOr0(state.getNormalisedValue()),
    scaled: finiteOr0(state.getScaledValue()),
    setNormalised: (n) => setRelayNormalised(state, n),
    dragStart: () => state.sliderDragStarted(),
    dragEnd: () => state.sliderDragEnded(),
    resetToDefault: () => {
      const r = validRange(state);
      const def = pageDefault(plainId);
      if (!r || def === undefined) return undefined;
      const p = skewed((def - r.start) / (r.end - r.start), r.skew);
      gestureSet(state, p);
      return p;
    },
    setScaled: (v) => {
      const r = validRange(state);
      if (!r) return undefined;
      const c = Math.min(r.end, Math.max(r.start, v));
      const p = skewed((c - r.start) / (r.end - r.start), r.skew);
      gestureSet(state, p);
      return p;
    },
    state,
    label: state.properties.name || plainId,
    min: Number.isFinite(start) ? start : 0,
    max: Number.isFinite(end) ? end : 1,
  };
}

/** The relay id that the bound pair edits for a plain id. */
export function useBoundId(id: string): string {
  const bound = useContext(BoundPairContext);
  return isPairedId(id) ? pairParamId(id, bound) : id;
}

const versions = new Map<string, Store<number>>();

/** A counter that moves on every value or properties notice of a relay. */
export function relayVersion(resolvedId: string): Store<number> {
  let v = versions.get(resolvedId);
  if (!v) {
    const store = new Store(0);
    const s = relay(resolvedId);
    const bump = () => store.set(store.get() + 1);
    s.valueChangedEvent.addListener(bump);
    s.propertiesChangedEvent.addListener(bump);
    versions.set(resolvedId, store);
    v = store;
  }
  return v;
}

/** The parameter handle of a plain id through the bound pair; re-renders on its relay's notices. */
export function useParam(id: string): ParamHandle {
  const resolved = useBoundId(id);
  return useParamExact(resolved);
}

/** The parameter handle of an exact relay id (no pair rule). */
export function useParamExact(resolvedId: string): ParamHandle {
  const version = useStore(relayVersion(resolvedId));
  return useMemo(() => handleFor(resolvedId), [resolvedId, version]);
}

// The surround context: layout, groups, the viewed pair, the link mask and the bound pair.
import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from "react";
import { emit, initValue, listen } from "./events";
import { hostPresent } from "./juce";
import { allPairsMask, pairIds, pairIndex, pairedParamIds, pairParamId, relay, type PairId } from "./params";
import { BoundPairContext } from "./boundPair";
import { emptyLayout, parseLayout, previewLayouts, speakerGroups, type SpeakerGroup, type SurroundLayout } from "./layouts";
import { Store, useStore } from "./store";
import { boundPairFor } from "./pure";

function startLayout(): SurroundLayout {
  const init = initValue("surroundLayout");
  if (init !== undefined) return parseLayout(init);
  if (!hostPresent) {
    const key = new URLSearchParams(window.location.search).get("layout");
    if (key !== null && previewLayouts[key]) return previewLayouts[key];
  }
  return emptyLayout;
}

/** The output layout, replaced by every "surroundLayout" event. */
export const layoutStore = new Store<SurroundLayout>(startLayout());
listen("surroundLayout", (p) => layoutStore.set(parseLayout(p)));

/** What the surround context offers every panel. */
export interface SurroundState {
  layout: SurroundLayout;
  /** More than two channels. */
  surround: boolean;
  /** Surround with at least one elevated speaker. */
  immersive: boolean;
  groups: SpeakerGroup[];
  /** The viewed pair. */
  selected: PairId;
  select(id: PairId): void;
  linkMask: number;
  isLinked(id: PairId): boolean;
  setLinked(id: PairId, linked: boolean): void;
  /** The pair whose parameters the main card and the advanced panel edit. */
  bound: PairId;
}

const fixedDefault: SurroundState = {
  layout: { name: "Stereo", channels: 2, speakers: [] },
  surround: false,
  immersive: false,
  groups: [],
  selected: "front",
  select: () => {},
  linkMask: allPairsMask,
  isLinked: () => true,
  setLinked: () => {},
  bound: "front",
};

export const SurroundContext = createContext<SurroundState>(fixedDefault);
/** The surround context (a fixed stereo default without a provider). */
export const useSurround = (): SurroundState => useContext(SurroundContext);

let rememberedMask = allPairsMask;

function startPair(): PairId {
  const v = initValue("surroundPair");
  return typeof v === "number" && Number.isInteger(v) && v >= 0 && v <= 8 ? pairIds[v] : "front";
}

/** Provides the surround context and the bound pair to everything inside. */
export function SurroundProvider({ children }: { children: ReactNode }) {
  const layout = useStore(layoutStore);
  const [selected, setSelected] = useState<PairId>(startPair);
  const [linkMask, setLinkMask] = useState<number>(() => {
    const v = initValue("linkMask");
    return typeof v === "number" ? v | 0 : rememberedMask;
  });

  useEffect(() => {
    const offs = [
      listen("linkMask", (p) => setLinkMask(Number(p) | 0)),
      listen("uiState", (p) => {
        const sp = (p as { surroundPair?: unknown } | null)?.surroundPair;
        if (typeof sp === "number" && sp >= 0 && sp <= 8) setSelected(pairIds[Math.trunc(sp)]);
      }),
    ];
    return () => offs.forEach((off) => off?.());
  }, []);

  const surround = layout.channels > 2;
  const immersive = surround && layout.speakers.some((s) => s.el > 0);
  const groups = useMemo(() => speakerGroups(layout), [layout]);

  useEffect(() => {
    if (selected !== "front" && (!surround || !groups.some((g) => g.id === selected))) {
      setSelected("front");
      emit("setSurroundPair", 0);
    }
  }, [layout, groups, selected, surround]);

  const select = useCallback((id: PairId) => {
    setSelected(id);
    emit("setSurroundPair", pairIndex(id));
  }, []);

  const isLinked = useCallback((id: PairId) => ((linkMask >> pairIndex(id)) & 1) === 1, [linkMask]);

  const setLinked = useCallback(
    (id: PairId, linked: boolean) => {
      const bit = pairIndex(id);
      emit("setGroupLinked", { pair: bit, linked });
      if (hostPresent) return;
      const old = linkMask;
      const next = linked ? old | (1 << bit) : old & ~(1 << bit);
      const anchor = pairIds.find((_, i) => ((old >> i) & 1) === 1);
      if (anchor !== undefined) {
        pairIds.forEach((p, i) => {
          if (p === anchor || (((old | next) >> i) & 1) === 0) return;
          for (const pid of pairedParamIds) {
            const from = relay(pairParamId(pid, anchor));
            const to = relay(pairParamId(pid, p));
            to.setNormalisedValue(from.getNormalisedValue());
            to.valueChangedEvent.callListeners();
          }
        });
      }
      rememberedMask = next;
      setLinkMask(next);
    },
    [linkMask],
  );

  const bound: PairId = useMemo(() => boundPairFor(surround, linkMask, selected), [surround, linkMask, selected]);

  const value = useMemo<SurroundState>(
    () => ({ layout, surround, immersive, groups, selected, select, linkMask, isLinked, setLinked, bound }),
    [layout, surround, immersive, groups, selected, select, linkMask, isLinked, setLinked, bound],
  );
  return (
    <SurroundContext.Provider value={value}>
      <BoundPairContext.Provider value={bound}>{children}</BoundPairContext.Provider>
    </SurroundContext.Provider>
  );
}

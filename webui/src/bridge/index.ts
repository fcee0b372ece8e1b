// The page bridge: the one module through which components reach the host.
export { hostPresent, ControlParameterIndexUpdater } from "./juce";
export type { SliderState, SliderProperties } from "./juce";
export { emit, listen, initValue, paramIndex, controlIndexAttrs } from "./events";
export {
  pairedParamIds, pairIds, pairIndex, allPairsMask, isPairedId, pairParamId, plainParamId, relay,
  setRelayNormalised, gestureSet, handleFor, useBoundId, useParam, useParamExact, relayVersion,
} from "./params";
export type { PairId, ParamHandle } from "./params";
export { BoundPairContext } from "./boundPair";
export { Store, useStore } from "./store";
export {
  meterStore, useMeters, openPopup, anyPopupOpen, setPopupHooks, pageLog, pageLogLines, sendBugReport,
  setOpenPanelName, userPresets, subscribeUserPresets, useUserPresets, refreshUserPresets, saveUserPreset,
  removeUserPreset, cleanPresetName, parseUserPresets, fillPresetValues, presetValueFor,
} from "./stores";
export type { MeterRecord, UserPresets } from "./stores";
export { linkedMove, boundPairFor } from "./pure";
export { useSyncedValue, useAutoGain, useAscendDescendLink } from "./hooks";
export type { SyncedSource, LinkedPair, LinkedDialCallbacks } from "./hooks";
export { layoutStore, SurroundContext, SurroundProvider, useSurround } from "./surround";
export type { SurroundState } from "./surround";
export { emptyLayout, parseLayout, speakerGroups, groupOf, previewLayouts } from "./layouts";
export type { LayoutSpeaker, SurroundLayout, SpeakerGroup } from "./layouts";

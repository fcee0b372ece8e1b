// The only module that touches window.__JUCE__ and JUCE's frontend library.
import "juce-framework-frontend-mirror/check_native_interop.js";
import { getSliderState, ControlParameterIndexUpdater } from "juce-framework-frontend-mirror";

/** A relay's range and name as the host sends them. */
export interface SliderProperties {
  start: number;
  end: number;
  skew: number;
  name: string;
  label: string;
  numSteps: number;
  interval: number;
  parameterIndex: number;
}

/** JUCE's slider state: one per relay id, cached by the library. */
export interface SliderState {
  name: string;
  scaledValue: number;
  properties: SliderProperties;
  valueChangedEvent: { addListener(fn: () => void): number; removeListener(id: number): void; callListeners(p?: unknown): void };
  propertiesChangedEvent: { addListener(fn: () => void): number; removeListener(id: number): void; callListeners(p?: unknown): void };
  setNormalisedValue(n: number): void;
  sliderDragStarted(): void;
  sliderDragEnded(): void;
  getScaledValue(): number;
  getNormalisedValue(): number;
}

interface JuceBackend {
  addEventListener(eventId: string, fn: (payload: unknown) => void): unknown;
  emitEvent(eventId: string, payload: unknown): void;
}

interface JuceWindow {
  postMessage?: unknown;
  backend?: JuceBackend;
  initialisationData?: Record<string, unknown>;
}

const juceWindow = (): JuceWindow | undefined => (window as unknown as { __JUCE__?: JuceWindow }).__JUCE__;

/** True when a plug-in is behind the page; the library's placeholder postMessage is a short empty function. */
export const hostPresent: boolean = (() => {
  const j = juceWindow();
  return j !== undefined && typeof j.postMessage === "function" && String(j.postMessage).length > 30;
})();

export const backend = (): JuceBackend | undefined => juceWindow()?.backend;
export const initialisationData = (): Record<string, unknown> => juceWindow()?.initialisationData ?? {};
export const sliderStateFor = (id: string): SliderState => getSliderState(id) as unknown as SliderState;
export { ControlParameterIndexUpdater };

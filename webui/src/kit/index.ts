// The controls kit: palette, contexts and the page's building blocks.
export * from "./palette";
export * from "./contexts";
export { ignoredPress, onFocusLoss, onPageHidden, grabCursor, capturePointer, keyStepTarget, stepByKey } from "./gestures";
export { meterLaw, meterStep, previewLevel } from "./meterLaw";
export { paintGradient } from "./gradient";
export { GradientCanvas, type GradientCanvasProps } from "./GradientCanvas";
export { GlowFilter, glowCss } from "./Glow";
export { LinkIcon } from "./LinkIcon";
export { TextButton, CentredLabel, type TextButtonProps } from "./TextButton";
export { TwoWordSelector, WordSelector, selectionColour, type TwoWordSelectorProps, type WordSelectorProps } from "./Selectors";
export { EditableValue, type EditableValueProps } from "./EditableValue";
export { MeterBars, type MeterBar, type MeterBarsProps } from "./MeterBars";
export { Dial, dialPosition, measureText, type DialProps, type DialSize } from "./Dial";
export { MixSlider } from "./MixSlider";
export { LowerCard } from "./Cards";

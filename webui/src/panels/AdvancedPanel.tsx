// The advanced panel: TONE, REVERB and CHARACTER columns on the lower card, editing the
// bound pair's parameters.
import { useCallback, type ReactNode } from "react";
import { gestureSet, useParam, useSurround } from "../bridge";
import {
  CentredLabel, Dial, LowerCard, SectionActive, WordSelector, colours, textStyle, titleStyle, useHoverHelp, type HelpEntry,
} from "../kit";
import { controlInapplicable, helpFor } from "../vocab/vocabulary";
import {
  DRIVE_BANDS, DRIVE_SLOPES, driveBandIndex, driveSlopeIndex, filterPathFor, toneOrder, type ToneWord,
} from "./advancedModel";
import { DriveBandScope } from "./DriveBandScope";
import { ToneStrip } from "./ToneStrip";
import { makerIconUrl } from "./makerIcon";

const LABEL_DROP = 43.5;

/** Hover entry for a control that is not a dial: set on enter, cleared on leave. */
function useHover(entry: HelpEntry) {
  const help = useHoverHelp();
  return useCallback((over: boolean) => (over ? help.show(entry) : help.clear()), [help, entry.label, entry.description]);
}

function Active({ on, children }: { on: boolean; children: ReactNode }) {
  return <SectionActive.Provider value={on}>{children}</SectionActive.Provider>;
}

function ReverbLamp({ on }: { on: boolean }) {
  const mask = { maskImage: makerIconUrl, WebkitMaskImage: makerIconUrl, maskSize: "contain", WebkitMaskSize: "contain",
    maskRepeat: "no-repeat", WebkitMaskRepeat: "no-repeat", maskPosition: "center", WebkitMaskPosition: "center" } as const;
  return (
    <div data-ov-control="reverb-light" data-on={on ? "1" : "0"} role="img" aria-label={on ? "Reverb on" : "Reverb off"}
      style={{ position: "absolute", left: 499.5 - 24.5, top: 645 - 19, width: 49, height: 38 }}>
      <div style={{ ...mask, position: "absolute", inset: 0, background: colours.accent, filter: "blur(3px)",
        opacity: on ? 0.55 : 0, transition: "opacity 160ms" }} />
      <div style={{ ...mask, position: "absolute", inset: 0, background: on ? colours.accent : colours.lineGrey,
        transition: "background-color 160ms" }} />
    </div>
  );
}

/** The lower card shown while ADVANCED is active. */
export function AdvancedPanel() {
  const { bound } = useSurround();
  const reverbOn = useParam("reverb_on").normalised >= 0.5;
  const characterOn = useParam("character_on").normalised >= 0.5;
  const type = Math.round(useParam("reverb_type").normalised * 6);
  const bandHandle = useParam("drive_band");
  const slopeHandle = useParam("drive_slope");
  const freq = useParam("drive_freq").scaled;
  const filterPath = useParam("filter_path");
  const band = driveBandIndex(bandHandle.normalised);
  const slope = driveSlopeIndex(slopeHandle.normalised);

  const bandHover = useHover({ label: "", description: helpFor("drive_band") ?? "" });
  const slopeHover = useHover({ label: "", description: helpFor("drive_slope") ?? "" });
  const toneHover = useHover({ label: "", description: helpFor("filter_path") ?? "" });
  const scopeHover = useHover({ label: "DRIVE BAND", description: "WHERE DRIVE SATURATES - THE REST STAYS CLEAN" });

  const dial = (id: string, cx: number, cy: number, extra: { reverse?: boolean; bipolar?: boolean } = {}) => (
    <Dial key={`${bound}-${id}`} id={id} size="small" cx={cx} cy={cy} labelDrop={LABEL_DROP} {...extra} />
  );

  return (
    <LowerCard control="advanced-panel">
      <CentredLabel cx={179.9} cy={526.2} style={{ ...titleStyle, color: colours.accent }}>TONE</CentredLabel>
      <CentredLabel cx={500.2} cy={526.2} style={{ ...titleStyle, color: reverbOn ? colours.accent : colours.textGrey }}>REVERB</CentredLabel>
      <CentredLabel cx={815.8} cy={526.2} style={{ ...titleStyle, color: characterOn ? colours.accent : colours.textGrey }}>CHARACTER</CentredLabel>
      {[344, 658.3].map((x) => (
        <div key={x} style={{ position: "absolute", left: x, top: 496, width: 1, height: 278, background: colours.lineGrey }} />
      ))}

      <Active on>
        {dial("hpf_freq", 108, 590)}
        {dial("lpf_freq", 251, 590, { reverse: true })}
        {dial("tilt_eq", 251, 691, { bipolar: true })}
        <div style={{ ...textStyle, position: "absolute", left: 124, top: 689, transform: "translate(-50%, -50%)", textAlign: "center",
          color: colours.textGrey, pointerEvents: "none" }}>
          DRAG TO REORDER<br />TONE SIGNAL PATH
        </div>
        <ToneStrip key={bound} cx={124} cy={718.5} control="tone-strip" paramId={filterPath.resolvedId} order={toneOrder(filterPath.normalised)} onHover={toneHover}
          onCommit={(order: ToneWord[]) => gestureSet(filterPath.state, filterPathFor(order))} />
      </Active>

      <Active on={reverbOn && !controlInapplicable("diffusion", type)}>{dial("diffusion", 429, 590)}</Active>
      <Active on={reverbOn}>
        {dial("damping", 572, 590)}
        {dial("predelay", 428, 691)}
        {dial("ducking_amount", 572, 691)}
      </Active>
      <ReverbLamp on={reverbOn} />

      <Active on={characterOn}>
        {dial("hiss", 744, 590)}
        {dial("wow_rnd", 888, 590)}
        <div style={{ position: "absolute", left: 888, top: 734.5, transform: "translate(-50%, -50%)" }}>
          <WordSelector key={bound} words={DRIVE_BANDS} selected={band} control="drive-band" paramId={bandHandle.resolvedId} gap={14}
            onHover={bandHover} onSelect={(i) => { if (i !== band) gestureSet(bandHandle.state, i / 3); }} />
        </div>
        <DriveBandScope x={828} y={662} w={120} h={58} band={band} freq={freq} slope={slope} active={characterOn} onHover={scopeHover} />
      </Active>
      <Active on={characterOn && band !== 0}>
        {dial("drive_freq", 744, 691)}
        <div style={{ position: "absolute", left: 801, top: 691, transform: "translate(-50%, -50%)" }}>
          <WordSelector key={bound} words={DRIVE_SLOPES} selected={slope} control="drive-slope" paramId={slopeHandle.resolvedId} vertical gap={0}
            onHover={slopeHover} onSelect={(i) => { if (i !== slope) gestureSet(slopeHandle.state, i); }} />
        </div>
      </Active>
    </LowerCard>
  );
}

// The upper card: header, rack of three sections with their dials, gains with AUTO, meters,
// TYPE list, MIX, the lower-panel buttons and the help line.
import { useEffect, useMemo, type ReactNode } from "react";
import {
  controlIndexAttrs, gestureSet, initValue, useAscendDescendLink, useAutoGain, useBoundId, useParam, useSurround,
  useSyncedValue, type MeterRecord,
} from "../bridge";
import {
  cardBase, colours, Dial, glowCss, GradientCanvas, LinkIcon, mainCardShade, MeterBars, MixSlider, SectionActive, TextButton,
  textStyle, titleStyle, TwoWordSelector, useHoverHelp, type HelpEntry,
} from "../kit";
import { controlInapplicable, helpFor } from "../vocab/vocabulary";
import { expanseText, parseExpanse, parseExpanseCal, type ExpanseCal } from "../vocab/expanse";
import { Header } from "./Header";
import { homeAxis, type SectionKey } from "./rack";
import { useRack, type RackState } from "./useRack";
import { TypeSelector } from "./TypeSelector";

/** Props of the upper card. */
export interface MainCardProps {
  /** The open lower panel. */
  panel: "none" | "advanced" | "surround";
  onTogglePanel(name: "advanced" | "surround"): void;
  onOpenAbout(): void;
}

let cal: ExpanseCal | undefined | null = null;
const expanseCal = (): ExpanseCal | undefined => {
  if (cal === null) cal = parseExpanseCal(initValue("expanseCal"));
  return cal;
};

const sectionTitles: Record<SectionKey, string> = { reverb: "REVERB", shimmer: "SHIMMER", character: "CHARACTER" };
const sectionSwitch: Record<SectionKey, string> = { reverb: "reverb_on", shimmer: "shimmer_on", character: "character_on" };
const reorderHelp = "DRAG TO REORDER THE SIGNAL PATH";

function GripDots({ colour }: { colour: string }) {
  const k = 13 / 14;
  return (
    <svg width={6 * k} height={10 * k} viewBox="0 0 6 10" aria-hidden="true">
      {[1, 5].map((x) => [1, 5, 9].map((y) => <circle key={`${x}-${y}`} cx={x} cy={y} r={0.93} fill={colour} />))}
    </svg>
  );
}

function SectionSwitch({ section, on, headerEntry }: { section: SectionKey; on: boolean; headerEntry: HelpEntry }) {
  const id = sectionSwitch[section];
  const handle = useParam(id);
  const help = useHoverHelp();
  const title = sectionTitles[section];
  const d = 13 * 0.7275;
  const toggle = () => gestureSet(handle.state, on ? 0 : 1);
  return (
    <span role="switch" aria-checked={on} aria-label={`${title} ${on ? "on" : "off"}`} tabIndex={0} data-ov-control={`switch-${section}`}
      data-param={handle.resolvedId} {...controlIndexAttrs(handle.resolvedId)}
      onPointerDown={(e) => e.stopPropagation()}
      onClick={(e) => { e.stopPropagation(); toggle(); }}
      onKeyDown={(e) => { if (e.key === "Enter" || e.key === " ") { e.preventDefault(); toggle(); } }}
      onPointerEnter={() => help.show({ label: title, description: helpFor(id) ?? "" })}
      onPointerLeave={() => help.show(headerEntry)}
      style={{ padding: 7, margin: -7, display: "inline-flex", cursor: "pointer", outline: "none" }}>
      <span style={{ width: d, height: d, borderRadius: "50%", boxSizing: "border-box", display: "block",
        background: on ? colours.accent : "transparent", border: on ? 0 : `1px solid ${colours.textGrey}`,
        filter: on ? glowCss() : undefined }} />
    </span>
  );
}

function SectionHeader({ section, on, rack }: { section: SectionKey; on: boolean; rack: RackState }) {
  const help = useHoverHelp();
  const title = sectionTitles[section];
  const entry = useMemo(() => ({ label: title, description: reorderHelp }), [title]);
  const colour = on ? colours.accent : colours.textGrey;
  const dragging = rack.draggingKey === section;
  return (
    <div data-ov-control={`section-${section}`} data-section-header={section} {...rack.headerProps(section)}
      onPointerEnter={() => { if (!rack.draggingKey) help.show(entry); }}
      onPointerLeave={() => help.clear(entry)}
      style={{ position: "absolute", left: homeAxis[section] - 100, top: 88, width: 200, height: 32, display: "flex",
        alignItems: "center", justifyContent: "center", gap: 13, cursor: dragging ? "grabbing" : "grab", touchAction: "none" }}>
      <GripDots colour={colour} />
      <span style={{ ...titleStyle, lineHeight: "16px", color: colour }}>{title}</span>
      <SectionSwitch section={section} on={on} headerEntry={entry} />
    </div>
  );
}

function SectionLayer({ section, rack, children }: { section: SectionKey; rack: RackState; children: ReactNode }) {
  const on = useParam(sectionSwitch[section]).normalised >= 0.5;
  const offset = rack.offsetXOf(section);
  const dragged = rack.draggingKey === section;
  const hovered = !rack.draggingKey && rack.hoverKey === section;
  const axis = homeAxis[section];
  return (
    <div data-section={section} data-offset={offset.toFixed(1)}
      style={{ position: "absolute", left: 0, top: 0, width: 0, height: 0, zIndex: dragged ? 5 : 1,
        transform: `translate(${offset}px, ${dragged ? -2 : 0}px)`,
        // Sections not under the pointer slide to their new place.
        transition: dragged ? "none" : "transform 240ms cubic-bezier(0.22, 1, 0.36, 1)" }}>
      <div style={{ position: "absolute", left: axis - 104, top: 84, width: 208, height: 312, borderRadius: 18, boxSizing: "border-box",
        background: dragged ? colours.cardBlack : "transparent",
        border: `1px solid ${dragged ? "rgba(0,246,255,0.35)" : hovered ? "rgba(169,169,169,0.3)" : "transparent"}`,
        boxShadow: dragged ? "0 8px 26px rgba(0,0,0,0.6)" : "none", opacity: dragged || hovered ? 1 : 0,
        transition: "opacity 160ms, border-color 160ms", pointerEvents: "none" }} />
      <SectionHeader section={section} on={on} rack={rack} />
      <SectionActive.Provider value={on}>{children}</SectionActive.Provider>
    </div>
  );
}

function Arrow({ cx, cy, hidden }: { cx: number; cy: number; hidden: boolean }) {
  return (
    <svg width={25.8} height={20.8} viewBox="0 0 25.8 20.8" aria-hidden="true"
      style={{ position: "absolute", left: cx - 12.9, top: cy - 10.4, opacity: hidden ? 0 : 1, transition: "opacity 300ms", pointerEvents: "none" }}>
      <g fill="none" stroke={colours.lineGrey} strokeWidth={1} strokeLinecap="round" strokeLinejoin="round">
        <line x1={0.5} y1={10.4} x2={25.3} y2={10.4} />
        <polyline points="17.5,3 25.3,10.4 17.5,17.8" />
      </g>
    </svg>
  );
}

function ReverbDials() {
  const [modView, setModView] = useSyncedValue<number>("setModView", "modView", 0, "", [
    { eventId: "uiState", pick: (p) => { const v = (p as { modView?: unknown } | null)?.modView; return typeof v === "number" ? (v === 1 ? 1 : 0) : undefined; } },
  ]);
  const view = modView === 1 ? 1 : 0;
  const reverbOn = useParam("reverb_on").normalised >= 0.5;
  const type = Math.min(6, Math.max(0, Math.round(6 * useParam("reverb_type").normalised)));
  const dimension = useParam("dimension").scaled;
  const diffusion = useParam("diffusion").scaled;
  const modDepth = useParam("mod_depth").scaled;
  const help = useHoverHelp();
  const bound = useBoundId("expanse");
  const controls = { dimension, diffusion, modDepth };
  const modId = view === 1 ? "mod_rate" : "mod_depth";
  const modEntry = { label: "MOD", description: "MOD KNOB SHOWS RATE OR AMOUNT" };
  return (
    <>
      <SectionActive.Provider value={reverbOn && !controlInapplicable(modId, type)}>
        <Dial key={`${bound}-${modId}`} id={modId} cx={219} cy={170.9} label="MOD" control="mod"
          sideExtra={<TwoWordSelector top="AMT" bottom="RATE" selected={view} control="mod-view" x={219 + 30 + 7} cy={170.9}
            onSelect={(i) => setModView(i)} onHover={(over) => (over ? help.show(modEntry) : help.clear())} />} />
      </SectionActive.Provider>
      <SectionActive.Provider value={reverbOn && !controlInapplicable("dimension", type)}>
        <Dial key={`${bound}-dimension`} id="dimension" cx={341} cy={170.9} />
      </SectionActive.Provider>
      <Dial key={`${bound}-expanse`} id="expanse" size="hero" cx={280.4} cy={305.4}
        format={(v) => expanseText(type, v, controls, expanseCal())}
        parse={(t) => parseExpanse(t, type, controls, expanseCal())} />
    </>
  );
}

function ShimmerDials() {
  const ascend = useParam("ascend");
  const descend = useParam("descend");
  const link = useAscendDescendLink(ascend, descend);
  const shimmerOn = useParam("shimmer_on").normalised >= 0.5;
  const help = useHoverHelp();
  const bound = useBoundId("ascend");
  const lit = link.enabled && shimmerOn;
  const entry = { label: "LINK", description: "LINK ASCEND AND DESCEND" };
  return (
    <>
      <Dial key={`${bound}-shimmer`} id="shimmer" size="hero" cx={499.8} cy={195.5} />
      <Dial key={`${bound}-ascend`} id="ascend" cx={439} cy={330.9} {...link.first} />
      <Dial key={`${bound}-descend`} id="descend" cx={562} cy={330.9} {...link.second} />
      <button type="button" data-ov-control="ascend-descend-link" aria-pressed={link.enabled}
        aria-label={link.enabled ? "Unlink ASCEND and DESCEND" : "Link ASCEND and DESCEND"}
        onClick={() => link.setEnabled(!link.enabled)}
        onPointerEnter={() => help.show(entry)} onPointerLeave={() => help.clear()}
        style={{ position: "absolute", left: 500.5 - 9, top: 330.9 - 9, width: 18, height: 18, padding: 0, border: 0, background: "none",
          cursor: "pointer", display: "grid", placeItems: "center", color: lit ? colours.accent : colours.textGrey }}>
        <LinkIcon size={15} strokeWidth={1.75} active={lit} />
      </button>
    </>
  );
}

function CharacterDials() {
  const driveMode = useParam("drive_mode");
  const help = useHoverHelp();
  const bound = useBoundId("drive");
  const entry = { label: "DRIVE", description: helpFor("drive_mode") ?? "" };
  const tube = driveMode.normalised >= 0.5 ? 1 : 0;
  return (
    <>
      <Dial key={`${bound}-drive`} id="drive" cx={660} cy={170.9}
        sideExtra={<TwoWordSelector top="TAPE" bottom="TUBE" selected={tube} control="drive-mode" paramId={driveMode.resolvedId} x={660 + 30 + 7} cy={170.9}
          onSelect={(i) => { if (i !== tube) gestureSet(driveMode.state, i); }}
          onHover={(over) => (over ? help.show(entry) : help.clear())} />} />
      <Dial key={`${bound}-derez`} id="derez" cx={782} cy={170.9} />
      <Dial key={`${bound}-mirel`} id="mirel" size="hero" cx={721.7} cy={305.4} />
    </>
  );
}

function Gains() {
  const input = useParam("input_gain");
  const output = useParam("output_gain");
  const auto = useAutoGain(input, output);
  const help = useHoverHelp();
  const bound = useBoundId("input_gain");
  return (
    <>
      <Dial key={`${bound}-input_gain`} id="input_gain" cx={121} cy={248.9} bipolar tooltip="INPUT LEVEL" {...auto.first} />
      <Dial key={`${bound}-output_gain`} id="output_gain" cx={880} cy={249} bipolar tooltip="OUTPUT LEVEL" {...auto.second} />
      <div style={{ position: "absolute", left: 121.5, top: 203.9, transform: "translate(-50%, -50%)" }}>
        <TextButton label="AUTO" control="auto" active={auto.enabled} onClick={() => auto.setEnabled(!auto.enabled)}
          onHover={(over) => (over ? help.show({ label: "AUTO", description: "AUTOMATIC INPUT / OUTPUT LEVEL MATCHING" }) : help.clear())} />
      </div>
    </>
  );
}

const pick = (m: MeterRecord, k: "inL" | "inR" | "outL" | "outR", fallback: "inRms" | "outRms") =>
  typeof m[k] === "number" ? (m[k] as number) : m[fallback];
const meterBars = [
  { x: 27, read: (m: MeterRecord) => pick(m, "inL", "inRms") },
  { x: 42, read: (m: MeterRecord) => pick(m, "inR", "inRms") },
  { x: 946, read: (m: MeterRecord) => pick(m, "outL", "outRms") },
  { x: 961, read: (m: MeterRecord) => pick(m, "outR", "outRms") },
];

function CardBody() {
  return (
    <>
      <div style={{ position: "absolute", left: 18, top: 18, width: 964, height: 440, borderRadius: 50, background: colours.cardBlack }} />
      <GradientCanvas width={947} height={337} angleDeg={mainCardShade.angleDeg} stops={mainCardShade.stops} base={cardBase}
        style={{ position: "absolute", left: 27, top: 72 }} />
      <div style={{ position: "absolute", left: 26, top: 26, width: 948, height: 424, borderRadius: 42, border: `1px solid ${colours.lineGrey}`, boxSizing: "border-box", pointerEvents: "none" }} />
      {[72, 409].map((y) => <div key={y} style={{ position: "absolute", left: 26, top: y, width: 948, height: 1, background: colours.lineGrey }} />)}
      {[27, 947].map((x) => <div key={x} style={{ position: "absolute", left: x, top: 73, width: 26, height: 336, background: colours.cardBlack }} />)}
      <MeterBars bars={meterBars} top={73} height={336} width={12} trackBase={cardBase} />
    </>
  );
}

function positionText(surround: boolean, immersive: boolean, name: string | undefined): string {
  if (!surround) return "POSITION";
  return `${immersive ? "IMMERSIVE" : "SURROUND"} - ${name ?? "FRONT"}`;
}

/** The whole upper card. */
export function MainCard({ panel, onTogglePanel, onOpenAbout }: MainCardProps) {
  const rack = useRack();
  const help = useHoverHelp();
  const surround = useSurround();
  const group = surround.groups.find((g) => g.id === surround.selected);
  const anyActive = rack.draggingKey !== undefined || rack.hoverKey !== undefined;
  const { setHoverKey, hoverKey, draggingKey } = rack;

  useEffect(() => {
    if (!hoverKey || draggingKey) return;
    const clear = () => setHoverKey(undefined);
    const onMove = (e: PointerEvent) => {
      const over = (e.target as Element | null)?.closest?.("[data-section-header]")?.getAttribute("data-section-header");
      if (over !== hoverKey) clear();
    };
    const onOut = (e: PointerEvent) => { if (!e.relatedTarget) clear(); };
    window.addEventListener("pointermove", onMove);
    document.addEventListener("pointerout", onOut);
    window.addEventListener("blur", clear);
    document.addEventListener("visibilitychange", clear);
    return () => {
      window.removeEventListener("pointermove", onMove);
      document.removeEventListener("pointerout", onOut);
      window.removeEventListener("blur", clear);
      document.removeEventListener("visibilitychange", clear);
    };
  }, [hoverKey, draggingKey, setHoverKey]);

  const surroundHelp = surround.surround
    ? { label: surround.immersive ? "IMMERSIVE" : "SURROUND", description: "VIEW, LINK, MUTE AND SOLO THE SPEAKER GROUPS. MOVE THE FX OR THE SOURCE" }
    : { label: "POSITION", description: "MOVE THE FX OR THE SOURCE LEFT / RIGHT" };

  return (
    <div data-ov-control="main-card" style={{ position: "absolute", left: 0, top: 0, width: 0, height: 0 }}>
      <CardBody />
      <Header onOpenAbout={onOpenAbout} />
      <Arrow cx={391.8} cy={258.4} hidden={anyActive} />
      <Arrow cx={609.7} cy={258.4} hidden={anyActive} />
      <SectionLayer section="reverb" rack={rack}><ReverbDials /></SectionLayer>
      <SectionLayer section="shimmer" rack={rack}><ShimmerDials /></SectionLayer>
      <SectionLayer section="character" rack={rack}><CharacterDials /></SectionLayer>
      <Gains />
      <TypeSelector />
      <div style={{ position: "absolute", left: 850, top: 428.5, transform: "translate(-100%, -50%)" }}>
        <TextButton control="surround" active={panel === "surround"} label={positionText(surround.surround, surround.immersive, group?.name)}
          onClick={() => onTogglePanel("surround")} onHover={(over) => (over ? help.show(surroundHelp) : help.clear())} />
      </div>
      <MixSlider key={useBoundId("mix")} />
      <div style={{ position: "absolute", left: 934, top: 428.5, transform: "translate(-100%, -50%)" }}>
        <TextButton control="advanced" label="ADVANCED" active={panel === "advanced"} onClick={() => onTogglePanel("advanced")}
          onHover={(over) => (over ? help.show({ label: "ADVANCED", description: "TONE, REVERB AND CHARACTER DETAIL" }) : help.clear())} />
      </div>
    </div>
  );
}

/** The hover-help description line under the main card. */
export function HelpLine() {
  const { entry } = useHoverHelp();
  return (
    <div data-ov-control="help-line" style={{ ...textStyle, position: "absolute", left: 66, top: 473, transform: "translateY(-50%)", color: colours.ivory, pointerEvents: "none" }}>
      {entry?.description ?? ""}
    </div>
  );
}

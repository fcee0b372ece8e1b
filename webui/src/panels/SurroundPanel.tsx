// The position panel: a stereo diagram and left/right pad for mono and stereo outputs; for
// surround outputs the groups with VIEW and LINK, per-speaker meters with mute and solo,
// the speaker diagram and the FX / SOURCE pad.
import { useMemo } from "react";
import { useStore, useSurround, type PairId, type SpeakerGroup } from "../bridge";
import { LowerCard, MeterBars, colours, smallStyle, textStyle, titleStyle, useHoverHelp, CentredLabel } from "../kit";
import { PanPad } from "./PanPad";
import { SpeakerDiagram } from "./SpeakerDiagram";
import { isAudible, monitorStore, toggleMute, toggleSolo } from "./monitor";
import { METER_WIDTH, channelLevel, diagramCentreX, groupRowY, meterRow, padMode } from "./surroundModel";

const TITLE_Y = 523.6;
const PAD_Y = 659;
const VIEW_LEFT = 95;
const LINK_X = 205;
const METER_TOP = 575;
const METER_HEIGHT = 135;
const MS_TOP = 717;

function Title({ text }: { text: string }) {
  return <CentredLabel cx={500} cy={TITLE_Y} style={{ ...titleStyle, color: colours.ivory }}>{text}</CentredLabel>;
}

function StereoPanel({ channels }: { channels: number }) {
  return (
    <LowerCard control="surround-panel">
      <Title text={channels === 1 ? "MONO" : "STEREO"} />
      <SpeakerDiagram layout={{ name: "2.0", speakers: [] }} cx={500} cy={PAD_Y} />
      <PanPad cx={500} cy={PAD_Y} locked />
    </LowerCard>
  );
}

function GroupRows({ groups }: { groups: SpeakerGroup[] }) {
  const { selected, select, isLinked, setLinked } = useSurround();
  const help = useHoverHelp();
  const g = groups.length;
  const top = groupRowY(0, g);
  return (
    <>
      <div style={{ ...textStyle, position: "absolute", left: VIEW_LEFT, top: top - 27, transform: "translateY(-50%)", color: colours.textGrey, letterSpacing: "0.05em" }}>VIEW</div>
      <CentredLabel cx={LINK_X} cy={top - 27} style={{ letterSpacing: "0.05em" }}>LINK</CentredLabel>
      {groups.map((group, i) => {
        const y = groupRowY(i, g);
        const linked = isLinked(group.id);
        const linkEntry = linked
          ? { label: "LINK", description: `UNLINK ${group.name} - IT KEEPS ITS SOUND` }
          : { label: "LINK", description: `LINK ${group.name} TO THE LINKED GROUPS` };
        return (
          <div key={group.id}>
            <button type="button" data-ov-control={`view-${group.id}`} aria-pressed={selected === group.id}
              onClick={() => select(group.id as PairId)}
              onPointerEnter={() => help.show({ label: group.name, description: `SHOW ${group.name} ON THE MAIN CARD` })}
              onPointerLeave={() => help.clear()}
              style={{ ...textStyle, position: "absolute", left: VIEW_LEFT, top: y, transform: "translateY(-50%)", background: "none", border: 0,
                padding: 0, cursor: "pointer", letterSpacing: "0.05em", color: selected === group.id ? colours.accent : colours.textGrey }}>
              {group.name}
            </button>
            <button type="button" data-ov-control={`link-${group.id}`} data-linked={linked ? "1" : "0"}
              aria-label={`${linked ? "Unlink" : "Link"} ${group.name}`} aria-pressed={linked}
              onClick={() => setLinked(group.id as PairId, !linked)}
              onPointerEnter={() => help.show(linkEntry)} onPointerLeave={() => help.clear()}
              style={{ position: "absolute", left: LINK_X - 9, top: y - 9, width: 18, height: 18, padding: 0, border: 0, background: "none", cursor: "pointer" }}>
              <svg width={18} height={18} viewBox="0 0 18 18" style={{ display: "block", overflow: "visible" }}>
                <circle cx={9} cy={9} r={4.5} fill="none" stroke={colours.lineGrey} strokeWidth={1} />
                {linked && <circle cx={9} cy={9} r={5} fill={colours.accent} style={{ filter: "drop-shadow(0 0 1px rgba(0,246,255,0.55))" }} />}
              </svg>
            </button>
          </div>
        );
      })}
    </>
  );
}

export function SurroundPanel() {
  const { layout, surround, immersive, groups } = useSurround();
  const monitor = useStore(monitorStore);
  const help = useHoverHelp();
  const row = useMemo(() => meterRow(groups), [groups]);
  const bars = useMemo(
    () => row.bars.map((b) => ({ x: b.x - METER_WIDTH / 2, read: (m: { ch?: unknown }) => channelLevel(m, b.speaker.index) })),
    [row],
  );
  if (!surround) return <StereoPanel channels={layout.channels} />;

  const abbrs = layout.speakers.map((s) => s.abbr);
  const centreX = diagramCentreX(row.right);
  const mode = padMode(layout.speakers);

  return (
    <LowerCard control="surround-panel">
      <Title text={`${layout.name.toUpperCase()} ${immersive ? "IMMERSIVE" : "SURROUND"}`} />
      <GroupRows groups={groups} />

      {row.labels.map((l) => (
        <CentredLabel key={l.groupId} cx={l.x} cy={564} style={smallStyle}>{l.text}</CentredLabel>
      ))}
      <MeterBars key={layout.name + row.bars.length} bars={bars} top={METER_TOP} height={METER_HEIGHT} width={METER_WIDTH} />
      {row.bars.map((b) => {
        const s = b.speaker;
        const muted = !isAudible(monitor, s.abbr, abbrs);
        const soloed = monitor.solo.includes(s.abbr);
        const button = (kind: "mute" | "solo") => {
          const word = kind === "mute" ? "MUTE" : "SOLO";
          return (
            <button type="button" data-ov-control={`${kind}-${s.abbr}`} aria-label={`${kind === "mute" ? "Mute" : "Solo"} ${s.name}`}
              aria-pressed={kind === "mute" ? monitor.mute.includes(s.abbr) : soloed}
              onClick={() => (kind === "mute" ? toggleMute(s.abbr) : toggleSolo(s.abbr))}
              onPointerEnter={() => help.show({ label: word, description: `${word} ${s.name.toUpperCase()}` })}
              onPointerLeave={() => help.clear()}
              style={{ ...smallStyle, display: "block", width: 16, height: 12, lineHeight: "12px", padding: 0, border: 0, background: "none",
                cursor: "pointer", textAlign: "center",
                color: kind === "mute" ? (muted ? colours.rose : colours.textGrey) : soloed ? colours.accent : colours.textGrey }}>
              {kind === "mute" ? "M" : "S"}
            </button>
          );
        };
        return (
          <div key={s.abbr} data-speaker={s.abbr} style={{ position: "absolute", left: b.x - 8, top: MS_TOP, width: 16 }}>
            {button("mute")}
            {button("solo")}
          </div>
        );
      })}

      <SpeakerDiagram layout={layout} cx={centreX} cy={PAD_Y} />
      <PanPad key={mode} cx={centreX} cy={PAD_Y} locked={mode === "line"} />
    </LowerCard>
  );
}

import { emit, hostPresent } from "../bridge";
import { colours } from "../kit";
import logoUrl from "../assets/ov-lockup-ivory.svg";
import { makerHomeText, makerHomeUrl, makerSupportText, makerSupportUrl } from "./links";
import { ModalFrame } from "./ModalFrame";

const bodyText = { textTransform: "uppercase", letterSpacing: "0.18em", color: "rgba(255,255,255,0.7)", fontSize: 12, fontWeight: 300 } as const;
const linkText = { ...bodyText, color: "#00F6FF", background: "none", border: 0, padding: 0, cursor: "pointer", transition: "color 150ms" } as const;

function openLink(url: string) {
  if (hostPresent) emit("openExternalUrl", { url });
  else window.open(url, "_blank", "noopener,noreferrer");
}

/** The About panel: the maker's logo and two links. */
export function AboutPanel({ designHeight, onClose }: { designHeight: number; onClose(): void }) {
  return (
    <ModalFrame designHeight={designHeight} dismissible onClose={onClose} ariaLabel="About Orlavane">
      <img src={logoUrl} alt="Orlavane" height={34} style={{ height: 34, width: "auto" }} draggable={false} />
      <div style={{ ...bodyText, color: colours.textGrey, marginTop: 32, textAlign: "center" }}>Enjoying NIMBREL? Discover more at</div>
      <button type="button" data-ov-control="about-home" style={{ ...linkText, marginTop: 6 }} onClick={() => openLink(makerHomeUrl)}>{makerHomeText}</button>
      <div style={{ ...bodyText, color: colours.textGrey, marginTop: 24, textAlign: "center" }}>Need help? See our FAQ and support page:</div>
      <button type="button" data-ov-control="about-support" style={{ ...linkText, marginTop: 6 }} onClick={() => openLink(makerSupportUrl)}>{makerSupportText}</button>
    </ModalFrame>
  );
}

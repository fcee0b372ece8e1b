import { LowerCard } from "../kit";

/** The surround panel (placeholder until it is built). */
export function SurroundPanel() {
  return <LowerCard control="surround-panel" />;
}

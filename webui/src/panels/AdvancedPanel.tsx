import { LowerCard } from "../kit";

/** The advanced panel (placeholder until it is built). */
export function AdvancedPanel() {
  return <LowerCard control="advanced-panel" />;
}

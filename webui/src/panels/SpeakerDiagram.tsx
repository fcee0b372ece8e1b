import { useMemo } from "react";
import type { SurroundLayout } from "../bridge";
import { diagramKey, speakerDiagramUrl } from "./speakerDiagram";

export const DIAGRAM_SIZE = 220;

/** The layout's speaker picture, 220 x 220 centred on (cx, cy); nothing when it has none. */
export function SpeakerDiagram({ layout, cx, cy }: { layout: Pick<SurroundLayout, "name" | "speakers">; cx: number; cy: number }) {
  const key = diagramKey(layout.name);
  const lfe = layout.speakers.some((s) => s.lfe);
  const url = useMemo(() => (key ? speakerDiagramUrl(key, { lfe }) : undefined), [key, lfe]);
  if (!key || !url) return null;
  return (
    <img src={url} alt="" draggable={false} data-speaker-diagram={key}
      style={{ position: "absolute", left: cx - DIAGRAM_SIZE / 2, top: cy - DIAGRAM_SIZE / 2, width: DIAGRAM_SIZE, height: DIAGRAM_SIZE,
        pointerEvents: "none", maxWidth: "none" }} />
  );
}

// The background behind both cards: the static picture and, blended over it, the nebula.
import { createContext, useContext, useEffect, useRef } from "react";
import { meterStore, relay } from "../bridge";
import { defaultTuning, type NebulaTuning } from "./nebulaMath";
import { startNebula } from "./nebulaLoop";
import pictureUrl from "./backgroundPicture.svg";

/** The background's one fixed tuning set. */
export const BackgroundTuningContext = createContext<NebulaTuning>(defaultTuning);
export const useBackgroundTuning = (): NebulaTuning => useContext(BackgroundTuningContext);

/** The WebGL2 dye simulation; draws nothing (and the picture shows alone) without WebGL2. */
export function NebulaBackground({ layer = false }: { layer?: boolean }) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const tuning = useBackgroundTuning();

  useEffect(() => {
    const element = canvas.current;
    if (!element) return undefined;
    const derez = relay("derez");
    const handle = startNebula(element, {
      meters: () => meterStore.get(),
      derez: () => derez.getNormalisedValue(),
    }, tuning);
    return () => handle.stop();
  }, [tuning]);

  return (
    <canvas ref={canvas} data-ov-background="nebula" aria-hidden="true"
      style={{ position: layer ? "absolute" : "relative", left: 0, top: 0, width: "100%", height: "100%", display: "block",
        pointerEvents: "none" }} />
  );
}

/** The picture with the nebula over it in overlay blend mode, filling the 1000 x 800 layer. */
export function BackgroundVisuals() {
  return (
    <div style={{ position: "absolute", left: 0, top: 0, width: 1000, height: 800, pointerEvents: "none", overflow: "hidden" }}>
      <img src={pictureUrl} alt="" draggable={false} data-ov-background="picture"
        style={{ position: "absolute", left: 0, top: 0, width: 1000, height: 800, objectFit: "cover", objectPosition: "left top", maxWidth: "none" }} />
      <div style={{ position: "absolute", inset: 0, mixBlendMode: "overlay" }}>
        <NebulaBackground layer />
      </div>
    </div>
  );
}

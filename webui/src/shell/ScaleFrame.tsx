import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { ZoomContext, ZoomCorrectionContext } from "../kit";

const webKitOnly = typeof navigator !== "undefined" && /AppleWebKit/.test(navigator.userAgent) && !/Chrome|Chromium/.test(navigator.userAgent);

/** Window width / 1000, following resizes; and the resizing flag (180 ms after the width settles). */
function useWindowZoom(): [number, boolean] {
  const [zoom, setZoom] = useState(() => window.innerWidth / 1000);
  const [resizing, setResizing] = useState(false);
  useEffect(() => {
    let timer = 0;
    let width = window.innerWidth;
    const onResize = () => {
      setZoom(window.innerWidth / 1000);
      if (window.innerWidth !== width) {
        width = window.innerWidth;
        setResizing(true);
        window.clearTimeout(timer);
        timer = window.setTimeout(() => setResizing(false), 180);
      }
    };
    window.addEventListener("resize", onResize);
    return () => {
      window.removeEventListener("resize", onResize);
      window.clearTimeout(timer);
    };
  }, []);
  return [zoom, resizing];
}

/** Props of the frame that fits the 1000-pixel design to the window width. */
export interface ScaleFrameProps {
  designHeight: number;
  background: ReactNode;
  children: ReactNode;
}

/** Lays out background and content at 1000 x design height and scales both by the zoom. */
export function ScaleFrame({ designHeight, background, children }: ScaleFrameProps) {
  const [zoom, resizing] = useWindowZoom();
  const useTransform = resizing || (webKitOnly && zoom < 1);
  const [correction, setCorrection] = useState(1);
  const content = useRef<HTMLDivElement>(null);

  useLayoutEffect(() => {
    const w = content.current?.getBoundingClientRect().width ?? 0;
    if (w > 0) {
      const k = (1000 * zoom) / w;
      setCorrection(Math.abs(k - 1) <= 0.001 ? 1 : k);
    }
  }, [zoom, resizing, useTransform, designHeight]);

  const layer = (height: number): React.CSSProperties => ({
    position: "fixed", left: 0, top: 0, width: 1000, height,
    ...(useTransform ? { transform: `scale(${zoom})`, transformOrigin: "0 0" } : { zoom }),
  });

  return (
    <ZoomContext.Provider value={zoom}>
      <ZoomCorrectionContext.Provider value={correction}>
        <div data-scale-mode={useTransform ? "transform" : "zoom"} style={{ ...layer(800), overflow: "hidden", pointerEvents: "none" }}>{background}</div>
        <div ref={content} data-ov-frame="content" data-zoom-correction={correction} style={layer(designHeight)}>{children}</div>
      </ZoomCorrectionContext.Provider>
    </ZoomContext.Provider>
  );
}

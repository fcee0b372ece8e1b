import { createContext, useCallback, useContext, useMemo, useRef, useState, type ReactNode } from "react";

/** The page's scale factor: window width / 1000. */
export const ZoomContext = createContext(1);
/** Factor that turns the browser's reported element rectangles into client coordinates under the scaling. */
export const ZoomCorrectionContext = createContext(1);
export const useZoom = (): number => useContext(ZoomContext);
export const useZoomCorrection = (): number => useContext(ZoomCorrectionContext);

/** False inside a switched-off section or for a control that does not apply to the reverb type. */
export const SectionActive = createContext(true);
export const useSectionActive = (): boolean => useContext(SectionActive);

/** One hover-help entry: label and description. */
export interface HelpEntry {
  label: string;
  description: string;
}

/** The hover-help line's shared state. */
export interface HoverHelp {
  entry: HelpEntry | undefined;
  /** Shows an entry. */
  show(entry: HelpEntry): void;
  /** Clears the entry; with an argument, only while that entry is still shown. */
  clear(only?: HelpEntry): void;
}

export const HoverHelpContext = createContext<HoverHelp>({ entry: undefined, show: () => {}, clear: () => {} });
export const useHoverHelp = (): HoverHelp => useContext(HoverHelpContext);

/** Provides the hover-help entry to the controls and the help line. */
export function HoverHelpProvider({ children }: { children: ReactNode }) {
  const [entry, setEntry] = useState<HelpEntry | undefined>(undefined);
  const current = useRef<HelpEntry | undefined>(undefined);
  const show = useCallback((e: HelpEntry) => {
    current.current = e;
    setEntry(e);
  }, []);
  const clear = useCallback((only?: HelpEntry) => {
    if (only !== undefined && current.current !== only) return;
    current.current = undefined;
    setEntry(undefined);
  }, []);
  const value = useMemo(() => ({ entry, show, clear }), [entry, show, clear]);
  return <HoverHelpContext.Provider value={value}>{children}</HoverHelpContext.Provider>;
}

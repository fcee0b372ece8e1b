import { useEffect, type ReactNode } from "react";

/** Props of the modal frame over the whole page. */
export interface ModalFrameProps {
  designHeight: number;
  dismissible: boolean;
  onClose(): void;
  ariaLabel: string;
  children: ReactNode;
}

/** A dimmed layer over the page with a centred dialog box; click outside or Escape closes it when dismissible. */
export function ModalFrame({ designHeight, dismissible, onClose, ariaLabel, children }: ModalFrameProps) {
  useEffect(() => {
    if (!dismissible) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.stopImmediatePropagation();
      e.preventDefault();
      onClose();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [dismissible, onClose]);

  return (
    <div data-ov-control="modal" onPointerDown={(e) => { if (dismissible && e.target === e.currentTarget) onClose(); }}
      style={{ position: "absolute", left: 0, top: 0, width: 1000, height: designHeight, background: "rgba(11, 10, 11, 0.9)",
        display: "flex", alignItems: "center", justifyContent: "center", zIndex: 50 }}>
      <div role="dialog" aria-modal="true" aria-label={ariaLabel}
        style={{ borderRadius: 22, padding: "40px 64px", width: 620, minHeight: 620 * 0.431, boxSizing: "border-box", background: "#0B0A0B",
          border: "1px solid rgba(255, 255, 255, 0.1)", boxShadow: "0 18px 50px rgba(0, 0, 0, 0.55)", display: "flex", flexDirection: "column", alignItems: "center" }}>
        {children}
      </div>
    </div>
  );
}

// Boot: page log sources, zoom and menu guards, keyboard ownership, then the root in strict mode.
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import {
  anyPopupOpen, ControlParameterIndexUpdater, emit, fillPresetValues, hostPresent, pageLog, setPopupHooks,
} from "./bridge";
import { App } from "./shell/App";
import "./styles.css";

const render = (v: unknown): string => {
  if (v instanceof Error) return v.stack ?? v.message;
  if (typeof v === "string") return v;
  try { return JSON.stringify(v); } catch { return String(v); }
};

// 1. Page log sources.
window.addEventListener("error", (e) => {
  const file = (e.filename ?? "").split("/").pop() ?? "";
  pageLog(`error: ${e.message} (${file}:${e.lineno}:${e.colno})`);
});
window.addEventListener("unhandledrejection", (e) => {
  const r = e.reason as unknown;
  const text = r instanceof Error ? r.stack ?? r.message : String(r);
  pageLog(`unhandled promise: ${text}`);
});
const consoleError = console.error.bind(console);
console.error = (...args: unknown[]) => {
  consoleError(...args);
  pageLog(`console.error: ${args.map(render).join(" ")}`);
};
emit("ovDiagLog", { text: "loaded" });
console.info("[NIMBREL] boot", { mode: "production", dev: false, userAgent: navigator.userAgent });

// 2. No context menu, no page zoom.
window.addEventListener("contextmenu", (e) => e.preventDefault());
window.addEventListener("wheel", (e) => { if (e.ctrlKey) e.preventDefault(); }, { passive: false });
window.addEventListener("keydown", (e) => {
  if ((e.ctrlKey || e.metaKey) && ["+", "-", "=", "0"].includes(e.key)) e.preventDefault();
});

// 3. Keyboard ownership.
const textTypes = new Set(["text", "search", "email", "tel", "url", "password", "number"]);
function textEntryFocused(): boolean {
  const el = document.activeElement as HTMLElement | null;
  if (!el) return false;
  if (el instanceof HTMLTextAreaElement || el instanceof HTMLSelectElement || el.isContentEditable) return true;
  if (el instanceof HTMLInputElement) return textTypes.has((el.getAttribute("type") ?? "text").toLowerCase());
  return false;
}
let wantsKeys = false;
function updateWantsKeys(): void {
  const on = anyPopupOpen() || textEntryFocused();
  if (on !== wantsKeys) {
    wantsKeys = on;
    emit("webViewWantsKeys", { on });
  }
}
emit("webViewWantsKeys", { on: false });

// 4. Handing the keyboard back to the host.
let pointerDown = false;
function maybeRelease(): void {
  if (!pointerDown && !anyPopupOpen() && !textEntryFocused()) emit("releaseKeyboardToHost", {});
}
setPopupHooks(updateWantsKeys, maybeRelease);
window.addEventListener("pointerdown", () => { pointerDown = true; }, true);
const released = () => {
  pointerDown = false;
  window.setTimeout(maybeRelease, 60);
};
window.addEventListener("pointerup", released, true);
window.addEventListener("pointercancel", () => { pointerDown = false; }, true);
window.addEventListener("focusin", updateWantsKeys, true);
window.addEventListener("focusout", () => window.setTimeout(() => { updateWantsKeys(); maybeRelease(); }, 0), true);
window.setTimeout(maybeRelease, 0);

// 5. Space never activates a focused button.
window.addEventListener("keydown", (e) => {
  if ((e.key === " " || e.key === "Spacebar") && !textEntryFocused()) {
    const el = document.activeElement as HTMLElement | null;
    if (el && el !== document.body) el.blur();
    e.preventDefault();
  }
}, true);

// 6. The host learns which parameter is under the mouse.
if (hostPresent) {
  const updater = new ControlParameterIndexUpdater("controlparameterindex");
  window.addEventListener("mousemove", (e) => updater.handleMouseMove(e));
}

// 7. Preset values.
fillPresetValues();

// 8. The host's arm click: Control and Command held.
window.addEventListener("pointerdown", (e) => {
  if (!(e.ctrlKey && e.metaKey)) return;
  const el = (e.target as Element | null)?.closest?.("[controlparameterindex]");
  const index = el ? Number.parseInt(el.getAttribute("controlparameterindex") ?? "", 10) : -1;
  emit("proToolsArmClick", { x: e.clientX, y: e.clientY, index: Number.isFinite(index) ? index : -1 });
}, true);

// 9. The root.
createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);

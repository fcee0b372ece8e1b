// Pointer rules shared by every control.
const isMac = typeof navigator !== "undefined" && /Mac/.test(navigator.platform || navigator.userAgent);

/** True for a press that controls must ignore: not the primary button, a Mac secondary click, or the host's arm click. */
export function ignoredPress(e: { button: number; ctrlKey: boolean; metaKey: boolean }): boolean {
  if (e.button !== 0) return true;
  if (e.ctrlKey && e.metaKey) return true;
  if (isMac && e.ctrlKey && !e.metaKey) return true;
  return false;
}

/** Calls end when the page becomes hidden; returns the remover. */
export function onPageHidden(end: () => void): () => void {
  const vis = () => {
    if (document.visibilityState === "hidden") end();
  };
  document.addEventListener("visibilitychange", vis);
  return () => document.removeEventListener("visibilitychange", vis);
}

/** Calls end when the window loses focus or the page becomes hidden; returns the remover. */
export function onFocusLoss(end: () => void): () => void {
  const offHidden = onPageHidden(end);
  window.addEventListener("blur", end);
  return () => {
    window.removeEventListener("blur", end);
    offHidden();
  };
}

let grabbing = 0;
/** Shows the grabbing cursor everywhere until the returned function is called. */
export function grabCursor(): () => void {
  grabbing += 1;
  document.documentElement.classList.add("ov-grabbing");
  let done = false;
  return () => {
    if (done) return;
    done = true;
    grabbing = Math.max(0, grabbing - 1);
    if (grabbing === 0) document.documentElement.classList.remove("ov-grabbing");
  };
}

/** Captures the pointer on el; a pointer the browser does not know (a synthetic event) is left uncaptured. */
export function capturePointer(el: Element, pointerId: number): void {
  try {
    el.setPointerCapture(pointerId);
  } catch {
    // not an active pointer
  }
}

/**
 * Where a step key moves a 0..1 control whose read-out shows whole hundredths (MIX): one
 * hundredth per arrow, a tenth per PageUp / PageDown or Shift-arrow (as range inputs step), the
 * ends for Home and End. Steps count from the hundredth the read-out shows, so every press
 * changes it until an end is reached. Undefined for any other key.
 */
export function keyStepTarget(n: number, key: string, shift: boolean): number | undefined {
  const shown = Math.floor(Math.min(1, Math.max(0, n)) * 100 + 0.0001);
  const small = shift ? 10 : 1;
  let to: number;
  switch (key) {
    case "ArrowRight": case "ArrowUp": to = shown + small; break;
    case "ArrowLeft": case "ArrowDown": to = shown - small; break;
    case "PageUp": to = shown + 10; break;
    case "PageDown": to = shown - 10; break;
    case "Home": return 0;
    case "End": return 1;
    default: return undefined;
  }
  return Math.min(100, Math.max(0, to)) / 100;
}

type KeyStepped = { normalised: number; setNormalised(n: number): void; dragStart(): void; dragEnd(): void };

/**
 * One step-key press on a control: a whole gesture of its own (drag start, value, drag end), so
 * a host writing touch automation stops with the key; inside a running pointer gesture only the
 * value. Returns true when the key is a step key (the caller keeps it from the widget's own
 * handling), also when the control is already at that end and nothing is sent.
 */
export function stepByKey(handle: KeyStepped, key: string, shift: boolean, inGesture: boolean): boolean {
  const to = keyStepTarget(handle.normalised, key, shift);
  if (to === undefined) return false;
  if (to === handle.normalised) return true;
  if (!inGesture) handle.dragStart();
  handle.setNormalised(to);
  if (!inGesture) handle.dragEnd();
  return true;
}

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

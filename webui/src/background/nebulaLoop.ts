// The display-frame loop of the nebula background: throttled to about 30 frames per
// second, stopped while the page is hidden, restarted with a first-frame step when shown.
import { NebulaRenderer } from "./NebulaRenderer";
import { NebulaState, canvasGeometry, frameScale, skipFrame, type NebulaMeters, type NebulaTuning } from "./nebulaMath";

export interface NebulaSources {
  meters: () => NebulaMeters;
  /** The derez relay's normalised value. */
  derez: () => number;
}

export interface NebulaHandle {
  /** False when WebGL2 or the set-up failed; the static picture is then the whole background. */
  readonly running: boolean;
  stop(): void;
}

const FIRST_FRAME_MS = 1000 / 60;

export function startNebula(canvas: HTMLCanvasElement, sources: NebulaSources, tuning: NebulaTuning): NebulaHandle {
  const renderer = NebulaRenderer.create(canvas);
  if (!renderer) {
    canvas.dataset.nebula = "off";
    return { running: false, stop() {} };
  }
  canvas.dataset.nebula = "on";

  const state = new NebulaState(tuning);
  const startTime = performance.now();
  let lastFrame = 0;
  let frames = 0;
  let cellSize = 2;
  let sizeChanged = true;
  let request = 0;
  let stopped = false;

  const resize = () => {
    const rect = canvas.getBoundingClientRect();
    const width = canvas.clientWidth || rect.width;
    const height = canvas.clientHeight || rect.height;
    const g = canvasGeometry(width, height, window.devicePixelRatio, tuning.dprCap);
    if (canvas.width !== g.width) canvas.width = g.width;
    if (canvas.height !== g.height) canvas.height = g.height;
    cellSize = g.cell;
  };

  const frame = (now: number) => {
    request = 0;
    if (stopped || document.visibilityState === "hidden") return;
    request = requestAnimationFrame(frame);
    const dt = lastFrame === 0 ? FIRST_FRAME_MS : now - lastFrame;
    if (lastFrame !== 0 && skipFrame(dt, tuning.bgFpsThrottle)) return;
    lastFrame = now;
    const s = frameScale(dt);
    if (sizeChanged) {
      sizeChanged = false;
      resize();
    }
    state.step(sources.meters(), sources.derez(), s);
    renderer.draw(state, tuning, (now - startTime) / 1000, s, cellSize);
    // The count of drawn frames, read by the browser test to see the loop stop and restart.
    canvas.dataset.frames = String(++frames);
  };

  const start = () => {
    if (stopped || request !== 0 || document.visibilityState === "hidden") return;
    lastFrame = 0;
    request = requestAnimationFrame(frame);
  };

  const onVisibility = () => {
    if (document.visibilityState === "hidden") {
      if (request !== 0) cancelAnimationFrame(request);
      request = 0;
      canvas.dataset.loop = "stopped";
    } else {
      sizeChanged = true;
      canvas.dataset.loop = "running";
      start();
    }
  };
  const onResize = () => {
    sizeChanged = true;
  };

  document.addEventListener("visibilitychange", onVisibility);
  window.addEventListener("resize", onResize);
  canvas.dataset.loop = document.visibilityState === "hidden" ? "stopped" : "running";
  start();

  return {
    running: true,
    stop() {
      stopped = true;
      if (request !== 0) cancelAnimationFrame(request);
      request = 0;
      document.removeEventListener("visibilitychange", onVisibility);
      window.removeEventListener("resize", onResize);
      renderer.dispose();
      canvas.dataset.loop = "stopped";
    },
  };
}

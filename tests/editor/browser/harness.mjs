// Shared by the page's browser tests: nimbrel-pagehost with a command channel, headless Chromium,
// a recorder of the events the page sends, and a small test reporter.
import { spawn } from "node:child_process";
import { createInterface } from "node:readline";
import { mkdtempSync, mkdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";

export const binaryDir = process.env.NIMBREL_BINARY_DIR ?? new URL("../../../build", import.meta.url).pathname;
const browserPath = process.env.CHROMIUM ?? "/usr/bin/chromium";

/** Starts nimbrel-pagehost (with its own temporary HOME unless one is given) and waits for its address. */
export async function startHost({ args = ["--audio", "--seconds", "240"], home } = {}) {
  const homeDir = home ?? mkdtempSync(join(tmpdir(), "nimbrel-page-"));
  mkdirSync(join(homeDir, "Documents"), { recursive: true });
  const child = spawn(`${binaryDir}/bin/nimbrel-pagehost`, args, {
    stdio: ["pipe", "pipe", "inherit"],
    // An X display that does not exist: the host needs none, and must not share another program's.
    env: { ...process.env, HOME: homeDir, DISPLAY: process.env.NIMBREL_PAGEHOST_DISPLAY ?? ":254" },
  });
  const lines = [];
  const waiters = [];
  createInterface({ input: child.stdout }).on("line", (line) => {
    lines.push(line);
    for (const w of [...waiters]) if (w.test(line)) { waiters.splice(waiters.indexOf(w), 1); w.resolve(line); }
  });
  const waitFor = (pattern, ms = 5000) =>
    new Promise((resolve, reject) => {
      const found = lines.find((l) => pattern.test(l));
      if (found !== undefined) return resolve(found);
      const w = { test: (l) => pattern.test(l), resolve };
      waiters.push(w);
      setTimeout(() => reject(new Error(`timed out waiting for ${pattern}; got:\n${lines.slice(-20).join("\n")}`)), ms);
    });
  const ask = async (command, pattern) => {
    const before = lines.length;
    child.stdin.write(command + "\n");
    for (let i = 0; i < 200; ++i) {
      const hit = lines.slice(before).find((l) => pattern.test(l));
      if (hit !== undefined) return hit;
      await new Promise((r) => setTimeout(r, 25));
    }
    throw new Error(`no answer to ${command}`);
  };
  /** The raw value of one parameter in the processor. */
  const get = async (id) => Number((await ask(`get ${id}`, new RegExp(`^${id} `))).split(" ")[1]);
  /** The processor's interface state as numbers. */
  const ui = async () => Object.fromEntries((await ask("ui", /^ui /)).split(" ").slice(1).map((kv) => kv.split("=")).map(([k, v]) => [k, Number(v)]));
  const address = await waitFor(/^http:\/\/127\.0\.0\.1:\d+\/[0-9a-f]{32}\/$/);
  // Waits for the host to exit (it writes its closing log line) before removing its temporary HOME.
  const stop = async () => {
    const exited = child.exitCode !== null ? Promise.resolve() : new Promise((r) => { child.once("exit", r); setTimeout(r, 5000); });
    child.stdin.end();
    child.kill("SIGTERM");
    await exited;
    if (home === undefined) rmSync(homeDir, { recursive: true, force: true });
  };
  return { child, lines, waitFor, ask, get, ui, address, home: homeDir, stop };
}

/**
 * Headless Chromium with no network of its own. WebGL stays off unless asked for: the
 * software-rendered background would take most of every test's time, and it has a test of its own.
 */
export function launchBrowser({ webgl = false } = {}) {
  // Headless Chromium needs no X server; the display the tests point at does not exist and
  // would only cost Chromium its WebGL.
  const { DISPLAY, ...env } = process.env;
  return chromium.launch({
    executablePath: browserPath,
    headless: true,
    env,
    args: [...(webgl ? [] : ["--disable-webgl"]),
           "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage", "--disable-background-networking",
           "--disable-component-update", "--disable-sync", "--no-first-run", "--disable-default-apps",
           "--metrics-recording-only", "--disable-breakpad"],
  });
}

/** Opens the page at a window size; collects console errors and every request outside the host's origin. */
export async function openPage(browser, address, { width = 1000, height = 488 } = {}) {
  const page = await browser.newPage({ viewport: { width, height } });
  const consoleErrors = [];
  const foreignRequests = [];
  const origin = new URL(address).origin;
  page.on("console", (m) => { if (m.type() === "error") consoleErrors.push(m.text()); });
  page.on("pageerror", (e) => consoleErrors.push(String(e)));
  page.on("request", (r) => { if (!r.url().startsWith(origin) && !r.url().startsWith("data:")) foreignRequests.push(r.url()); });
  await page.goto(address);
  await page.waitForSelector('[data-ov-control="main-card"]', { state: "attached" });
  // Every event the page sends, in order.
  await page.evaluate(() => {
    window.__sent = [];
    const backend = window.__JUCE__.backend;
    const original = backend.emitEvent.bind(backend);
    backend.emitEvent = (id, payload) => { window.__sent.push({ id, payload }); return original(id, payload); };
  });
  return { page, consoleErrors, foreignRequests };
}

/** The events the page sent since it was opened (or since the last clear), optionally of one id. */
export const sentEvents = (page, id) => page.evaluate((id) => window.__sent.filter((e) => id === undefined || e.id === id), id);
export const clearSent = (page) => page.evaluate(() => { window.__sent.length = 0; });

/** The centre of a control in client pixels. */
export async function centreOf(page, control) {
  const box = await page.locator(`[data-ov-control="${control}"]`).first().boundingBox();
  if (!box) throw new Error(`no box for ${control}`);
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

/** A mouse drag from a control's centre by (dx, dy) client pixels in steps. */
export async function dragBy(page, control, dx, dy, steps = 8) {
  const c = await centreOf(page, control);
  await page.mouse.move(c.x, c.y);
  await page.mouse.down();
  for (let i = 1; i <= steps; ++i) await page.mouse.move(c.x + (dx * i) / steps, c.y + (dy * i) / steps);
  await page.mouse.up();
}

/** A reporter: check(name, fn) prints ok / not ok; finish() exits with the result. */
export function reporter() {
  let failed = 0;
  let passed = 0;
  const check = async (name, fn) => {
    try { await fn(); passed += 1; console.log(`ok - ${name}`); }
    catch (e) { failed += 1; console.log(`not ok - ${name}\n  ${String(e.stack ?? e).split("\n").join("\n  ")}`); }
  };
  const finish = () => {
    console.log(`${passed} passed, ${failed} failed`);
    process.exit(failed ? 1 : 0);
  };
  return { check, finish };
}

/** Polls fn until it returns a truthy value or the time runs out. */
export async function until(fn, ms = 3000, what = "condition") {
  const end = Date.now() + ms;
  let last;
  while (Date.now() < end) {
    last = await fn();
    if (last) return last;
    await new Promise((r) => setTimeout(r, 40));
  }
  throw new Error(`timed out waiting for ${what} (last: ${JSON.stringify(last)})`);
}

/**
 * How grainy a part of the page looks: the share of the pixels of a screenshot of clip that stand out
 * from the mean of their 5 x 5 neighbourhood by more than 3 luminance levels (0 for a flat area, a
 * gradient or the 1-level steps of a shallow one).
 */
export async function speckle(page, clip) {
  const png = (await page.screenshot({ clip })).toString("base64");
  const scratch = await page.context().browser().newPage();
  try {
    return await scratch.evaluate(async (b64) => {
      const img = new Image();
      img.src = `data:image/png;base64,${b64}`;
      await img.decode();
      const { width: w, height: h } = img;
      const canvas = document.createElement("canvas");
      canvas.width = w;
      canvas.height = h;
      const g = canvas.getContext("2d");
      g.drawImage(img, 0, 0);
      const d = g.getImageData(0, 0, w, h).data;
      const at = (x, y) => 0.2126 * d[(y * w + x) * 4] + 0.7152 * d[(y * w + x) * 4 + 1] + 0.0722 * d[(y * w + x) * 4 + 2];
      let standOut = 0;
      let n = 0;
      for (let y = 2; y + 2 < h; ++y)
        for (let x = 2; x + 2 < w; ++x, ++n) {
          let sum = 0;
          for (let j = -2; j <= 2; ++j) for (let i = -2; i <= 2; ++i) sum += at(x + i, y + j);
          if (Math.abs(at(x, y) - sum / 25) > 3) standOut += 1;
        }
      return n ? standOut / n : 0;
    }, png);
  } finally {
    await scratch.close();
  }
}

/** The host parameter index of a relay id, from the page's initialisation data. */
export const paramIndexOf = (page, id) => page.evaluate((i) => window.__JUCE__.initialisationData.paramIndices[0][i], id);

/** The "controlparameterindex" attribute of every element with a control name, as numbers. */
export const controlIndices = (page, control) =>
  page.$$eval(`[data-ov-control="${control}"]`, (els) => els.map((e) => (e.hasAttribute("controlparameterindex") ? Number(e.getAttribute("controlparameterindex")) : null)));

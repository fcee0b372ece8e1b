// The background against nimbrel-pagehost: with WebGL2 the nebula draws over the picture and
// its loop stops while the page is hidden and restarts when shown; without WebGL2 the static
// picture stays, a warning (not an error) is written, and the page keeps working.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { binaryDir, dragBy, launchBrowser, openPage, reporter, startHost, until } from "./harness.mjs";

const { check, finish } = reporter();
const host = await startHost();
const browser = await launchBrowser({ webgl: true });
const shots = `${binaryDir}/page-shots`;
mkdirSync(shots, { recursive: true });

const frames = (page) => page.evaluate(() => Number(document.querySelector('[data-ov-background="nebula"]')?.dataset.frames ?? 0));
const pictureLoaded = (page) => page.evaluate(() => {
  const img = document.querySelector('img[data-ov-background="picture"]');
  return !!img && img.complete && img.naturalWidth > 0;
});
// Headless Chromium never hides a page by itself; this stands in for the window being minimised.
const setHidden = (page, hidden) => page.evaluate((h) => {
  Object.defineProperty(document, "visibilityState", { configurable: true, get: () => (h ? "hidden" : "visible") });
  Object.defineProperty(document, "hidden", { configurable: true, get: () => h });
  document.dispatchEvent(new Event("visibilitychange"));
}, hidden);

try {
  await check("with WebGL2 the nebula runs over the picture, stops while hidden and restarts when shown", async () => {
    const { page, consoleErrors, foreignRequests } = await openPage(browser, host.address, { width: 1000, height: 488 });
    assert.ok(await pictureLoaded(page));
    const canvas = page.locator('[data-ov-background="nebula"]');
    if (!(await page.evaluate(() => !!document.createElement("canvas").getContext("webgl2")))) {
      console.log("# skipped: this Chromium has no WebGL2 (not even the software one)");
      await page.close();
      return;
    }
    assert.equal(await canvas.getAttribute("data-nebula"), "on");
    await until(async () => (await frames(page)) > 10, 15000, "frames to be drawn");
    // The loop is throttled to about 30 frames a second: it never draws more, however fast the
    // display runs. How many fewer it manages depends on the machine (software WebGL on a busy
    // two-core runner drew 4), so below the throttle the test only asks that it keeps drawing.
    const a = await frames(page);
    await page.waitForTimeout(1000);
    const perSecond = (await frames(page)) - a;
    assert.ok(perSecond >= 1 && perSecond <= 32, `${perSecond} frames in a second`);

    await setHidden(page, true);
    assert.equal(await canvas.getAttribute("data-loop"), "stopped");
    const hiddenAt = await frames(page);
    await page.waitForTimeout(600);
    assert.equal(await frames(page), hiddenAt);

    await setHidden(page, false);
    assert.equal(await canvas.getAttribute("data-loop"), "running");
    await until(async () => (await frames(page)) > hiddenAt + 3, 15000, "the loop to restart");
    await page.screenshot({ path: `${shots}/background-1000x488.png` });
    assert.deepEqual(consoleErrors, []);
    assert.deepEqual(foreignRequests, []);
    await page.close();
  });

  await check("without WebGL2 the picture stays, a warning is written and the page works", async () => {
    const context = await browser.newContext({ viewport: { width: 1000, height: 800 } });
    await context.addInitScript(() => {
      const original = HTMLCanvasElement.prototype.getContext;
      HTMLCanvasElement.prototype.getContext = function (type, ...rest) {
        return type === "webgl2" ? null : original.call(this, type, ...rest);
      };
    });
    const page = await context.newPage();
    const errors = [];
    const warnings = [];
    page.on("console", (m) => {
      if (m.type() === "error") errors.push(m.text());
      if (m.type() === "warning") warnings.push(m.text());
    });
    page.on("pageerror", (e) => errors.push(String(e)));
    await page.goto(host.address);
    await page.waitForSelector('[data-ov-control="main-card"]', { state: "attached" });
    assert.ok(await pictureLoaded(page));
    await until(() => warnings.includes("[NebulaBackground] WebGL2 unavailable"), 3000, "the warning");
    assert.equal(await page.locator('[data-ov-background="nebula"]').getAttribute("data-nebula"), "off");
    assert.equal(await frames(page), 0);

    await page.click('[data-ov-control="advanced"]');
    await page.waitForSelector('[data-ov-control="advanced-panel"]', { state: "attached" });
    const before = await host.get("damping");
    await dragBy(page, "damping", 0, 40);
    await until(async () => (await host.get("damping")) !== before, 3000, "damping to move");
    await page.screenshot({ path: `${shots}/background-no-webgl2-1000x800.png` });
    assert.deepEqual(errors, []);
    await context.close();
  });
} finally {
  await browser.close();
  host.stop();
}
finish();

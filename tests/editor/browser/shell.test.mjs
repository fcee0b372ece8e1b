// The page shell against nimbrel-pagehost: scaling to 750, 1000 and 2000 pixels wide, the lower
// panels with the design height, the About panel, the resize grip, the bug-report shortcut, and
// screenshots of the main views at 1000 x 488 and 1000 x 800 (written to the build folder).
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { binaryDir, centreOf, clearSent, launchBrowser, openPage, reporter, sentEvents, startHost, until } from "./harness.mjs";

const host = await startHost();
const browser = await launchBrowser();
const { check, finish } = reporter();
const shots = `${binaryDir}/page-screenshots`;
mkdirSync(shots, { recursive: true });

try {
  for (const width of [750, 1000, 2000]) {
    await check(`the page fills a window ${width} pixels wide`, async () => {
      const height = Math.round((width * 488) / 1000);
      const { page, consoleErrors } = await openPage(browser, host.address, { width, height });
      await page.waitForTimeout(300);
      const card = await page.evaluate(() => {
        const r = document.querySelector('[data-ov-control="advanced"]').getBoundingClientRect();
        return { right: r.right, frame: document.querySelector('[data-ov-frame="content"]').getBoundingClientRect().width };
      });
      // ADVANCED ends at design x 934; the content layer is 1000 design pixels wide.
      const zoomCorrection = Number(await page.getAttribute('[data-ov-frame="content"]', "data-zoom-correction"));
      const rightPx = card.right * zoomCorrection;
      assert.ok(Math.abs(rightPx - 0.934 * width) < 3 * (width / 1000), `ADVANCED right edge ${rightPx} at width ${width}`);
      const mix = await centreOf(page, "mix");
      assert.ok(Math.abs(mix.x * zoomCorrection - 0.5 * width) < 0.01 * width, `MIX centre ${mix.x}`);
      // A click at the scaled position reaches the control.
      await page.mouse.click(mix.x * zoomCorrection + 0.02 * width, mix.y * zoomCorrection);
      await host.waitFor(/^gesture end mix$/);
      assert.deepEqual(consoleErrors, []);
      await page.close();
    });
  }

  const { page, consoleErrors, foreignRequests } = await openPage(browser, host.address, { width: 1000, height: 488 });
  await page.waitForTimeout(600);

  await check("screenshot of the main card at 1000 x 488", async () => {
    await page.screenshot({ path: `${shots}/main-1000x488.png` });
  });

  await check("ADVANCED and POSITION open their panels and tell the host the design height", async () => {
    await clearSent(page);
    await page.click('[data-ov-control="advanced"]');
    await page.waitForSelector('[data-ov-control="advanced-panel"]', { state: "attached" });
    await until(async () => (await host.ui()).lowerPanel === 1, 3000, "lowerPanel 1");
    await page.click('[data-ov-control="surround"]');
    await page.waitForSelector('[data-ov-control="surround-panel"]', { state: "attached" });
    assert.equal(await page.locator('[data-ov-control="advanced-panel"]').count(), 0);
    await until(async () => (await host.ui()).lowerPanel === 3, 3000, "lowerPanel 3");
    await page.click('[data-ov-control="surround"]');
    await until(async () => (await host.ui()).lowerPanel === 0, 3000, "lowerPanel 0");
    const sent = (await sentEvents(page)).filter((e) => e.id === "setEditorDesignHeight" || e.id === "setLowerPanel").map((e) => `${e.id} ${e.payload}`);
    assert.deepEqual(sent, ["setEditorDesignHeight 800", "setLowerPanel 1", "setEditorDesignHeight 800", "setLowerPanel 3", "setEditorDesignHeight 488", "setLowerPanel 0"]);
  });

  await check("screenshots at 1000 x 800 with each lower panel", async () => {
    await page.setViewportSize({ width: 1000, height: 800 });
    await page.click('[data-ov-control="advanced"]');
    await page.waitForTimeout(400);
    await page.screenshot({ path: `${shots}/advanced-1000x800.png` });
    await page.click('[data-ov-control="surround"]');
    await page.waitForTimeout(400);
    await page.screenshot({ path: `${shots}/surround-1000x800.png` });
    await page.keyboard.press("Escape");
    await until(async () => (await host.ui()).lowerPanel === 0, 3000, "Escape closes the panel");
    await page.setViewportSize({ width: 1000, height: 488 });
  });

  await check("the About panel opens from the logo and Escape closes only it", async () => {
    await page.setViewportSize({ width: 1000, height: 800 });
    await page.click('[data-ov-control="advanced"]');
    await page.click('[data-ov-control="about"]');
    await page.waitForSelector('[role="dialog"][aria-label="About Orlavane"]');
    await page.screenshot({ path: `${shots}/about-1000x800.png` });
    await clearSent(page);
    await page.click('[data-ov-control="about-support"]');
    const links = await sentEvents(page, "openExternalUrl");
    assert.equal(links.length, 1);
    assert.match(links[0].payload.url, /\/support\?utm_source=nimbrel&utm_medium=plugin&utm_content=about_panel$/);
    await page.keyboard.press("Escape");
    assert.equal(await page.locator('[role="dialog"][aria-label="About Orlavane"]').count(), 0);
    assert.equal(await page.locator('[data-ov-control="advanced-panel"]').count(), 1);
    await page.keyboard.press("Escape");
    assert.equal(await page.locator('[data-ov-control="advanced-panel"]').count(), 0);
    await page.setViewportSize({ width: 1000, height: 488 });
  });

  await check("the grip asks for at most one size per frame and double-click resets", async () => {
    await clearSent(page);
    // Forty pointer moves within one display frame give one request, with the latest size.
    const counts = await page.evaluate(async () => {
      const grip = document.querySelector('[data-ov-control="reset-size"]');
      const r = grip.getBoundingClientRect();
      const at = (dx, dy, type, buttons) => new PointerEvent(type, { bubbles: true, pointerId: 7, button: 0, buttons,
        clientX: r.x + 8 + dx, clientY: r.y + 8 + dy, screenX: 100 + dx, screenY: 100 + dy });
      grip.dispatchEvent(at(0, 0, "pointerdown", 1));
      for (let i = 1; i <= 40; ++i) grip.dispatchEvent(at(i, i / 2, "pointermove", 1));
      const inFrame = window.__sent.filter((e) => e.id === "resizeWindowTo").length;
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      const afterFrame = window.__sent.filter((e) => e.id === "resizeWindowTo").map((e) => e.payload);
      grip.dispatchEvent(at(40, 20, "pointerup", 0));
      return { inFrame, afterFrame, inner: [window.innerWidth, window.innerHeight] };
    });
    assert.equal(counts.inFrame, 0);
    assert.deepEqual(counts.afterFrame, [{ w: counts.inner[0] + 40, h: counts.inner[1] + 20 }]);
    const c = await centreOf(page, "reset-size");
    await page.mouse.dblclick(c.x, c.y);
    assert.equal((await sentEvents(page, "resetWindowSize")).length, 1);
  });

  await check("the page keeps the keyboard while a popup is open and hands it back after", async () => {
    await clearSent(page);
    await page.click('[data-ov-control="preset-name"]');
    await until(() => sentEvents(page, "webViewWantsKeys").then((e) => e.some((x) => x.payload.on === true)), 2000, "wants keys");
    await page.keyboard.press("Escape");
    await until(() => sentEvents(page, "webViewWantsKeys").then((e) => e.length && e[e.length - 1].payload.on === false), 2000, "keys released");
    await until(() => sentEvents(page, "releaseKeyboardToHost").then((e) => e.length > 0), 2000, "releaseKeyboardToHost");
  });

  await check("Shift-click on the version asks for a problem report", async () => {
    await clearSent(page);
    await page.click('[data-ov-control="version"]', { modifiers: ["Shift"] });
    const reports = await sentEvents(page, "ovBugReport");
    assert.equal(reports.length, 1);
    assert.equal(reports[0].payload.page.viewport, "1000 x 488");
  });

  await check("a folder of the page's archive is an empty body; a path without a dot is the page", async () => {
    const get = (path) => page.evaluate(async (p) => {
      const r = await fetch(p);
      return { status: r.status, type: r.headers.get("content-type"), body: await r.text() };
    }, host.address + path);
    assert.deepEqual(await get("assets/"), { status: 200, type: "application/octet-stream", body: "" });
    const route = await get("presets");
    assert.equal(route.type, "text/html; charset=utf-8");
    assert.match(route.body, /<html/);
  });

  await check("no console errors and no request outside the plug-in's server", async () => {
    assert.deepEqual(consoleErrors, []);
    assert.deepEqual(foreignRequests, []);
  });
  await check("the first ten page errors reach the host; the ring keeps the last twenty", async () => {
    const fresh = await openPage(browser, host.address);
    await fresh.page.evaluate(() => { for (let i = 1; i <= 25; ++i) console.error(`test error ${i}`); });
    const lines = (await sentEvents(fresh.page, "ovDiagLog")).map((e) => e.payload.text);
    assert.equal(lines.length, 10);
    assert.match(lines[0], /^\d\d:\d\d:\d\d\.\d\d\d console\.error: test error 1$/);
    await fresh.page.click('[data-ov-control="version"]', { modifiers: ["Shift"] });
    const errors = (await sentEvents(fresh.page, "ovBugReport"))[0].payload.page.errors;
    assert.equal(errors.length, 20);
    assert.match(errors[19], /test error 25$/);
    await fresh.page.close();
  });
} finally {
  await browser.close();
  await host.stop();
}
finish();

// Headless Chromium against nimbrel-pagehost: the page loads without console errors, gets
// its initialisation data, a MIX slider drag moves the parameter with begin and end gestures,
// a host-side change reaches the page, meters arrive about sixty times a second, and the
// server refuses requests without its token or from another origin.
import assert from "node:assert/strict";
import { launchBrowser, reporter, startHost } from "./harness.mjs";

const host = await startHost({ args: ["--audio", "--seconds", "60"] });
const address = host.address;
const origin = new URL(address).origin;
const browser = await launchBrowser();
const { check, finish } = reporter();

try {
  const page = await browser.newPage();
  const consoleErrors = [];
  page.on("console", (m) => { if (m.type() === "error") consoleErrors.push(m.text()); });
  page.on("pageerror", (e) => consoleErrors.push(String(e)));
  await page.goto(address);

  await check("page loads with its initialisation data and no console error", async () => {
    await page.waitForSelector('[data-ov-control="main-card"]', { state: "attached" });
    const init = await page.evaluate(() => window.__JUCE__.initialisationData);
    assert.equal(init.pluginVersion[0], "1.5.0");
    assert.equal(init.__juce__sliders.length, 302);
    assert.equal(init.presetNames[0].length, 31);
    assert.equal(init.__juce__platform[0], "linux");
    assert.equal(typeof init.paramIndices[0].mix, "number");
    await page.waitForTimeout(300);
    assert.deepEqual(consoleErrors, []);
  });

  await check("a relay drag moves the parameter with begin and end gestures", async () => {
    const box = await page.locator('[data-ov-control="mix"]').boundingBox();
    const y = box.y + box.height / 2;
    await page.mouse.move(box.x + box.width * 0.5, y);
    await page.mouse.down();
    for (const f of [0.6, 0.7, 0.75]) await page.mouse.move(box.x + box.width * f, y);
    await page.mouse.up();
    await host.waitFor(/^gesture begin mix$/);
    await host.waitFor(/^gesture end mix$/);
    const state = await host.ask("state", /^state /);
    const mix = Number(/ mix=([-0-9.e]+)/.exec(state)[1]);
    // The page's read-out follows the host's echo of the last value; give it a moment to arrive.
    const expected = `${Math.floor(Math.sqrt(mix) * 100)}%`;
    const shown = await page
      .waitForFunction((t) => document.querySelector('[data-ov-control="mix-value"]').textContent === t, expected,
                       { timeout: 3000 })
      .then(() => true, () => false);
    assert.ok(shown, `saved mix ${mix}, page shows ${await page.evaluate(() => document.querySelector('[data-ov-control="mix-value"]').textContent)}`);
    const begins = host.lines.filter((l) => l === "gesture begin mix").length;
    const ends = host.lines.filter((l) => l === "gesture end mix").length;
    assert.equal(begins, 1);
    assert.equal(ends, 1);
  });

  await check("a parameter changed in the processor reaches the page", async () => {
    await page.evaluate(() => {
      window.__seen = [];
      window.__JUCE__.backend.addEventListener("__juce__sliderexpanse", (e) => window.__seen.push(e));
    });
    await host.ask("set expanse 7.5", /^ok$/);
    await page.waitForFunction(() => window.__seen.some((e) => e.eventType === "valueChanged"));
    const value = await page.evaluate(() => window.__seen.find((e) => e.eventType === "valueChanged").value);
    const raw = Number((await host.ask("get expanse", /^expanse /)).split(" ")[1]);
    assert.ok(Math.abs(value - raw) < 1e-3, `page ${value}, processor ${raw}`);
  });

  await check("meters arrive about sixty times a second", async () => {
    const perSecond = await page.evaluate(() => new Promise((resolve) => {
      let n = 0;
      window.__JUCE__.backend.addEventListener("meters", () => { n += 1; });
      setTimeout(() => resolve(n / 2), 2000);
    }));
    console.log(`# meters per second: ${perSecond}`);
    assert.ok(perSecond > 30 && perSecond < 75, `${perSecond} per second`);
  });

  await check("version events reach the page once", async () => {
    await page.evaluate(() => {
      window.__links = 0;
      window.__JUCE__.backend.addEventListener("linkMask", () => { window.__links += 1; });
    });
    await host.ask("bump link", /^ok$/);
    await page.waitForFunction(() => window.__links === 1);
    await page.waitForTimeout(200);
    assert.equal(await page.evaluate(() => window.__links), 1);
  });

  await check("the server refuses another origin, a missing token and a foreign page", async () => {
    const statuses = await page.evaluate(async ({ origin }) => {
      const base = location.pathname;
      const r1 = await fetch(origin + "/__bridge__/messages", { method: "POST", body: "[]" });
      const r2 = await fetch(origin + base.slice(0, -2) + "x/", {});
      return [r1.status, r2.status];
    }, { origin });
    assert.deepEqual(statuses, [403, 403]);

    // A page of another origin cannot read the page or post events.
    const other = await browser.newPage();
    await other.goto("data:text/html,<title>other</title>");
    const result = await other.evaluate(async (url) => {
      const out = [];
      try { await fetch(url); out.push("read"); } catch { out.push("blocked"); }
      try {
        await fetch(url + "__bridge__/messages", { method: "POST", mode: "no-cors", body: JSON.stringify([JSON.stringify({ eventId: "__juce__slidermix", payload: { eventType: "sliderDragStarted" } })]) });
      } catch { /* refused */ }
      return out;
    }, address);
    assert.deepEqual(result, ["blocked"]);
    await other.waitForTimeout(300);
    const begins = host.lines.filter((l) => l === "gesture begin mix").length;
    assert.equal(begins, 1, "no handler ran for the other origin");
    await other.close();
  });
} finally {
  await browser.close();
  await host.stop();
}

finish();

// The advanced panel against nimbrel-pagehost: every control exists with its control name and
// parameter index and moves its parameter with begin and end gestures; the drive band words,
// slope words and tone strip set their parameters; the lamp and the inactive colours follow.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { binaryDir, centreOf, controlIndices, dragBy, launchBrowser, openPage, paramIndexOf, reporter, startHost, until } from "./harness.mjs";

const { check, finish } = reporter();
const host = await startHost();
const browser = await launchBrowser();
const shots = `${binaryDir}/page-shots`;
mkdirSync(shots, { recursive: true });

const ACCENT = "rgb(0, 246, 255)";
const GREY = "rgb(169, 169, 169)";
const valueColour = (page, control) =>
  page.evaluate((c) => getComputedStyle(document.querySelector(`[data-ov-control="${c}"] > div`)).color, control);

try {
  const { page, consoleErrors, foreignRequests } = await openPage(browser, host.address, { width: 1000, height: 800 });
  await page.click('[data-ov-control="advanced"]');
  await page.waitForSelector('[data-ov-control="advanced-panel"]', { state: "attached" });

  await check("every dial moves its parameter with begin and end gestures", async () => {
    const dials = ["hpf_freq", "lpf_freq", "tilt_eq", "diffusion", "damping", "predelay", "ducking_amount", "hiss", "wow_rnd", "drive_freq"];
    for (const id of dials) {
      const el = page.locator(`[data-ov-control="${id}"]`);
      assert.equal(await el.count(), 1, id);
      assert.match(await el.getAttribute("controlparameterindex"), /^\d+$/, id);
      const before = await host.get(id);
      // Downward for the ones that start at the top of their range.
      const dy = ["diffusion", "wow_rnd", "lpf_freq"].includes(id) ? 60 : -60;
      await dragBy(page, id, 0, dy);
      await host.waitFor(new RegExp(`^gesture end ${id}$`));
      await until(async () => (await host.get(id)) !== before, 3000, `${id} to move`);
      assert.ok(host.lines.includes(`gesture begin ${id}`), id);
    }
  });

  await check("drive band and slope words set their parameters; OFF drops the marker and greys DRIVE FREQ", async () => {
    assert.match(await page.locator('[data-ov-control="drive-band"]').getAttribute("controlparameterindex"), /^\d+$/);
    await page.click('[data-ov-control="drive-band-1"]');
    await until(async () => (await host.get("drive_band")) === 1, 3000, "drive_band LPF");
    await page.click('[data-ov-control="drive-slope-1"]');
    await until(async () => (await host.get("drive_slope")) === 1, 3000, "drive_slope 12dB");
    await until(() => page.locator('[data-ov-control="drive-band-scope"][data-band="1"] [data-scope-marker]').count(), 3000, "marker");
    assert.equal(await valueColour(page, "drive_freq"), ACCENT);

    await page.click('[data-ov-control="drive-band-0"]');
    await until(async () => (await host.get("drive_band")) === 0, 3000, "drive_band OFF");
    await until(async () => (await page.locator('[data-ov-control="drive-band-scope"][data-band="0"]').count()) === 1, 3000, "scope OFF");
    assert.equal(await page.locator("[data-scope-marker]").count(), 0);
    await until(async () => (await valueColour(page, "drive_freq")) === GREY, 3000, "DRIVE FREQ inactive");
    // A flat line: every point of the curve at 0 dB, 8 pixels below the top.
    const d = await page.locator("[data-scope-curve]").getAttribute("d");
    assert.ok(d.split(/[ML]/).filter(Boolean).every((pt) => pt.trim().split(" ")[1] === "8.00"), d);
    await page.click('[data-ov-control="drive-band-3"]');
    await until(async () => (await host.get("drive_band")) === 3, 3000, "drive_band HPF");
  });

  await check("the tone strip: a 3-pixel drag does nothing, FX dragged past TONE puts the filters after the effects", async () => {
    const filterPath = await paramIndexOf(page, "filter_path");
    for (const control of ["tone-strip", "tone-strip-tone", "tone-strip-fx"])
      assert.deepEqual(await controlIndices(page, control), [filterPath], `${control} tells the host it edits filter_path`);
    assert.equal(await host.get("filter_path"), 0);
    await dragBy(page, "tone-strip-fx", -3, 0, 3);
    await page.waitForTimeout(200);
    assert.equal(await host.get("filter_path"), 0);
    const tone = await centreOf(page, "tone-strip-tone");
    const fx = await centreOf(page, "tone-strip-fx");
    await dragBy(page, "tone-strip-fx", tone.x - fx.x - 10, 0, 10);
    await until(async () => (await host.get("filter_path")) === 1, 3000, "filter_path 1");
    await until(async () => (await page.locator('[data-ov-control="tone-strip"]').getAttribute("data-order")) === "FX,TONE", 3000, "order");
    // The drag back starts from where FX is drawn, so wait until the row is laid out in its new order.
    await until(async () => (await centreOf(page, "tone-strip-fx")).x < (await centreOf(page, "tone-strip-tone")).x, 3000, "FX drawn before TONE");
    await dragBy(page, "tone-strip-fx", 60, 0, 10);
    await until(async () => (await host.get("filter_path")) === 0, 3000, "filter_path 0");
  });

  await check("the reverb lamp and column titles follow reverb_on; BLOOM greys DIFFUSION", async () => {
    assert.equal(await page.locator('[data-ov-control="reverb-light"]').getAttribute("data-on"), "1");
    assert.equal(await valueColour(page, "diffusion"), ACCENT);
    await host.ask("set reverb_type 6", /^ok$/);
    await until(async () => (await valueColour(page, "diffusion")) === GREY, 3000, "DIFFUSION inactive under BLOOM");
    assert.equal(await valueColour(page, "damping"), ACCENT);
    await host.ask("set reverb_type 0", /^ok$/);
    await host.ask("set reverb_on 0", /^ok$/);
    await until(async () => (await page.locator('[data-ov-control="reverb-light"]').getAttribute("data-on")) === "0", 3000, "lamp off");
    await until(async () => (await valueColour(page, "damping")) === GREY, 3000, "DAMPING inactive");
    await page.screenshot({ path: `${shots}/advanced-reverb-off-1000x800.png` });
    await host.ask("set reverb_on 1", /^ok$/);
    await until(async () => (await page.locator('[data-ov-control="reverb-light"]').getAttribute("data-on")) === "1", 3000, "lamp on");
  });

  await check("hover help shows the drive band scope's text", async () => {
    await page.hover('[data-ov-control="drive-band-scope"]');
    await until(() => page.getByText("WHERE DRIVE SATURATES - THE REST STAYS CLEAN").count(), 2000, "help line");
  });

  await check("screenshots at 1000 x 800 and 1000 x 488, no console errors, nothing fetched elsewhere", async () => {
    await page.mouse.move(2, 2);
    await page.screenshot({ path: `${shots}/advanced-1000x800.png` });
    await page.setViewportSize({ width: 1000, height: 488 });
    await page.waitForTimeout(300);
    await page.screenshot({ path: `${shots}/advanced-1000x488.png` });
    assert.deepEqual(consoleErrors, []);
    assert.deepEqual(foreignRequests, []);
  });
} finally {
  await browser.close();
  host.stop();
}
finish();

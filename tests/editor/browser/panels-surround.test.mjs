// The surround panel against nimbrel-pagehost prepared with stereo, 5.1, 7.1.4 and 9.1.6:
// the layout's title, diagram, groups and per-speaker meters; mute and solo reach the
// plug-in's channel monitor; VIEW and LINK set the viewed pair and link mask, and the bound
// pair follows; the pan pad moves the FX and SOURCE positions.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { binaryDir, centreOf, controlIndices, dragBy, launchBrowser, openPage, paramIndexOf, reporter, startHost, until } from "./harness.mjs";

const { check, finish } = reporter();
const browser = await launchBrowser();
const shots = `${binaryDir}/page-shots`;
mkdirSync(shots, { recursive: true });

const ROSE = "rgb(189, 85, 120)";
const GREY = "rgb(169, 169, 169)";
const ACCENT = "rgb(0, 246, 255)";

const layouts = [
  { name: "stereo", title: "STEREO", diagram: "2.1", speakers: 0, groups: [], mode: "line" },
  { name: "5.1", title: "5.1 SURROUND", diagram: "5.1", speakers: 6, groups: ["front", "centre", "lfe", "rear"], mode: "ring" },
  { name: "7.1.4", title: "7.1.4 IMMERSIVE", diagram: "7.1.4", speakers: 12,
    groups: ["front", "centre", "lfe", "side", "rear", "topfront", "toprear"], mode: "ring" },
  { name: "9.1.6", title: "9.1.6 IMMERSIVE", diagram: "9.1.6", speakers: 16,
    groups: ["front", "centre", "lfe", "wide", "side", "rear", "topfront", "topside", "toprear"], mode: "ring" },
];

async function monitor(host) {
  const line = await host.ask("monitor", /^monitor /);
  const field = (k) => line.match(new RegExp(`${k}=(\\S*)`))[1].split(",").filter(Boolean);
  return { mute: field("mute"), solo: field("solo") };
}
const colour = (page, control) =>
  page.evaluate((c) => getComputedStyle(document.querySelector(`[data-ov-control="${c}"]`)).color, control);

async function openPanel(layout) {
  const host = await startHost({ args: ["--audio", "--seconds", "240", "--layout", layout.name] });
  const opened = await openPage(browser, host.address, { width: 1000, height: 800 });
  await opened.page.click('[data-ov-control="surround"]');
  await opened.page.waitForSelector('[data-ov-control="surround-panel"]', { state: "attached" });
  return { host, ...opened };
}

for (const layout of layouts) {
  const { host, page, consoleErrors, foreignRequests } = await openPanel(layout);
  const panel = page.locator('[data-ov-control="surround-panel"]');
  try {
    await check(`${layout.name}: title, diagram, groups, meters and mute/solo per speaker`, async () => {
      assert.equal(await panel.getByText(layout.title, { exact: true }).count(), 1);
      const diagram = panel.locator(`img[data-speaker-diagram="${layout.diagram}"]`);
      assert.equal(await diagram.count(), 1);
      assert.ok(await diagram.evaluate((img) => img.complete && img.naturalWidth === 480));
      assert.equal(await panel.locator('[data-ov-control^="mute-"]').count(), layout.speakers);
      assert.equal(await panel.locator('[data-ov-control^="solo-"]').count(), layout.speakers);
      assert.equal(await panel.locator("[data-meter-bar]").count(), layout.speakers);
      const views = await panel.locator('[data-ov-control^="view-"]').evaluateAll((els) => els.map((e) => e.dataset.ovControl.slice(5)));
      assert.deepEqual(views, layout.groups);
      assert.equal(await page.locator('[data-ov-control="wet-pan"]').getAttribute("data-wet-pan-mode"), layout.mode);
      if (layout.speakers > 0) {
        // The host's sine reaches the speakers: some per-speaker bar rises.
        await until(() => panel.locator("[data-meter-bar] > div:last-child").evaluateAll(
          (els) => els.some((e) => parseFloat(e.style.height) > 1)), 4000, "a speaker meter to rise");
      }
    });

    await check(`${layout.name}: the pan pad moves the FX, then the SOURCE, and double-click centres`, async () => {
      await dragBy(page, "wet-pan", 200, 0);
      await host.waitFor(/^gesture end wet_pan_x$/);
      await until(async () => (await host.get("wet_pan_x")) > 0.99, 3000, "wet_pan_x at the right");
      assert.ok(Math.abs(await host.get("wet_pan_y")) < 0.01);
      await until(() => page.locator('[data-ov-control="wet-pan-x"]').getByText("100").count(), 2000, "read-out RIGHT 100");
      // The read-outs tell the host which parameter they edit, for the FX and then the SOURCE.
      const readOuts = async (prefix) => {
        assert.deepEqual(await controlIndices(page, "wet-pan-x"), [await paramIndexOf(page, `${prefix}_pan_x`)]);
        if (layout.mode === "ring") assert.deepEqual(await controlIndices(page, "wet-pan-y"), [await paramIndexOf(page, `${prefix}_pan_y`)]);
      };
      await readOuts("wet");
      await page.click('[data-ov-control="pan-target-1"]');
      assert.equal(await page.locator('[data-ov-control="wet-pan"]').getAttribute("data-pan-target"), "source");
      await readOuts("source");
      await dragBy(page, "wet-pan", -40, -40);
      await until(async () => (await host.get("source_pan_x")) < -0.3, 3000, "source_pan_x to the left");
      if (layout.mode === "ring") assert.ok((await host.get("source_pan_y")) > 0.3, "source in front");
      else assert.equal(await host.get("source_pan_y"), 0);
      assert.ok((await host.get("wet_pan_x")) > 0.99, "the FX stays put");
      const c = await centreOf(page, "wet-pan");
      await page.mouse.dblclick(c.x + 30, c.y);
      await until(async () => (await host.get("source_pan_x")) === 0, 3000, "source centred");
      const help = `DRAG TO MOVE THE SOURCE${layout.mode === "line" ? " LEFT / RIGHT" : ""}. THE FX STAYS PUT`;
      await page.mouse.move(c.x + 30, c.y + 2);
      await until(() => page.getByText(help, { exact: true }).count(), 2000, "the pad's help text");
    });

    if (layout.speakers > 0) await check(`${layout.name}: mute and solo reach the channel monitor and colour the M buttons`, async () => {
      await page.click('[data-ov-control="solo-Rs"], [data-ov-control="solo-Rss"]');
      const soloed = layout.name === "5.1" ? "Rs" : "Rss";
      await until(async () => (await monitor(host)).solo.join() === soloed, 3000, "solo in the plug-in");
      assert.equal(await colour(page, `solo-${soloed}`), ACCENT);
      assert.equal(await colour(page, "mute-L"), ROSE);
      assert.equal(await colour(page, `mute-${soloed}`), GREY);
      await page.click(`[data-ov-control="mute-${soloed}"]`);
      await until(async () => (await monitor(host)).mute.join() === soloed, 3000, "mute in the plug-in");
      assert.equal(await colour(page, `mute-${soloed}`), ROSE);
      await page.click(`[data-ov-control="solo-${soloed}"]`);
      await page.click(`[data-ov-control="mute-${soloed}"]`);
      await until(async () => { const m = await monitor(host); return m.mute.length === 0 && m.solo.length === 0; }, 3000, "cleared");
      assert.equal(await colour(page, "mute-L"), GREY);
    });

    if (layout.speakers > 0) await check(`${layout.name}: VIEW and LINK set the viewed pair and link mask; the bound pair follows`, async () => {
      await page.click('[data-ov-control="view-rear"]');
      await until(async () => (await host.ui()).surroundPair === 3, 3000, "viewed pair rear");
      assert.equal(await colour(page, "view-rear"), ACCENT);
      assert.match(await page.locator('[data-ov-control="surround"]').textContent(), /REAR|SURROUND$/);
      await page.click('[data-ov-control="link-rear"]');
      await until(async () => (await host.ui()).linkMask === 511 - 8, 3000, "rear unlinked in the plug-in");
      await until(async () => (await page.locator('[data-ov-control="link-rear"]').getAttribute("data-linked")) === "0", 3000, "link echo");
      await page.click('[data-ov-control="advanced"]');
      await page.waitForSelector('[data-ov-control="advanced-panel"]', { state: "attached" });
      assert.equal(await page.locator('[data-ov-control="hpf_freq"]').getAttribute("data-param"), "rear_hpf_freq");
      const front = await host.get("hpf_freq");
      await dragBy(page, "hpf_freq", 0, -50);
      await host.waitFor(/^gesture end rear_hpf_freq$/);
      assert.equal(await host.get("hpf_freq"), front);
      await page.click('[data-ov-control="surround"]');
      await page.waitForSelector('[data-ov-control="surround-panel"]', { state: "attached" });
      await page.click('[data-ov-control="link-rear"]');
      await until(async () => (await host.ui()).linkMask === 511, 3000, "rear linked again");
      await page.click('[data-ov-control="view-front"]');
      await until(async () => (await host.ui()).surroundPair === 0, 3000, "viewed pair front");
    });

    if (layout.name === "5.1") await check("5.1: at 750 pixels wide a drag of half the ring radius moves the FX by 0.5", async () => {
      await page.setViewportSize({ width: 750, height: 600 });
      await host.ask("set wet_pan_x 0", /^ok$/);
      await host.ask("set wet_pan_y 0", /^ok$/);
      await host.ask("set source_pan_x -1", /^ok$/);
      await page.click('[data-ov-control="pan-target-0"]');
      await until(async () => (await page.locator('[data-ov-control="wet-pan"]').getAttribute("aria-valuenow")) === "0", 3000, "FX at the centre");
      const c = await centreOf(page, "wet-pan");
      const ringRadius = (169.5 / 480) * 220;
      await page.mouse.move(c.x, c.y);
      await page.mouse.down();
      for (let i = 1; i <= 6; ++i) await page.mouse.move(c.x + (0.5 * ringRadius * 0.75 * i) / 6, c.y);
      await page.mouse.up();
      await host.waitFor(/^gesture end wet_pan_x$/);
      await until(async () => Math.abs((await host.get("wet_pan_x")) - 0.5) < 0.02, 3000, "wet_pan_x 0.5");
      assert.ok(Math.abs(await host.get("wet_pan_y")) < 0.02);
      assert.equal(await host.get("source_pan_x"), -1);
      await page.setViewportSize({ width: 1000, height: 800 });
    });

    if (layout.groups.length === 9) {
      await check("9.1.6: nine group rows span y 568 to 728", async () => {
        const first = await centreOf(page, "view-front");
        const last = await centreOf(page, "view-toprear");
        assert.ok(Math.abs(first.y - 568) < 1.5 && Math.abs(last.y - 728) < 1.5, `${first.y} ${last.y}`);
      });
    }

    await check(`${layout.name}: screenshots, no console errors, nothing fetched elsewhere`, async () => {
      await page.mouse.move(2, 2);
      await page.screenshot({ path: `${shots}/surround-${layout.name}-1000x800.png` });
      await page.setViewportSize({ width: 1000, height: 488 });
      await page.waitForTimeout(300);
      await page.screenshot({ path: `${shots}/surround-${layout.name}-1000x488.png` });
      assert.deepEqual(consoleErrors, []);
      assert.deepEqual(foreignRequests, []);
    });
  } finally {
    await page.close();
    host.stop();
  }
}

await browser.close();
finish();

// Preview mode: the built page served without a plug-in behind it. It renders with the preview
// ranges and defaults, controls move their own relays, the rack reorders itself, `?layout=`
// picks a preview layout, and nothing is requested outside the page's own server.
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { existsSync, readFileSync } from "node:fs";
import { extname, join, normalize } from "node:path";
import { binaryDir, dragBy, launchBrowser, reporter, until } from "./harness.mjs";

const dist = join(binaryDir, "plugin", "webui", "dist");
if (!existsSync(join(dist, "index.html"))) {
  console.log("skipped: the page was not built with npm (no dist folder)");
  console.log("0 passed, 0 failed");
  process.exit(0);
}
const types = { ".html": "text/html", ".js": "application/javascript", ".css": "text/css", ".svg": "image/svg+xml", ".woff2": "font/woff2", ".png": "image/png" };
const server = createServer((req, res) => {
  const path = normalize(decodeURIComponent(new URL(req.url, "http://x").pathname)).replace(/^(\.\.[/\\])+/, "");
  const file = join(dist, path === "/" ? "index.html" : path);
  if (!file.startsWith(dist) || !existsSync(file)) { res.writeHead(404); res.end(); return; }
  res.writeHead(200, { "Content-Type": types[extname(file)] ?? "application/octet-stream" });
  res.end(readFileSync(file));
});
await new Promise((r) => server.listen(0, "127.0.0.1", r));
const origin = `http://127.0.0.1:${server.address().port}`;
const browser = await launchBrowser();
const { check, finish } = reporter();

async function open(query = "") {
  const page = await browser.newPage({ viewport: { width: 1000, height: 488 } });
  const errors = [];
  const foreign = [];
  page.on("console", (m) => { if (m.type() === "error") errors.push(m.text()); });
  page.on("pageerror", (e) => errors.push(String(e)));
  page.on("request", (r) => { if (!r.url().startsWith(origin) && !r.url().startsWith("data:")) foreign.push(r.url()); });
  await page.goto(`${origin}/index.html${query}`);
  await page.waitForSelector('[data-ov-control="main-card"]', { state: "attached" });
  return { page, errors, foreign };
}
const text = (page, control) => page.textContent(`[data-ov-control="${control}"]`);

try {
  const { page, errors, foreign } = await open();

  await check("the page shows the page defaults through the preview ranges", async () => {
    assert.match(await text(page, "expanse"), /2\.4sec/);
    assert.match(await text(page, "dimension"), /100%/);
    assert.match(await text(page, "input_gain"), /0\.0dB/);
    assert.equal(await text(page, "mix-value"), "65%");
    assert.match(await text(page, "surround"), /^POSITION$/);
    assert.match(await text(page, "preset"), /DEFAULT/);
  });

  await check("a dial drag moves its own relay and the read-out follows", async () => {
    await dragBy(page, "dimension", 0, -60);
    await until(async () => !(await text(page, "dimension")).includes("100%"), 2000, "dimension read-out");
  });

  await check("the rack reorders itself without a host", async () => {
    await dragBy(page, "section-reverb", -(721 - 280), 0, 12);
    await page.waitForTimeout(1800);
    const offsets = await page.evaluate(() => Object.fromEntries([...document.querySelectorAll("[data-section]")].map((e) => [e.dataset.section, Number(e.dataset.offset) + 0])));
    assert.deepEqual(offsets, { reverb: 0, shimmer: 221, character: -221 });
  });

  await check("no console errors and no foreign request", async () => {
    assert.deepEqual(errors, []);
    assert.deepEqual(foreign, []);
  });

  await check("?layout=5.1 gives a surround page; ?layout=7.1.4 an immersive one", async () => {
    const a = await open("?layout=5.1");
    assert.equal(await text(a.page, "surround"), "SURROUND - FRONT");
    const b = await open("?layout=7.1.4");
    assert.equal(await text(b.page, "surround"), "IMMERSIVE - FRONT");
    const c = await open("?layout=nonsense");
    assert.equal(await text(c.page, "surround"), "POSITION");
    assert.deepEqual([...a.errors, ...b.errors, ...c.errors], []);
  });
} finally {
  await browser.close();
  server.close();
}
finish();

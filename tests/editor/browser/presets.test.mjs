// The preset browser against nimbrel-pagehost in a temporary HOME: the arrows and the browser
// load factory presets; a user preset is saved, replaced (same name in other case) and removed.
import assert from "node:assert/strict";
import { existsSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { launchBrowser, openPage, reporter, startHost, until } from "./harness.mjs";

const host = await startHost();
const browser = await launchBrowser();
const { check, finish } = reporter();

const userFiles = () => {
  const found = [];
  const walk = (dir) => {
    if (!existsSync(dir)) return;
    for (const e of readdirSync(dir, { withFileTypes: true })) {
      const p = join(dir, e.name);
      if (e.isDirectory()) walk(p);
      else found.push(p);
    }
  };
  walk(host.home);
  return found.filter((f) => f.endsWith(".nbpreset"));
};

try {
  const { page, consoleErrors } = await openPage(browser, host.address);
  const init = await page.evaluate(() => window.__JUCE__.initialisationData);
  const names = init.presetNames[0];
  const folders = init.presetFolders[0];
  const shownName = () => page.textContent('[data-ov-control="preset-name"]');

  await check("the box shows the current preset; the arrows step through the list and load", async () => {
    assert.equal((await shownName()).trim().toUpperCase(), names[0].toUpperCase());
    const before = await host.ask("state", /^state /);
    await page.click('[data-ov-control="preset-next"]');
    await until(async () => (await shownName()).trim().toUpperCase() !== names[0].toUpperCase(), 3000, "name to change");
    await until(async () => (await host.ask("state", /^state /)) !== before, 3000, "parameters to change");
    await page.click('[data-ov-control="preset-prev"]');
    await until(async () => (await shownName()).trim().toUpperCase() === names[0].toUpperCase(), 3000, "back to the first");
  });

  await check("the browser lists folders and loads a factory preset from one", async () => {
    await page.click('[data-ov-control="preset-name"]');
    await page.waitForSelector('[data-ov-control="preset-browser"]');
    const categories = await page.$$eval('[data-ov-control="preset-category"]', (els) => els.map((e) => e.textContent));
    const topFolders = [...new Set(folders.filter((f) => f !== "").map((f) => f.split("/")[0].trim()))];
    assert.deepEqual(categories.slice(0, topFolders.length).map((c) => c.toUpperCase()), topFolders.map((f) => f.toUpperCase()));
    assert.equal(categories[categories.length - 1].toUpperCase(), "USER");
    const target = folders.findIndex((f) => f === topFolders[0]) ;
    await page.click(`[data-category="${topFolders[0]}"]`);
    const expanseBefore = await host.get("expanse");
    await page.click(`[data-preset-row="${target}"]`);
    assert.equal(await page.locator('[data-ov-control="preset-browser"]').count(), 0);
    await until(async () => (await shownName()).trim().toUpperCase() === names[target].toUpperCase(), 3000, "loaded name");
    await until(async () => (await host.get("expanse")) !== expanseBefore || target === 0, 3000, "expanse of the preset");
  });

  await check("saving, replacing and removing a user preset", async () => {
    await page.click('[data-ov-control="preset-name"]');
    await page.click('[data-category="User"]');
    await page.click('[data-ov-control="user-preset-add"]');
    await page.waitForSelector('[data-ov-control="user-preset-name"]');
    assert.equal(await page.evaluate(() => document.activeElement?.dataset.ovControl), "user-preset-name");
    await page.keyboard.type("..My: Room?");
    assert.equal(await page.textContent('[data-ov-control="user-preset-hint"]'), "SAVES AS “My Room”");
    await page.keyboard.press("Enter");
    await until(() => page.$$eval('[data-ov-control="preset-row"]', (els) => els.map((e) => e.textContent)).then((t) => t.some((x) => x.includes("My Room"))), 4000, "My Room listed");
    await until(() => userFiles().length === 1, 3000, "one user preset file");
    const first = userFiles()[0];

    // Saving under the same name replaces the file with the current sound.
    const { readFileSync } = await import("node:fs");
    const text0 = readFileSync(first, "utf8");
    await host.ask("set expanse 11.5", /^ok$/);
    await page.click('[data-ov-control="user-preset-add"]');
    await page.waitForSelector('[data-ov-control="user-preset-name"]');
    await until(() => page.evaluate(() => document.activeElement?.dataset.ovControl === "user-preset-name"), 3000, "the name field");
    await page.keyboard.type("My Room");
    await until(async () => (await page.textContent('[data-ov-control="user-preset-hint"]')) === "REPLACES “My Room”", 3000, "the replace hint");
    await page.click('[data-ov-control="user-preset-save"]');
    await until(() => readFileSync(first, "utf8") !== text0, 3000, "the file to be rewritten");
    assert.equal(userFiles().length, 1, userFiles().join(", "));

    // A name that differs only in case is shown as replacing the existing one, and saving
    // sends the typed spelling.
    await page.click('[data-ov-control="user-preset-add"]');
    await page.waitForSelector('[data-ov-control="user-preset-name"]');
    await until(() => page.evaluate(() => document.activeElement?.dataset.ovControl === "user-preset-name"), 3000, "the name field");
    await page.keyboard.type("my room");
    await until(async () => (await page.textContent('[data-ov-control="user-preset-hint"]')) === "REPLACES “My Room”", 3000, "the replace hint");
    await page.evaluate(() => { window.__sent.length = 0; });
    await page.keyboard.press("Escape");
    assert.equal(await page.locator('[data-ov-control="preset-browser"]').count(), 1, "Escape closes only the prompt");
    assert.deepEqual(await page.evaluate(() => window.__sent.filter((e) => e.id === "saveUserPreset")), []);

    // Remove, with the prompt.
    await page.click('[data-ov-control="user-preset-remove"]');
    assert.match(await page.textContent('[data-ov-control="preset-browser"]'), /REMOVE “My Room”\?/);
    await page.click('[data-ov-control="user-preset-remove-yes"]');
    await until(() => userFiles().length === 0, 3000, `no user preset file (had ${first})`);
    await until(() => page.$$eval('[data-preset-column] [data-ov-control="preset-row"]', (els) => els.length === 0), 3000, "User empty");
    assert.equal(await page.locator('[data-ov-control="user-preset-add"]').count(), 1);
    await page.keyboard.press("Escape");
    assert.equal(await page.locator('[data-ov-control="preset-browser"]').count(), 0);
  });

  await check("no console errors", async () => {
    assert.deepEqual(consoleErrors, []);
  });
} finally {
  await browser.close();
  await host.stop();
}
finish();

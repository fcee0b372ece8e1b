// The preset browser against nimbrel-pagehost in a temporary HOME: the arrows and the browser
// load factory presets; a user preset is saved, replaced (same name in other case) and removed to
// the desktop trash; the page and the plug-in clean typed names alike (the names shared with the
// plug-in's tests), a refused save shows on the page; long names fit their box; a folder whose
// rows just fit shows no scrollbar.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launchBrowser, openPage, reporter, startHost, until } from "./harness.mjs";

const host = await startHost();
const browser = await launchBrowser();
const { check, finish } = reporter();

const presetFolder = (home) => join(home, "Documents", "Orlavane", "NIMBREL", "Presets");
const userFiles = () => (existsSync(presetFolder(host.home)) ? readdirSync(presetFolder(host.home)) : [])
  .filter((f) => f.endsWith(".nbpreset")).map((f) => join(presetFolder(host.home), f));
const logOf = (home) => {
  const file = join(home, ".config", "Orlavane", "NIMBREL", "diagnostics.log");
  return existsSync(file) ? readFileSync(file, "utf8") : "";
};
const sharedNames = JSON.parse(readFileSync(new URL("../../fixtures/preset_names.json", import.meta.url), "utf8")).names;
const presetXml = (name) => `<?xml version="1.0" encoding="UTF-8"?>\n<NimbrelPreset version="1" name="${name}"><PARAM id="expanse" value="3"/></NimbrelPreset>\n`;

/** A HOME prepared before the host starts; removed when the test ends. */
const preparedHomes = [];
process.on("exit", () => { for (const h of preparedHomes) rmSync(h, { recursive: true, force: true }); });
function homeWith(prepare) {
  const home = mkdtempSync(join(tmpdir(), "nimbrel-page-"));
  preparedHomes.push(home);
  mkdirSync(join(home, "Documents", "Orlavane", "NIMBREL"), { recursive: true });
  prepare(home);
  return home;
}

/** Opens the browser's User folder and its add prompt. */
async function openAddPrompt(page) {
  if (await page.locator('[data-ov-control="preset-browser"]').count() === 0) await page.click('[data-ov-control="preset-name"]');
  await page.click('[data-category="User"]');
  await page.click('[data-ov-control="user-preset-add"]');
  await page.waitForSelector('[data-ov-control="user-preset-name"]');
  await until(() => page.evaluate(() => document.activeElement?.dataset.ovControl === "user-preset-name"), 3000, "the name field");
}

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

    // Remove, with the prompt: the file goes to the trash with the entry that restores it.
    await page.click('[data-ov-control="user-preset-remove"]');
    assert.match(await page.textContent('[data-ov-control="preset-browser"]'), /REMOVE “My Room”\?/);
    await page.click('[data-ov-control="user-preset-remove-yes"]');
    await until(() => userFiles().length === 0, 3000, `no user preset file (had ${first})`);
    const trash = join(host.home, ".local", "share", "Trash");
    assert.ok(existsSync(join(trash, "files", "My Room.nbpreset")));
    const entry = readFileSync(join(trash, "info", "My Room.nbpreset.trashinfo"), "utf8");
    assert.match(entry, /^\[Trash Info\]\nPath=(.*)\nDeletionDate=\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\n$/);
    assert.equal(decodeURIComponent(entry.match(/Path=(.*)/)[1]), first);
    await until(() => page.$$eval('[data-preset-column] [data-ov-control="preset-row"]', (els) => els.length === 0), 3000, "User empty");
    assert.equal(await page.locator('[data-ov-control="user-preset-add"]').count(), 1);
    await page.keyboard.press("Escape");
    assert.equal(await page.locator('[data-ov-control="preset-browser"]').count(), 0);
  });

  await check("typed names are saved as the page shows them", async () => {
    for (const { typed, saved } of sharedNames) {
      await openAddPrompt(page);
      await page.fill('[data-ov-control="user-preset-name"]', typed);
      const hint = await page.textContent('[data-ov-control="user-preset-hint"]');
      await page.evaluate(() => { window.__sent.length = 0; });
      await page.keyboard.press("Enter");
      if (saved === "") {
        assert.equal(await page.locator('[data-ov-control="user-preset-name"]').count(), 1, "nothing to save: the prompt stays");
        assert.deepEqual(await page.evaluate(() => window.__sent.filter((e) => e.id === "saveUserPreset")), [], JSON.stringify(typed));
        await page.keyboard.press("Escape");
        continue;
      }
      if (saved !== typed) assert.equal(hint, `SAVES AS “${saved}”`, JSON.stringify(typed));
      await until(() => existsSync(join(presetFolder(host.home), `${saved}.nbpreset`)), 3000, `${JSON.stringify(saved)} saved`);
      await until(() => logOf(host.home).includes(`user preset saved: "${saved}"`), 3000, "the log line");
      await until(async () => (await page.locator('[data-ov-control="user-preset-name"]').count()) === 0, 3000, "the prompt closes");
      await until(() => page.$$eval('[data-preset-column] [data-ov-control="preset-row"]', (els, n) => els.some((e) => e.querySelector("span")?.textContent === n), saved),
                  3000, `${JSON.stringify(saved)} listed`);
    }
    await page.keyboard.press("Escape");
  });

  await check("a long name fits its box, centred, and ends in an ellipsis when it cannot", async () => {
    const boxOf = (sel) => page.locator(sel).first().evaluate((e) => { const r = e.getBoundingClientRect(); return { left: r.left, right: r.right, centre: (r.left + r.right) / 2 }; });
    for (const name of ["Big Vocal Plate Long Tail Version 2", "W".repeat(48)]) {
      await openAddPrompt(page);
      await page.keyboard.type(name);
      await page.keyboard.press("Enter");
      await until(async () => (await page.textContent('[data-ov-control="preset-name"]')) === name, 3000, "the new preset is current");
      await page.keyboard.press("Escape");
      await page.waitForTimeout(300);
      const button = await boxOf('[data-ov-control="preset-name"]');
      const text = await boxOf('[data-ov-control="preset-name"] > span');
      assert.ok(text.left >= button.left - 0.5 && text.right <= button.right + 0.5, `${name}: ${JSON.stringify({ button, text })}`);
      assert.ok(Math.abs(text.centre - button.centre) < 1, `${name}: centred ${JSON.stringify({ button, text })}`);
    }
    const cut = await page.locator('[data-ov-control="preset-name"] > span').evaluate((e) => e.scrollWidth > e.clientWidth && getComputedStyle(e).textOverflow);
    assert.equal(cut, "ellipsis", "48 W do not fit even at 0.6");

    // The remove prompt keeps its closing quote and question mark inside the column.
    await page.click('[data-ov-control="preset-name"]');
    await page.click('[data-category="User"]');
    const row = page.locator('[data-preset-column] [data-ov-control="preset-row"]', { hasText: "WWWW" });
    await row.locator('[data-ov-control="user-preset-remove"]').click();
    const column = await boxOf("[data-preset-column]");
    const end = await boxOf('[data-ov-control="user-preset-remove-prompt"] > span:last-child');
    assert.ok(end.right <= column.right, JSON.stringify({ column, end }));
    await page.click('[data-ov-control="user-preset-remove-no"]');
    await page.keyboard.press("Escape");
  });

  await check("no console errors", async () => {
    assert.deepEqual(consoleErrors, []);
  });
} finally {
  await browser.close();
  await host.stop();
}

{
  // A preset folder that cannot be made: the save is refused, the page says so and the log names the preset.
  const home = homeWith((h) => writeFileSync(presetFolder(h), "not a folder"));
  const refusing = await startHost({ home });
  const b = await launchBrowser();
  try {
    const { page } = await openPage(b, refusing.address);
    await check("a refused save shows on the page and the log names the preset", async () => {
      await openAddPrompt(page);
      await page.keyboard.type("Aux. Send");
      await page.keyboard.press("Enter");
      await until(async () => (await page.textContent('[data-ov-control="user-preset-hint"]')) === "NOT SAVED “Aux. Send”", 3000, "the refusal");
      assert.equal(await page.locator('[data-ov-control="user-preset-name"]').count(), 1, "the prompt stays open");
      await until(() => logOf(home).includes('user preset NOT saved: "Aux. Send"'), 3000, "the log line");
      await page.keyboard.type("!");
      assert.notEqual(await page.textContent('[data-ov-control="user-preset-hint"]'), "NOT SAVED “Aux. Send”", "typing clears it");
    });
  } finally {
    await b.close();
    await refusing.stop();
  }
}

// The list is as tall as its rows: 16 presets and ADD PRESET fit without a scrollbar; 30 do not.
for (const [count, scrollbar] of [[16, false], [30, true]]) {
  const home = homeWith((h) => {
    mkdirSync(presetFolder(h));
    for (let i = 1; i <= count; ++i) writeFileSync(join(presetFolder(h), `Pad ${i}.nbpreset`), presetXml(`Pad ${i}`));
  });
  const listing = await startHost({ home });
  const b = await launchBrowser();
  try {
    const { page } = await openPage(b, listing.address);
    await check(`${count} user presets: ${scrollbar ? "a" : "no"} scrollbar`, async () => {
      await page.click('[data-ov-control="preset-name"]');
      await page.click('[data-category="User"]');
      await until(async () => (await page.locator('[data-preset-column] [data-ov-control="preset-row"]').count()) === count, 3000, `${count} rows`);
      await page.waitForTimeout(200);
      // The scrollbar is the column's only sibling.
      assert.equal(await page.locator("[data-preset-column] ~ div").count(), scrollbar ? 1 : 0);
    });
  } finally {
    await b.close();
    await listing.stop();
  }
}
finish();

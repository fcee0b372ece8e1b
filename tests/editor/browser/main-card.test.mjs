// The main card against nimbrel-pagehost: every dial, switch and selector exists with its
// control name and moves its parameter through a gesture; AUTO and the ASCEND/DESCEND link
// move the partner dial; the rack drag reorders the sections and the plug-in's order follows.
import assert from "node:assert/strict";
import {
  centreOf, clearSent, controlIndices, dragBy, launchBrowser, openPage, paramIndexOf, reporter, sentEvents, speckle, startHost, until,
} from "./harness.mjs";

const host = await startHost();
const browser = await launchBrowser();
const { check, finish } = reporter();

const gestures = (id) => ({
  begin: host.lines.filter((l) => l === `gesture begin ${id}`).length,
  end: host.lines.filter((l) => l === `gesture end ${id}`).length,
});

try {
  const { page, consoleErrors, foreignRequests } = await openPage(browser, host.address);
  await page.waitForTimeout(500);

  const dials = [
    ["mod", "mod_depth"], ["dimension", "dimension"], ["expanse", "expanse"], ["shimmer", "shimmer"],
    ["ascend", "ascend"], ["descend", "descend"], ["drive", "drive"], ["derez", "derez"], ["mirel", "mirel"],
    ["input_gain", "input_gain"], ["output_gain", "output_gain"],
  ];
  for (const [control, id] of dials) {
    await check(`dial ${control} drags ${id} with one gesture`, async () => {
      const before = await host.get(id);
      const g0 = gestures(id);
      await dragBy(page, control, 0, -40);
      await host.waitFor(new RegExp(`^gesture end ${id}$`));
      const after = await until(async () => { const v = await host.get(id); return v !== before ? v : undefined; }, 3000, `${id} to move`);
      assert.ok(after > before, `${id} ${before} -> ${after}`);
      const g1 = gestures(id);
      assert.equal(g1.begin - g0.begin, 1);
      assert.equal(g1.end - g0.end, 1);
    });
  }

  await check("a 2-pixel press-and-move changes nothing; double-click on the body resets to the preset value", async () => {
    const before = await host.get("derez");
    const c = await centreOf(page, "derez");
    await page.mouse.move(c.x + 20, c.y + 20);
    await page.mouse.down();
    await page.mouse.move(c.x + 20, c.y + 18);
    await page.mouse.up();
    await page.waitForTimeout(150);
    assert.equal(await host.get("derez"), before);
    await page.mouse.dblclick(c.x + 18, c.y - 18);
    await until(async () => (await host.get("derez")) === 0, 3000, "derez back to 0");
  });

  await check("typing into a dial's value sets the parameter", async () => {
    const typeInto = async (id, text) => {
      const c = await centreOf(page, id);
      await page.mouse.dblclick(c.x, c.y);
      await page.waitForSelector(`[data-ov-control="${id}-edit"]`);
      await page.keyboard.press("Control+A");
      await page.keyboard.type(text);
      await page.keyboard.press("Enter");
    };
    const readOutShows = (id, text) =>
      until(() => page.evaluate(([i, t]) => document.querySelector(`[data-ov-control="${i}"]`).textContent.includes(t), [id, text]),
            3000, `read-out ${text}`);

    await typeInto("dimension", "300");
    await until(async () => Math.abs((await host.get("dimension")) - 3.5) < 0.01, 3000, "dimension 3.5");
    await readOutShows("dimension", "300%");

    // Gains commit through their own path (decibels to the gain curve).
    await typeInto("output_gain", "-7.5");
    await until(async () => Math.abs((await host.get("output_gain")) - 52.5 / 66) < 0.002, 3000, "output at -7.5 dB");
    await readOutShows("output_gain", "-7.5dB");
  });

  await check("the wheel nudges a dial in one gesture; Alt-press resets INPUT to unity", async () => {
    const before = await host.get("expanse");
    const g0 = gestures("expanse");
    const c = await centreOf(page, "expanse");
    await page.mouse.move(c.x, c.y);
    for (let i = 0; i < 3; ++i) await page.mouse.wheel(0, -100);
    await host.waitFor(/^gesture end expanse$/, 2000);
    assert.ok((await host.get("expanse")) > before);
    assert.equal(gestures("expanse").begin - g0.begin, 1);

    await dragBy(page, "input_gain", 0, -30);
    await until(async () => Math.abs((await host.get("input_gain")) - 0.909) > 0.05, 3000, "input moved");
    const gi = await centreOf(page, "input_gain");
    await page.keyboard.down("Alt");
    await page.mouse.click(gi.x, gi.y);
    await page.keyboard.up("Alt");
    await until(async () => Math.abs((await host.get("input_gain")) - 0.909) < 0.002, 3000, "input at unity");
  });

  await check("double-clicking MIX resets it to 0.423", async () => {
    await dragBy(page, "mix", 40, 0);
    await until(async () => Math.abs((await host.get("mix")) - 0.423) > 0.01, 3000, "mix moved");
    const c = await centreOf(page, "mix");
    await page.mouse.dblclick(c.x + 30, c.y);
    await until(async () => Math.abs((await host.get("mix")) - 0.423) < 0.002, 3000, "mix 0.423");
  });

  await check("typed EXPANSE seconds go through the calibration and read back", async () => {
    const c = await centreOf(page, "expanse");
    await page.mouse.dblclick(c.x, c.y);
    await page.waitForSelector('[data-ov-control="expanse-edit"]');
    await page.keyboard.press("Control+A");
    await page.keyboard.type("5 sec");
    await page.keyboard.press("Enter");
    await host.waitFor(/^gesture end expanse$/);
    await until(() => page.evaluate(() => document.querySelector('[data-ov-control="expanse"]').textContent.includes("5.0sec")), 3000, "read-out 5.0sec");
    const raw = await host.get("expanse");
    assert.ok(raw > 0.1 && raw < 40 && Math.abs(raw - 5) > 0.01, `setting ${raw} is the calibrated one, not the typed seconds`);
  });

  await check("section switches turn their sections off and on", async () => {
    for (const [section, id] of [["reverb", "reverb_on"], ["shimmer", "shimmer_on"], ["character", "character_on"]]) {
      assert.equal(await host.get(id), 1);
      await page.click(`[data-ov-control="switch-${section}"]`);
      await until(async () => (await host.get(id)) === 0, 3000, `${id} off`);
      const label = await page.getAttribute(`[data-ov-control="switch-${section}"]`, "aria-label");
      await until(async () => (await page.getAttribute(`[data-ov-control="switch-${section}"]`, "aria-checked")) === "false", 3000, "unchecked");
      await page.click(`[data-ov-control="switch-${section}"]`);
      await until(async () => (await host.get(id)) === 1, 3000, `${id} on`);
      assert.ok(label);
    }
    // Reachable from the keyboard: Enter toggles the focused switch.
    await page.focus('[data-ov-control="switch-shimmer"]');
    await page.keyboard.press("Enter");
    await until(async () => (await host.get("shimmer_on")) === 0, 3000, "shimmer off by Enter");
    // The switch toggles from what it shows: press again only once the page shows it off.
    await until(async () => (await page.getAttribute('[data-ov-control="switch-shimmer"]', "aria-checked")) === "false", 3000, "shimmer shown off");
    await page.keyboard.press("Enter");
    await until(async () => (await host.get("shimmer_on")) === 1, 3000, "shimmer on by Enter");
  });

  await check("MOD view switches the dial to mod_rate and tells the host", async () => {
    await page.click('[data-ov-control="mod-view-rate"]');
    await until(async () => (await host.ui()).modView === 1, 3000, "modView 1");
    await until(() => page.getAttribute('[data-ov-control="mod"]', "data-param").then((p) => p === "mod_rate"), 3000, "mod_rate");
    await dragBy(page, "mod", 0, -30);
    await host.waitFor(/^gesture end mod_rate$/);
    await page.click('[data-ov-control="mod-view-amt"]');
    await until(async () => (await host.ui()).modView === 0, 3000, "modView 0");
  });

  await check("TAPE / TUBE sets drive_mode", async () => {
    await page.click('[data-ov-control="drive-mode-tube"]');
    await until(async () => (await host.get("drive_mode")) === 1, 3000, "tube");
    await page.click('[data-ov-control="drive-mode-tape"]');
    await until(async () => (await host.get("drive_mode")) === 0, 3000, "tape");
  });

  await check("the TYPE list chooses a reverb type and closes", async () => {
    await page.click('[data-ov-control="reverb_type"]');
    await page.click('[data-ov-control="reverb-type-2"]');
    await until(async () => (await host.get("reverb_type")) === 2, 3000, "PLATE");
    assert.equal(await page.locator('[data-ov-control="reverb-type-list"]').count(), 0);
    await until(async () => (await page.textContent('[data-ov-control="reverb_type"]')).includes("PLATE"), 3000, "shows PLATE");
    await page.click('[data-ov-control="reverb_type"]');
    await page.keyboard.press("Escape");
    assert.equal(await page.locator('[data-ov-control="reverb-type-list"]').count(), 0);
  });

  await check("AUTO moves OUTPUT against INPUT", async () => {
    await page.click('[data-ov-control="auto"]');
    await until(async () => (await host.ui()).autoGain === 1, 3000, "AUTO on");
    const inBefore = await host.get("input_gain");
    const outBefore = await host.get("output_gain");
    await dragBy(page, "input_gain", 0, -20);
    await host.waitFor(/^gesture end output_gain$/);
    const inAfter = await until(async () => { const v = await host.get("input_gain"); return v !== inBefore ? v : undefined; });
    const outAfter = await until(async () => { const v = await host.get("output_gain"); return v !== outBefore ? v : undefined; });
    // Relay-normalised gains are linear in decibels: one more in, one less out.
    assert.ok(Math.abs((inAfter - inBefore) + (outAfter - outBefore)) < 0.01, `in ${inBefore}->${inAfter}, out ${outBefore}->${outAfter}`);
    await page.click('[data-ov-control="auto"]');
    await until(async () => (await host.ui()).autoGain === 0, 3000, "AUTO off");
  });

  await check("linked ASCEND and DESCEND move together", async () => {
    await page.click('[data-ov-control="ascend-descend-link"]');
    await until(async () => (await host.ui()).adLinked === 1, 3000, "linked");
    const d0 = await host.get("descend");
    await dragBy(page, "ascend", 0, -20);
    await until(async () => (await host.get("descend")) > d0 + 0.02, 3000, "descend to follow");
    await page.click('[data-ov-control="ascend-descend-link"]');
    await until(async () => (await host.ui()).adLinked === 0, 3000, "unlinked");
  });

  await check("every whole MIX percentage typed in reads back as typed", async () => {
    const shown = () => page.textContent('[data-ov-control="mix-value"]');
    const wrong = [];
    for (let t = 0; t <= 100; ++t) {
      await page.click('[data-ov-control="mix-value"]');
      await page.keyboard.press("Control+A");
      await page.keyboard.type(String(t));
      await page.keyboard.press("Enter");
      const text = await until(async () => { const x = await shown(); return x === `${t}%` ? x : undefined; }, 1500, `${t}%`)
        .catch(async () => shown());
      if (text !== `${t}%`) wrong.push(`${t} -> ${text} (mix ${await host.get("mix")})`);
    }
    assert.deepEqual(wrong, []);
    assert.ok(Math.abs((await host.get("mix")) - 1) < 1e-6);
    await page.click('[data-ov-control="mix-value"]');
    await page.keyboard.press("Control+A");
    await page.keyboard.type("65");
    await page.keyboard.press("Enter");
    await until(async () => Math.abs((await host.get("mix")) - 0.4225) < 1e-6, 3000, "mix 0.4225");
  });

  await check("MIX from the keyboard: every key press is one whole gesture and moves the read-out", async () => {
    const shown = () => page.textContent('[data-ov-control="mix-value"]');
    await page.click('[data-ov-control="mix-value"]');
    await page.keyboard.press("Control+A");
    await page.keyboard.type("65");
    await page.keyboard.press("Enter");
    await until(async () => (await shown()) === "65%", 3000, "65%");
    await page.focus('[data-ov-control="mix"] [role="slider"]');
    const g0 = gestures("mix");
    const keys = [["ArrowRight", "66%"], ["ArrowUp", "67%"], ["ArrowLeft", "66%"], ["ArrowDown", "65%"], ["PageUp", "75%"],
                  ["PageDown", "65%"], ["Shift+ArrowRight", "75%"], ["End", "100%"], ["Home", "0%"], ["ArrowRight", "1%"]];
    for (const [n, [key, expected]] of keys.entries()) {
      await page.keyboard.press(key);
      // The read-out follows, and the gesture ends with the key: no further input comes.
      await until(async () => (await shown()) === expected, 2000, `${key} to read ${expected}`);
      await until(async () => gestures("mix").end - g0.end === n + 1, 2000, `the gesture of ${key} to end`);
      assert.equal(gestures("mix").begin - g0.begin, n + 1, key);
    }
    assert.ok(Math.abs((await host.get("mix")) - 0.0001) < 1e-6);
    // At an end a key sends nothing at all.
    await page.keyboard.press("Home");
    await page.keyboard.press("Home");
    await page.waitForTimeout(300);
    assert.equal(gestures("mix").begin - g0.begin, keys.length + 1);
    assert.equal(gestures("mix").end - g0.end, keys.length + 1);
  });

  await check("the section switches and the MIX read-out tell the host which parameter they edit", async () => {
    for (const [control, id] of [["switch-reverb", "reverb_on"], ["switch-shimmer", "shimmer_on"], ["switch-character", "character_on"],
                                 ["mix-value", "mix"]])
      assert.deepEqual(await controlIndices(page, control), [await paramIndexOf(page, id)], control);
  });

  await check("the hero dials' shadows carry their grain", async () => {
    // The shadow pictures of EXPANSE alone, at full strength on black. The share of pixels standing
    // out from their neighbourhood in each picture's upper-left quarter: about 0 for the blurred
    // gradient, from a few to 30 per cent with the specks.
    const pictures = await page.evaluate(() => {
      const dial = document.querySelector('[data-ov-control="expanse"]');
      const d = dial.getBoundingClientRect();
      const shadows = [...dial.parentElement.querySelectorAll(":scope > svg")].filter((svg) => {
        const r = svg.getBoundingClientRect();
        return r.width > d.width && Math.abs(r.x + r.width / 2 - (d.x + d.width / 2)) < 1 && Math.abs(r.y + r.height / 2 - (d.y + d.height / 2)) < 1;
      });
      const stage = document.createElement("div");
      stage.id = "shadow-stage";
      Object.assign(stage.style, { position: "fixed", inset: "0", background: "#000", zIndex: "1000" });
      let left = 0;
      const boxes = shadows.map((svg) => {
        const copy = svg.cloneNode(true);
        const size = svg.getBoundingClientRect().width;
        Object.assign(copy.style, { left: `${left}px`, top: "0px", opacity: "1" });
        stage.append(copy);
        const box = { x: left + size / 2 - 40, y: size / 2 - 40, width: 40, height: 40 };
        left += Math.ceil(size);
        return box;
      });
      document.body.append(stage);
      return boxes;
    });
    assert.equal(pictures.length, 4);
    const grain = [];
    for (const clip of pictures) grain.push(await speckle(page, clip));
    await page.evaluate(() => document.getElementById("shadow-stage").remove());
    const mean = grain.reduce((a, b) => a + b, 0) / grain.length;
    assert.ok(mean > 0.05 && Math.max(...grain) > 0.1, grain.map((g) => g.toFixed(3)).join(", "));
  });

  await check("the rack drag puts REVERB first and the plug-in's order follows", async () => {
    assert.equal(await host.get("shimmer_path"), 1);
    assert.equal(await host.get("char_pos"), 0);
    await clearSent(page);
    // A 5-pixel header drag changes nothing.
    await dragBy(page, "section-reverb", -5, 0, 2);
    await page.waitForTimeout(150);
    assert.deepEqual(await sentEvents(page, "setRackOrder"), []);
    await dragBy(page, "section-reverb", -(721 - 280), 0, 12);
    const sent = await until(() => sentEvents(page, "setRackOrder").then((e) => e.length ? e : undefined), 3000, "setRackOrder");
    assert.deepEqual(sent.map((e) => e.payload), [{ shimmerLoop: false, charPos: 1 }]);
    await until(async () => (await host.get("shimmer_path")) === 0 && (await host.get("char_pos")) === 1, 3000, "plug-in order");
    await page.waitForTimeout(400);
    const offsets = await page.evaluate(() => Object.fromEntries([...document.querySelectorAll("[data-section]")].map((e) => [e.dataset.section, Number(e.dataset.offset) + 0])));
    assert.deepEqual(offsets, { reverb: 0, shimmer: 221, character: -221 });
    // Dropping a section back on its own slot sends nothing.
    await clearSent(page);
    await dragBy(page, "section-shimmer", 10, 0, 3);
    await page.waitForTimeout(200);
    assert.deepEqual(await sentEvents(page, "setRackOrder"), []);
  });

  await check("no console errors and no request outside the plug-in's server", async () => {
    assert.deepEqual(consoleErrors, []);
    assert.deepEqual(foreignRequests, []);
  });
} finally {
  await browser.close();
  await host.stop();
}
finish();

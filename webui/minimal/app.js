// The smallest page that proves the path: reads the initialisation data, moves the mix
// relay with drag gestures, follows the host's value and counts the meter events.
(function () {
  "use strict";
  const juce = window.__JUCE__;
  const hostPresent = juce !== undefined && juce.backend !== undefined;
  const init = hostPresent ? juce.initialisationData : {};
  const sliders = (init.__juce__sliders || []);
  document.getElementById("param-count").textContent = String(sliders.length);
  if (!hostPresent) return;

  const backend = juce.backend;
  const mixId = "__juce__slider" + "mix";
  const input = document.getElementById("mix");
  const shown = document.getElementById("mix-value");
  let props = { start: 0, end: 1 };
  let dragging = false;

  backend.addEventListener(mixId, function (e) {
    if (e.eventType === "propertiesChanged") props = e;
    if (e.eventType === "valueChanged") {
      shown.textContent = Number(e.value).toFixed(3);
      if (!dragging) input.value = String((e.value - props.start) / (props.end - props.start));
    }
  });
  backend.emitEvent(mixId, { eventType: "requestInitialUpdate" });

  input.addEventListener("pointerdown", function () {
    dragging = true;
    backend.emitEvent(mixId, { eventType: "sliderDragStarted" });
  });
  input.addEventListener("input", function () {
    const v = props.start + Number(input.value) * (props.end - props.start);
    backend.emitEvent(mixId, { eventType: "valueChanged", value: v });
  });
  input.addEventListener("change", function () {
    if (!dragging) return;
    dragging = false;
    backend.emitEvent(mixId, { eventType: "sliderDragEnded" });
  });

  let meterEvents = 0;
  backend.addEventListener("meters", function (m) {
    meterEvents += 1;
    document.getElementById("meter-out").textContent = Number(m.outRms).toFixed(3);
  });
  setInterval(function () {
    document.getElementById("meter-rate").textContent = String(meterEvents);
    meterEvents = 0;
  }, 1000);
})();

// The smallest page that proves the path through JUCE's frontend library: reads the
// initialisation data, moves the mix relay with drag gestures, follows the host's value
// and counts the meter events.
import "juce-framework-frontend-mirror/check_native_interop.js";
import { getSliderState } from "juce-framework-frontend-mirror";
import "./style.css";

const juce = window.__JUCE__;
const sliders = juce.initialisationData.__juce__sliders ?? [];
document.getElementById("param-count").textContent = String(sliders.length);

if (sliders.includes("mix")) {
  const mix = getSliderState("mix");
  const input = document.getElementById("mix");
  const shown = document.getElementById("mix-value");
  let dragging = false;

  const show = () => {
    shown.textContent = mix.getScaledValue().toFixed(3);
    if (!dragging) input.value = String(mix.getNormalisedValue());
  };
  mix.valueChangedEvent.addListener(show);
  mix.propertiesChangedEvent.addListener(show);

  input.addEventListener("pointerdown", () => {
    dragging = true;
    mix.sliderDragStarted();
  });
  input.addEventListener("input", () => mix.setNormalisedValue(Number(input.value)));
  input.addEventListener("change", () => {
    if (!dragging) return;
    dragging = false;
    mix.sliderDragEnded();
  });
}

let meterEvents = 0;
juce.backend.addEventListener("meters", (m) => {
  meterEvents += 1;
  document.getElementById("meter-out").textContent = Number(m.outRms).toFixed(3);
});
setInterval(() => {
  document.getElementById("meter-rate").textContent = String(meterEvents);
  meterEvents = 0;
}, 1000);

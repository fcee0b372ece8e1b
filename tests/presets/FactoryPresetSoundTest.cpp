// Every factory preset, loaded through the page's handler and fed an impulse at mix 1, must
// ring: finite, audible, and with a tail whose length follows the preset's EXPANSE.
#include "core/NimbrelProcessor.h"
#include "../engine/wiring/WiringTestSupport.h"
#include "presets/PresetPageHandlers.h"

#include <gtest/gtest.h>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

struct PresetTail
{
    juce::String name;
    int reverbType = 0;
    double expanse = 0, rt60 = 0, energy = 0;
    bool finite = true;
};

PresetTail renderPreset (int index)
{
    NimbrelProcessor p;
    PresetPageHandlers handlers (p);
    handlers.loadPreset (index);
    auto* mix = p.parameters.getParameter ("mix");
    mix->setValueNotifyingHost (1.0f);

    const auto& row = PresetManager::getFactoryPresets()[index];
    PresetTail t;
    t.name = row.name;
    t.reverbType = row.reverbType;
    t.expanse = row.exp;

    p.setRateAndBufferSizeDetails (kRate, kBlock);
    p.prepareToPlay (kRate, kBlock);
    const double seconds = std::min (3.0 * row.exp + 2.0, 40.0);
    const int total = (int) (seconds * kRate);
    juce::AudioBuffer<float> out (2, total), block (2, kBlock);
    juce::MidiBuffer midi;
    for (int pos = 0; pos < total; pos += kBlock)
    {
        const int n = std::min (kBlock, total - pos);
        block.setSize (2, n, false, false, true);
        block.clear();
        if (pos == 0)
            for (int ch = 0; ch < 2; ++ch)
                block.setSample (ch, 0, 0.5f);
        p.processBlock (block, midi);
        for (int ch = 0; ch < 2; ++ch)
            out.copyFrom (ch, pos, block, ch, 0, n);
    }
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < total; ++i)
            t.finite = t.finite && std::isfinite (out.getSample (ch, i));
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < total; ++i)
            t.energy += (double) out.getSample (ch, i) * out.getSample (ch, i);
    t.rt60 = nimbrel::test::rt60 (out, 0, kRate, -5.0, -25.0);
    return t;
}
} // namespace

TEST (FactoryPresetSound, EveryPresetRingsForAboutItsExpanse)
{
    std::vector<PresetTail> tails;
    for (int i = 0; i < PresetManager::numFactoryPresets; ++i)
    {
        const auto t = renderPreset (i);
        tails.push_back (t);
        SCOPED_TRACE (t.name.toStdString());
        EXPECT_TRUE (t.finite);
        std::printf ("%-22s type %d expanse %6.2f rt60 %6.2f energy %.2e\n", t.name.toRawUTF8(), t.reverbType,
                     t.expanse, t.rt60, t.energy);

        // CHAMBER and BLOOM have no unit yet: their presets only need to be finite.
        if (t.reverbType == 3 || t.reverbType == 6)
            continue;
        // The impulse carries 0.5 of energy (0.25 per channel); a tail 30 dB under it is audible.
        EXPECT_GT (t.energy, 5.0e-4) << "silent";
        ASSERT_GT (t.rt60, 0.0) << "the tail never fell 25 dB";
        // Character stages, gates and the ducker shape a preset's tail, so the bound is loose:
        // within a factor of three of the EXPANSE it was voiced at.
        EXPECT_GT (t.rt60, t.expanse / 3.0) << "rt60 " << t.rt60 << " expanse " << t.expanse;
        EXPECT_LT (t.rt60, t.expanse * 3.0 + 0.5) << "rt60 " << t.rt60 << " expanse " << t.expanse;
    }

    auto find = [&tails] (const char* name) -> const PresetTail*
    {
        for (auto& t : tails)
            if (t.name == name)
                return &t;
        return nullptr;
    };
    const auto* trench = find ("Mariana Trench");
    const auto* slap = find ("Lo-Fi Slap");
    ASSERT_NE (trench, nullptr);
    ASSERT_NE (slap, nullptr);
    for (const auto& t : tails)
        if (t.reverbType != 3 && t.reverbType != 6 && &t != trench)
            EXPECT_GT (trench->rt60, t.rt60) << "the longest tail is Mariana Trench's, not " << t.name;
    EXPECT_LT (slap->rt60, 1.0) << "a slap is short";
}

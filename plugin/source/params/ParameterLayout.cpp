/*
 * Turns the ordered id list into the JUCE parameter layout. For each id, createParameterLayout
 * separates the pair from the plain id, looks up the definition that the pairs' copies share, and
 * has makeParameter build the matching JUCE object. Ranges, defaults and text conversions are
 * chosen by plain id, so a pair's copy behaves like the front one apart from its id, name and
 * automation gate. The definition table is searched by id, so the order of its rows does not
 * affect the host order.
 */
#include "params/ParameterLayout.h"
#include <cmath>

namespace nimbrel::params
{
namespace
{
// Skew that puts `centre` at normalised 0.5, computed in single precision like the range does.
float skewForCentre (float start, float end, float centre)
{
    // JUCE maps a value to its proportion of the range raised to the skew, so this solves
    // proportion ^ skew = 0.5. For 0.5 to 5 with centre 2 the proportion is 1.5 / 4.5, about
    // 0.333, and the skew about 0.631. The centre must lie strictly between start and end: at the
    // end the divisor is log 1 = 0.
    return std::log (0.5f) / std::log ((centre - start) / (end - start));
}

const std::vector<ParamDefinition>& definitions()
{
    using K = Kind;
    // Fields run id, name, kind, start, end, interval, skew, default, then optionally label,
    // automatable and choices. For boolean and choice rows makeParameter reads neither the range
    // fields nor the label. A choice default is an index into its own list, so 3 for drive_band
    // selects "HPF".
    static const std::vector<ParamDefinition> defs {
        { "mix", "Mix", K::floating, 0, 1, 0.0001f, 0.5f, 0.423f },
        { "dimension", "Dimension", K::floating, 0.5f, 5, 0.01f, skewForCentre (0.5f, 5, 2), 2 },
        { "expanse", "Expanse", K::floating, 0.1f, 40, 0.01f, 0.5f, 2.4f },
        { "timbre", "Timbre", K::floating, 0, 1, 0.001f, 1, 0.5f, "", false },
        { "ascend", "Ascend", K::floating, 0, 1, 0.001f, 1, 0 },
        { "descend", "Descend", K::floating, 0, 1, 0.001f, 1, 0 },
        { "drive", "Drive", K::floating, 0, 1, 0.001f, 1, 0.2f },
        { "mirel", "Mirel", K::floating, 0.01f, 1, 0.001f, 1, 0.109f },
        { "shimmer", "Shimmer", K::floating, 0, 1, 0.001f, 1, 0 },
        { "input_gain", "Input", K::floating, 0, kGainEnd, 0, 1, kGainMiddle },
        { "output_gain", "Output", K::floating, 0, kGainEnd, 0, 1, kGainMiddle },
        { "mod_depth", "Mod Depth", K::floating, 0, 1, 0.001f, 1, 0.5f },
        { "mod_rate", "Mod Rate", K::floating, 0, 10, 0.01f, 0.4f, 1 },
        { "diffusion", "Diffusion", K::floating, 0, 1, 0.001f, 1, 1 },
        { "damping", "Damping", K::floating, 0, 1, 0.001f, 1, 0.8f },
        { "hpf_freq", "HPF", K::floating, 20, 1000, 1, 0.35f, 40 },
        { "lpf_freq", "LPF", K::floating, 500, 20000, 1, 0.35f, 8000 },
        { "early_mod", "Early Mod", K::floating, 0, 1, 0.001f, 1, 0, "", false },
        { "ducking_amount", "Ducking", K::floating, 0, 1, 0.001f, 1, 0 },
        { "tilt_eq", "Tilt EQ", K::floating, -12, 12, 0.01f, 1, 0 },
        { "hiss", "Mirel Hiss", K::floating, 0, 1, 0.001f, 1, 0 },
        { "saturation", "Saturation", K::floating, 0, 1, 0.001f, 1, 1, "", false },
        { "gate", "Gate", K::floating, -81, 0, 0.1f, 1, -81, "", false },
        { "wow_rate", "Mirel Rate", K::floating, 0, 4, 0.001f, skewForCentre (0, 4, 0.1f), 0.1f, "", false },
        { "wow_rnd", "Mirel Mod", K::floating, 0, 4, 0.001f, 0.5f, 1 },
        { "filter_path", "Filter Path", K::boolean, 0, 1, 0, 1, 0 },
        { "mirel_path", "Mirel Path", K::boolean, 0, 1, 0, 1, 0, "", false },
        { "shimmer_path", "Shimmer Position", K::boolean, 0, 1, 0, 1, 1 },
        { "char_pos", "Character Position", K::choice, 0, 2, 0, 1, 0, "", true, { "First", "Middle", "Last" } },
        { "derez", "Derez", K::floating, 0, 1, 0.001f, 1, 0 },
        { "char_order", "Character Order", K::choice, 0, 5, 0, 1, 0, "", false,
          { "Drive Mirel Derez", "Drive Derez Mirel", "Mirel Drive Derez",
            "Mirel Derez Drive", "Derez Drive Mirel", "Derez Mirel Drive" } },
        { "pairs_linked", "Surround Pairs Linked", K::boolean, 0, 1, 0, 1, 1, "", false },

        { "predelay", "Pre-Delay", K::floating, 0, 500, 0.1f, 0.5f, 0, "ms" },
        { "reverse", "Reverse", K::boolean, 0, 1, 0, 1, 0, "", false },
        { "drive_mode", "Drive Mode", K::choice, 0, 1, 0, 1, 0, "", true, { "Tape", "Tube" } },
        { "reverb_on", "Reverb On", K::boolean, 0, 1, 0, 1, 1 },
        { "shimmer_on", "Shimmer On", K::boolean, 0, 1, 0, 1, 1 },
        { "character_on", "Character On", K::boolean, 0, 1, 0, 1, 1 },
        { "reverb_type", "Reverb Type", K::choice, 0, 6, 0, 1, 0, "", true,
          { "Mirel", "Hall", "Plate", "Chamber", "Spring", "Reverse", "Bloom" } },
        { "drive_band", "Drive Band", K::choice, 0, 3, 0, 1, 3, "", true, { "Off", "LPF", "BPF", "HPF" } },
        { "drive_freq", "Drive Freq", K::floating, 20, 20000, 1, skewForCentre (20, 20000, 632), 400, "Hz" },
        { "drive_slope", "Drive Slope", K::choice, 0, 1, 0, 1, 0, "", true, { "6 dB/oct", "12 dB/oct" } },

        { "wet_pan_x", "Reverb Position X", K::floating, -1, 1, 0.001f, 1, 0 },
        { "wet_pan_y", "Reverb Position Y", K::floating, -1, 1, 0.001f, 1, 0 },
        { "source_pan_x", "Source Position X", K::floating, -1, 1, 0.001f, 1, 0 },
        { "source_pan_y", "Source Position Y", K::floating, -1, 1, 0.001f, 1, 0 },
    };
    return defs;
}

bool isGainId (const juce::String& id) { return id == "input_gain" || id == "output_gain"; }

juce::AudioParameterFloatAttributes floatAttributes (const ParamDefinition& def)
{
    // Float parameters that match none of the ids below keep JUCE's own text conversion in both
    // directions; mix replaces only the value-to-text half.
    auto a = juce::AudioParameterFloatAttributes().withLabel (def.label).withAutomatable (def.automatable);
    const juce::String id (def.id);
    if (isGainId (id))
        a = a.withStringFromValueFunction ([] (float v, int) { return gainText (v); })
             .withValueFromStringFunction ([] (const juce::String& t) { return gainValueFromText (t); });
    else if (id == "wet_pan_x" || id == "source_pan_x")
        a = a.withStringFromValueFunction ([] (float v, int) { return wetPanText (v, "LEFT", "RIGHT"); })
             .withValueFromStringFunction ([] (const juce::String& t) { return wetPanValue (t, 'L'); });
    else if (id == "wet_pan_y" || id == "source_pan_y")
        a = a.withStringFromValueFunction ([] (float v, int) { return wetPanText (v, "BACK", "FRONT"); })
             .withValueFromStringFunction ([] (const juce::String& t) { return wetPanValue (t, 'B'); });
    else if (id == "mix")
        // Three decimals as always ("0.423"); a fourth only for the finer values (0.4225).
        a = a.withStringFromValueFunction ([] (float v, int maximumLength)
        {
            // After scaling by 1000, neighbouring 0.0001 steps are 0.1 apart, so 0.05 is half a
            // step of tolerance for float error. 0.423 lands on 423 and gets three decimals;
            // 0.4225 lands on 422.5, is 0.5 away from a whole number and gets four.
            const bool onOldStep = std::abs (v * 1000.0f - std::round (v * 1000.0f)) < 0.05f;
            const juce::String text (v, onOldStep ? 3 : 4);
            // A maximum length of zero or less means no limit.
            return maximumLength > 0 ? text.substring (0, maximumLength) : text;
        });
    return a;
}

// MIX reads as the square root of its value in whole per cent: a step of 0.0001 holds the square
// of every whole percentage (1 % is 0.0001, 65 % is 0.4225), where 0.001 missed 1 % and 2 %.
// Multiples of 0.001 keep the single-precision value the 0.001 step gave them (0.0001 * 4230 is
// one bit below 0.001 * 423), so saved settings play bit for bit as they did.
juce::NormalisableRange<float> makeMixRange (const ParamDefinition& def)
{
    juce::NormalisableRange<float> range (def.start, def.end, nullptr, nullptr, [] (float start, float end, float v)
    {
        // Adding 0.5 before the floor rounds to the nearest step, counted from start rather than
        // from zero.
        auto onStep = [start, v] (float step) { return start + step * std::floor ((v - start) / step + 0.5f); };
        const float coarse = onStep (0.001f), fine = onStep (0.0001f);
        // The limit is half a fine step. 0.4230 lies on both grids, so the two results differ by
        // float error at most and the coarse one is taken; 0.4225 is 0.0005 from the nearest
        // coarse step and stays fine.
        v = std::abs (fine - coarse) < 0.00005f ? coarse : fine;
        return v <= start || end <= start ? start : (v >= end ? end : v);
    });
    // The constructor taking a snap function has no arguments for these two. The skew is still
    // needed, because with null mapping functions JUCE converts to and from 0..1 with it: 0.5 puts
    // the value 0.25 at the middle of the control. Snapping is done by the function above, not by
    // this interval.
    range.interval = def.interval;
    range.skew = def.skew;
    return range;
}

juce::NormalisableRange<float> rangeOf (const ParamDefinition& def)
{
    // The gain range brings its own ends, mapping and snapping, so the start, end, interval and
    // skew in the two gain rows are not used. A change to the gain range belongs in the kGain
    // constants.
    if (isGainId (def.id))
        return makeGainRange();
    if (juce::String (def.id) == "mix")
        return makeMixRange (def);
    return { def.start, def.end, def.interval, def.skew };
}

std::unique_ptr<juce::RangedAudioParameter> makeParameter (const ParamDefinition& def, int pair, const LivePairs& live)
{
    // The plain id is kept beside the prefixed one because the special cases below compare against
    // it; a pair's full id, such as "side_mix", would not match. The 1 is JUCE's version hint for
    // the parameter.
    const juce::String plainId (def.id);
    juce::ParameterID pid { pairParamId (pair, def.id), 1 };
    juce::String name = pairParamName (pair, def.name);
    const auto p = (Pair) pair;

    switch (def.kind)
    {
        case Kind::floating:
        {
            // Tested before the pair, since the vertical pans carry no prefix and arrive as pair
            // 0; the next branch would make them ordinary floats that ignore the live mask.
            if (plainId == "wet_pan_y" || plainId == "source_pan_y")
                return std::make_unique<WideOnlyFloatParam> (live, std::move (pid), def.name, rangeOf (def),
                                                             def.defaultValue, floatAttributes (def));
            // Pair 0 gets plain JUCE classes here and in the cases below: LivePairs::store always
            // sets bit 0, so the front has no need of the live check that PairParam adds.
            if (pair == 0)
                return std::make_unique<juce::AudioParameterFloat> (pid, name, rangeOf (def), def.defaultValue,
                                                                    floatAttributes (def));
            return std::make_unique<PairParam<juce::AudioParameterFloat>> (live, p, std::move (pid), std::move (name),
                                                                           rangeOf (def), def.defaultValue,
                                                                           floatAttributes (def));
        }
        case Kind::boolean:
        {
            auto a = juce::AudioParameterBoolAttributes().withAutomatable (def.automatable);
            // True is the "Before Reverb" position, and the default of 1 in the table selects it.
            if (plainId == "shimmer_path")
                a = a.withStringFromValueFunction ([] (bool v, int) { return shimmerPositionText (v); })
                     .withValueFromStringFunction ([] (const juce::String& t) { return shimmerPositionFromText (t); });
            const bool d = def.defaultValue >= 0.5f;
            if (pair == 0)
                return std::make_unique<juce::AudioParameterBool> (pid, name, d, a);
            return std::make_unique<PairParam<juce::AudioParameterBool>> (live, p, std::move (pid), std::move (name), d, a);
        }
        case Kind::choice:
        {
            auto a = juce::AudioParameterChoiceAttributes().withAutomatable (def.automatable);
            // Choice defaults are stored as floats in the shared table and are whole numbers, so
            // the cast loses nothing.
            const int d = (int) def.defaultValue;
            if (pair == 0)
                return std::make_unique<juce::AudioParameterChoice> (pid, name, def.choices, d, a);
            return std::make_unique<PairParam<juce::AudioParameterChoice>> (live, p, std::move (pid), std::move (name),
                                                                            def.choices, d, a);
        }
    }
    return {};
}
} // namespace

const ParamDefinition* findDefinition (const juce::String& plainId)
{
    // The pointer refers to the static table and stays valid after the call. A null result is also
    // how splitPairId tells that what follows a prefix is not a parameter.
    for (auto& d : definitions())
        if (plainId == d.id)
            return &d;
    return nullptr;
}

std::pair<int, juce::String> splitPairId (const juce::String& id)
{
    // Starts at 1 because front ids have no prefix. A prefix counts only when a defined id follows
    // it: "side_mix" gives { 2, "mix" }, while "reverb_on" matches no prefix and comes back whole
    // as pair 0.
    for (int p = 1; p < kNumPairs; ++p)
    {
        const juce::String prefix = juce::String (kPairIds[(size_t) p]) + "_";
        if (id.startsWith (prefix))
        {
            auto rest = id.substring (prefix.length());
            if (findDefinition (rest) != nullptr)
                return { p, rest };
        }
    }
    return { 0, id };
}

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout (const LivePairs* livePairs)
{
    // Must not be null, and must outlive the parameters: the pair copies and the vertical pans
    // keep its address and read it whenever they are asked whether they can be automated.
    jassert (livePairs != nullptr);
    std::vector<std::unique_ptr<juce::RangedAudioParameter>> list;
    list.reserve (kNumParams);

    for (const auto& id : allParamIds())
    {
        const auto [pair, plain] = splitPairId (id);
        const auto* def = findDefinition (plain);
        // Each id in allParamIds needs a row in definitions() under its plain id, so a new
        // parameter has to be added in both places.
        jassert (def != nullptr);
        list.push_back (makeParameter (*def, pair, *livePairs));
    }
    // The layout moves the parameters out of the list and takes ownership, keeping their order.
    return { list.begin(), list.end() };
}
} // namespace nimbrel::params

/*
 * Gives state tests short helpers for driving a processor: parameters are read and set in their
 * real ranges, and state goes in as XML text and comes out as a block or parsed XML. Loading wraps
 * the text in JUCE's binary XML form and saving unwraps it, so both directions run the processor's
 * own state callbacks. A listener counts parameter gestures alongside.
 */
#pragma once

#include "core/NimbrelProcessor.h"
#include <gtest/gtest.h>
#include <memory>

namespace statetest
{
inline std::unique_ptr<NimbrelProcessor> makeProcessor()
{
    return std::make_unique<NimbrelProcessor>();
}

inline float raw (NimbrelProcessor& p, const juce::String& id)
{
    auto* v = p.parameters.getRawParameterValue (id);
    // EXPECT rather than ASSERT, because ASSERT's bare return needs a void function; the 0
    // returned below lets the test carry on after the recorded failure.
    EXPECT_NE (v, nullptr) << id;
    return v != nullptr ? v->load() : 0.0f;
}

inline void setRaw (NimbrelProcessor& p, const juce::String& id, float value)
{
    auto* param = p.parameters.getParameter (id);
    ASSERT_NE (param, nullptr) << id;
    // The host-facing setter takes a normalised value, so the real one is converted through the
    // parameter's own range first.
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

inline juce::MemoryBlock blockFromXml (const juce::String& xmlText)
{
    juce::MemoryBlock mb;
    auto xml = juce::parseXML (xmlText);
    // Text that does not parse fails the test here and yields an empty block, which loadXml still
    // passes on.
    EXPECT_NE (xml, nullptr) << xmlText;
    if (xml != nullptr)
        juce::AudioProcessor::copyXmlToBinary (*xml, mb);
    return mb;
}

inline void loadXml (NimbrelProcessor& p, const juce::String& xmlText)
{
    const auto mb = blockFromXml (xmlText);
    p.setStateInformation (mb.getData(), (int) mb.getSize());
}

inline juce::MemoryBlock save (NimbrelProcessor& p)
{
    juce::MemoryBlock mb;
    p.getStateInformation (mb);
    return mb;
}

inline std::unique_ptr<juce::XmlElement> savedXml (NimbrelProcessor& p)
{
    const auto mb = save (p);
    return juce::AudioProcessor::getXmlFromBinary (mb.getData(), (int) mb.getSize());
}

inline juce::String lastLogLine (NimbrelProcessor& p)
{
    return p.diagnostics.recentLines().strings.getLast();
}

// Counts change gestures the host would record.
struct GestureCounter : juce::AudioProcessorListener
{
    // The processor must outlive the counter, whose destructor unregisters from it.
    explicit GestureCounter (juce::AudioProcessor& proc) : processor (proc) { processor.addListener (this); }
    ~GestureCounter() override { processor.removeListener (this); }

    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
    {
        ++begins;
        touched.add (index);
    }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) override { ++ends; }

    juce::AudioProcessor& processor;
    int begins = 0, ends = 0;
    // Parameter indices in the order their gestures began, repeats included.
    juce::Array<int> touched;
};
} // namespace statetest

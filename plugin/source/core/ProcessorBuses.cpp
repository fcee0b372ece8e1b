/*
 * Judges bus layouts and describes the prepared one, with busStandIns shared by the layout check
 * and prepareToPlay so that both read a speaker set the same way.
 */
#include "core/NimbrelProcessor.h"
#include "surround/LayoutDescription.h"

bool NimbrelProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    // Only the main buses count; a missing bus gives a set without channels.
    const auto out = layouts.outputBuses.isEmpty() ? juce::AudioChannelSet() : layouts.outputBuses.getReference (0);
    const auto in = layouts.inputBuses.isEmpty() ? juce::AudioChannelSet() : layouts.inputBuses.getReference (0);
    return NimbrelSurroundRender::isBusPairSupported (busStandIns (in).speakersOf (in), busStandIns (out).speakersOf (out));
}

ov::surround::StandIns NimbrelProcessor::busStandIns (const juce::AudioChannelSet& delivered) const
{
    return NimbrelSurroundRender::standInsFor (delivered, wrapperType == wrapperType_VST3);
}

juce::String NimbrelProcessor::getSurroundLayoutJson() const
{
    ov::surround::SpeakerMap copy;
    {
        const juce::SpinLock::ScopedLockType sl (layoutSnapshotLock);
        copy = layoutSnapshot;
    }
    // Works on the copy, so the spin lock is held for one assignment and not while the text is
    // built.
    return ov::surround::describeLayoutJson (copy);
}

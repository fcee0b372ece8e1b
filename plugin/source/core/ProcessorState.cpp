/*
 * Saves and restores the parameter tree as XML, with the interface members added as attributes.
 * Loading judges the whole document before it changes a member, then sets the members, the
 * parameters and last what is derived from them: links, rack order and the reset request. The
 * version counters go up after the values they stand for.
 */
#include "core/NimbrelProcessor.h"
#include "core/ParameterChanges.h"
#include "core/StateDocument.h"

using namespace nimbrel;

void NimbrelProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // copyState flushes and copies under the tree's lock; the rest runs without it.
    auto xml = parameters.copyState().createXml();
    // destData is left untouched when there is no XML to write.
    if (xml == nullptr)
        return;

    state::InterfaceState s;
    s.hissEnabled = hissEnabled;
    s.presetIndex = presetIndex;
    {
        const juce::SpinLock::ScopedLockType sl (userPresetLock);
        s.userPreset = userPreset;
    }
    s.autoGainEnabled = autoGainEnabled;
    s.ascendDescendLinked = ascendDescendLinked;
    s.editorWidth = editorWidth;
    s.editorHeight = editorHeight;
    s.lowerPanel = lowerPanel;
    s.modView = modView;
    s.linkMask = linkMask.load();
    s.surroundPair = surroundPair.load();
    s.monitorMute = monitorMute.load();
    s.monitorSolo = monitorSolo.load();

    state::setInterfaceAttributes (*xml, s);
    destData.reset();
    copyXmlToBinary (*xml, destData);
}

void NimbrelProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    auto loaded = state::read (data, sizeInBytes);
    if (loaded.outcome == state::LoadResult::Outcome::unreadable)
    {
        diagnostics.log ("state NOT loaded: " + juce::String (sizeInBytes) + " bytes, not readable");
        return;
    }

    // A readable document that is not accepted is still logged with its root tag, but changes
    // nothing.
    diagnostics.log ("state loaded: " + juce::String (sizeInBytes) + " bytes, <" + loaded.rootTag + ">");
    if (loaded.outcome != state::LoadResult::Outcome::accepted)
        return;

    const auto& m = loaded.members;
    hissEnabled = m.hissEnabled;
    presetIndex = m.presetIndex;
    {
        const juce::SpinLock::ScopedLockType sl (userPresetLock);
        userPreset = m.userPreset;
    }
    autoGainEnabled = m.autoGainEnabled;
    ascendDescendLinked = m.ascendDescendLinked;
    editorWidth = m.editorWidth;
    editorHeight = m.editorHeight;
    lowerPanel = m.lowerPanel;
    modView = m.modView;
    surroundPair.store (m.surroundPair);
    monitorMute.store (m.monitorMute);
    monitorSolo.store (m.monitorSolo);
    ++channelMonitorVersion;

    // replaceState takes the tree's lock; the tree then sets every parameter from its child.
    parameters.replaceState (juce::ValueTree::fromXml (*loaded.root));

    uint32_t mask = m.linkMask;
    // Without a stored mask the single link switch decides, all pairs or none. It must be read
    // after replaceState, or it would still hold the previous value.
    if (! loaded.hasLinkMask)
    {
        auto* linked = parameters.getRawParameterValue ("pairs_linked");
        mask = (linked != nullptr && linked->load() >= 0.5f) ? params::kAllPairsMask : 0u;
    }
    // A mask of binary 110 gives anchor 1. An empty mask keeps the old anchor, which sourcePair
    // ignores for unlinked pairs.
    if (mask != 0)
        linkAnchor.store (lowestSetBit (mask));
    linkMask.store (mask);
    ++linkVersion;
    ++uiStateVersion;

    rackOrder.store (computeRackOrder (rawParams.shimmerPath->load(), rawParams.charPos->load()));
    // Engines that have played since their preparation are cleared by the next block.
    if (playedSincePreparation.load())
        resetRequested.store (true);
}

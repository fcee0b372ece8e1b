#include "core/PairLinking.h"

#include "core/NimbrelProcessor.h"
#include "core/NumberText.h"
#include "core/ParameterChanges.h"

using namespace nimbrel::params;

namespace
{
// The 32 values a pair owns, in copy order: the row, then the ten further per-pair ids.
const std::array<const char*, 32>& copiedIds()
{
    static const std::array<const char*, 32> ids = []
    {
        std::array<const char*, 32> a {};
        size_t n = 0;
        for (auto* id : kPairableIds) a[n++] = id;
        for (auto* id : kPredelayGroupIds) a[n++] = id;
        for (auto* id : kOnFlagIds) a[n++] = id;
        for (auto* id : kTypeGroupIds) a[n++] = id;
        return a;
    }();
    return ids;
}
} // namespace

void NimbrelProcessor::copyPairRow (int from, int to)
{
    if (from == to)
        return;

    for (auto* id : copiedIds())
    {
        auto* src = parameters.getParameter (pairParamId (from, id));
        auto* dst = parameters.getParameter (pairParamId (to, id));
        if (src == nullptr || dst == nullptr)
            continue;

        const float value = src->getValue();
        const float diff = std::abs (dst->getValue() - value);
        if (diff < 1.0e-6f)   // false for NaN, which is then copied over
            continue;
        nimbrel::setWithGesture (*dst, value);
    }
}

namespace nimbrel
{
void handleSetGroupLinked (NimbrelProcessor& processor, const juce::var& payload)
{
    int pair = -1;
    bool linked = true;
    if (auto* obj = payload.getDynamicObject())
    {
        // Any number is clamped just outside 0..8 first, so a huge one is ignored, not cast.
        pair = nimbrel::payloadInt (obj->getProperty ("pair"), -1, -1, kNumPairs);
        if (obj->hasProperty ("linked"))
            linked = (bool) obj->getProperty ("linked");
    }
    if (pair < 0 || pair >= kNumPairs)
        return;

    const uint32_t oldMask = processor.linkMask.load();
    uint32_t newMask = linked ? (oldMask | (1u << pair)) : (oldMask & ~(1u << pair));
    newMask &= kAllPairsMask;
    if (newMask == oldMask)
        return;

    const int anchor = processor.linkAnchor.load();
    if (anchor >= 0 && ((oldMask >> anchor) & 1u))
    {
        // While copying, the audio thread sees the union: every pair involved follows the anchor.
        const uint32_t both = oldMask | newMask;
        processor.linkMask.store (both);
        for (int i = 0; i < kNumPairs; ++i)
            if (((both >> i) & 1u) && i != anchor)
                processor.copyPairRow (anchor, i);
    }

    if (newMask != 0)
        processor.linkAnchor.store (lowestSetBit (newMask));
    processor.linkMask.store (newMask);
    ++processor.linkVersion;

    if (auto* all = processor.parameters.getParameter ("pairs_linked"))
    {
        const float target = newMask == kAllPairsMask ? 1.0f : 0.0f;
        if (! (std::abs (all->getValue() - target) < 1.0e-6f))
            setWithGesture (*all, target);
    }
}
} // namespace nimbrel

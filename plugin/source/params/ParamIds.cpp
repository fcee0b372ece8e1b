/*
 * Forms the ids and names of the pairs' parameters and fixes the host order of the whole set. That
 * order is the sequence of pushes in allParamIds; hostIndexOf returns positions in it, and the
 * parameter layout is created by walking the same list.
 */
#include "params/ParamIds.h"

namespace nimbrel::params
{
juce::String pairParamId (int pair, const char* plainId)
{
    if (pair == 0)
        return plainId;
    return juce::String (kPairIds[(size_t) pair]) + "_" + plainId;
}

juce::String pairParamName (int pair, const juce::String& plainName)
{
    if (pair == 0)
        return plainName;
    return juce::String (kPairNames[(size_t) pair]) + " " + plainName;
}

const std::vector<juce::String>& allParamIds()
{
    static const std::vector<juce::String> ids = []
    {
        std::vector<juce::String> v;
        v.reserve (kNumParams);
        auto addPair = [&v] (int pair, const auto& group)
        {
            for (auto* id : group)
                v.push_back (pairParamId (pair, id));
        };

        for (auto* id : kOrderedIds)
            v.emplace_back (id);
        // From here on, moving or inserting a push shifts the host index of everything after it.
        // The LFE row has its own push further down because these loops stop at toprear.
        v.emplace_back ("pairs_linked");
        for (int p = centre; p <= toprear; ++p)
            addPair (p, kPairableIds);
        addPair (front, kPredelayGroupIds);
        for (int p = centre; p <= toprear; ++p)
            addPair (p, kPredelayGroupIds);
        addPair (lfe, kPairableIds);
        addPair (lfe, kPredelayGroupIds);
        for (int p = front; p <= lfe; ++p)
            addPair (p, kOnFlagIds);
        for (int p = front; p <= lfe; ++p)
            addPair (p, kTypeGroupIds);
        for (auto* id : kPanIds)
            v.emplace_back (id);

        // 31 + 1 + 7 x 22 + 3 + 7 x 3 + 22 + 3 + 9 x 3 + 9 x 4 + 4 = 302.
        jassert ((int) v.size() == kNumParams);
        return v;
    }();
    return ids;
}

int hostIndexOf (const juce::String& id)
{
    const auto& ids = allParamIds();
    for (size_t i = 0; i < ids.size(); ++i)
        if (ids[i] == id)
            return (int) i;
    return -1;
}
} // namespace nimbrel::params

#include "diagnostics/ParameterSnapshot.h"
#include "presets/PresetManager.h"

namespace nimbrel
{
// The reports name factory presets through here; a row without a name reads as "".
juce::String factoryPresetName (int index)
{
    if (index < 0 || index >= PresetManager::numFactoryPresets)
        return {};
    const char* name = PresetManager::getFactoryPresets()[index].name;
    return name != nullptr ? juce::String (name) : juce::String();
}
} // namespace nimbrel

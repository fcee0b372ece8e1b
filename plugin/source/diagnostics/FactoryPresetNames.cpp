#include "diagnostics/ParameterSnapshot.h"

namespace nimbrel
{
// WIRING POINT: return PresetManager::getFactoryPresets()[index].name (empty when the row has
// none) once the factory preset table is in the build. Until then no row has a name, which
// the reports show as "".
juce::String factoryPresetName (int index)
{
    juce::ignoreUnused (index);
    return {};
}
} // namespace nimbrel

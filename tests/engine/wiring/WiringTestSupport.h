#pragma once

#include "engine/NimbrelEngine.h"
#include "support/Decay.h"
#include "support/Engine.h"
#include "support/Measure.h"
#include "support/Signals.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <algorithm>
#include <cmath>
#include <random>

namespace wiringtest
{
using namespace nimbrel::test;

// -240 dB: silence reads as a level these tests can subtract, not as -inf.
inline constexpr double kDbFloor = 1e-12;
} // namespace wiringtest

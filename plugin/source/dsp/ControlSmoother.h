#pragma once

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace nimbrel::dsp
{
// Linear control smoother with the interface of juce::SmoothedValue<float, Linear>. A new
// target within float tolerance of the current one is ignored, so a control the host
// rewrites every block with a value that differs only by rounding never restarts its ramp
// (JUCE 7's own class compares exactly).
class ControlSmoother
{
public:
    void reset (double sampleRate, double rampSeconds) noexcept
    {
        stepsToTarget = (int) std::floor (rampSeconds * sampleRate);
        setCurrentAndTargetValue (target);
    }

    void setCurrentAndTargetValue (float v) noexcept
    {
        current = target = v;
        countdown = 0;
    }

    void setTargetValue (float v) noexcept
    {
        const float diff = std::abs (v - target);
        if (diff <= FLT_MIN || diff <= FLT_EPSILON * std::max (std::abs (v), std::abs (target)))
            return;
        if (stepsToTarget <= 0)
        {
            setCurrentAndTargetValue (v);
            return;
        }
        target = v;
        countdown = stepsToTarget;
        step = (target - current) / (float) countdown;
    }

    float getNextValue() noexcept
    {
        if (countdown <= 0)
            return target;
        if (--countdown > 0)
            current += step;
        else
            current = target;
        return current;
    }

    float skip (int n) noexcept
    {
        if (n >= countdown)
        {
            setCurrentAndTargetValue (target);
            return target;
        }
        current += step * (float) n;
        countdown -= n;
        return current;
    }

    float getCurrentValue() const noexcept { return current; }
    float getTargetValue() const noexcept { return target; }
    bool isSmoothing() const noexcept { return countdown > 0; }
    int getStepsToTarget() const noexcept { return stepsToTarget; }

private:
    float current = 0.0f, target = 0.0f, step = 0.0f;
    int countdown = 0;
    int stepsToTarget = 0;
};
} // namespace nimbrel::dsp

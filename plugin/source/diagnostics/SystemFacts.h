#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Facts about the running system for the problem report. None of them names the user or
// the computer: no user name, no host name, no serial number.
namespace ov::system_facts
{
// "Debian GNU/Linux 12 (bookworm), Linux 6.1.0-18-amd64" (distribution and kernel release).
juce::String osDescription();
// "x64", "arm64", ...
juce::String architecture();
// The compiler this file was built with, for example "gcc 12.2.0".
juce::String compilerDescription();
// "Release" or "Debug".
juce::String buildType();

// The CPU line after "CPU: ".
juce::String cpuDescription();
// Physical memory in GB with one decimal.
juce::String ramDescription();
// Vendor and product name of the machine model from the firmware tables, or "unknown".
juce::String modelDescription();
// "en / GB (display en-GB)".
juce::String languageDescription();
// "Displays: N" and one line per display; `editor` (may be null) marks its display.
juce::StringArray displayLines (juce::Component* editor);

// The host application's file name ("ardour", "NIMBREL" for the Standalone).
juce::String hostProcessName();
// The "Binary: ..." text after the label, with the home folder shortened to "~".
juce::String binaryDescription();
// Replaces a leading home folder (compared without regard to case) by "~".
juce::String shortenHome (const juce::String& path, const juce::String& home);

// Offset of local time from UTC at this moment, in whole seconds.
int utcOffsetSeconds();
// "Z" for 0, else "+05:30", "-03:30".
juce::String formatUtcOffset (int offsetSeconds);
} // namespace ov::system_facts

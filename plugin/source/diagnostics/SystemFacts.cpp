/*
 * Collects facts about the machine, the build and the displays as short strings for a report. The
 * functions share no state and can be called in any order. Most ask JUCE or the C library, while
 * the system name and the computer model come from small Linux text files. Missing sources lead to
 * a fallback, an empty part or "unknown" rather than an error, so a caller gets printable text in
 * each case.
 */
#include "diagnostics/SystemFacts.h"
#include "dsp/SimdPath.h"

#include <cmath>
#include <ctime>
#include <sys/utsname.h>

namespace ov::system_facts
{
namespace
{
// A missing file gives an empty string, and a file without a line break is returned whole, with
// outer spaces trimmed.
juce::String firstLineOf (const juce::File& f)
{
    if (! f.existsAsFile())
        return {};
    return f.loadFileAsString().upToFirstOccurrenceOf ("\n", false, false).trim();
}

juce::String osReleaseValue (const juce::String& key)
{
    juce::StringArray lines;
    juce::File ("/etc/os-release").readLines (lines);
    // Including the "=" in the match keeps a key from matching a longer one that begins the same
    // way. The first match wins, and surrounding quotes are removed.
    for (auto& line : lines)
        if (line.startsWith (key + "="))
            return line.fromFirstOccurrenceOf ("=", false, false).trim().unquoted();
    return {};
}
} // namespace

juce::String osDescription()
{
    auto name = osReleaseValue ("PRETTY_NAME");
    if (name.isEmpty())
        name = juce::SystemStats::getOperatingSystemName();

    // Only the kernel release: the node name would name the computer.
    struct utsname u {};
    // If uname fails, the system name is returned alone, without the kernel part.
    if (uname (&u) == 0)
        return name + ", " + juce::String (u.sysname) + " " + juce::String (u.release);
    return name;
}

// Brings the two common spellings of each 64-bit family to one name. Others, such as riscv64, pass
// through unchanged, and a failed uname call gives "unknown".
juce::String architecture()
{
    struct utsname u {};
    const juce::String machine = uname (&u) == 0 ? juce::String (u.machine) : juce::String();
    if (machine == "x86_64" || machine == "amd64")
        return "x64";
    if (machine == "aarch64" || machine == "arm64")
        return "arm64";
    return machine.isNotEmpty() ? machine : juce::String ("unknown");
}

// clang is tested first because it defines __GNUC__ as well and would otherwise be reported as
// gcc.
juce::String compilerDescription()
{
   #if defined(__clang__)
    return "clang " + juce::String (__clang_version__).trim();
   #elif defined(__GNUC__)
    return "gcc " + juce::String (__VERSION__).trim();
   #else
    return "unknown compiler";
   #endif
}

// Fixed when the code is compiled, so it describes this binary and not the host that loads it.
juce::String buildType()
{
   #if JUCE_DEBUG
    return "Debug";
   #else
    return "Release";
   #endif
}

juce::String cpuDescription()
{
    using S = juce::SystemStats;
    juce::String text = S::getCpuVendor() + " " + S::getCpuModel().substring (0, 64).trim();
    // A negative clock speed is printed as 0 MHz.
    text << ", " << S::getNumCpus() << " threads / " << S::getNumPhysicalCpus() << " cores, "
         << juce::jmax (0, S::getCpuSpeedInMegahertz()) << " MHz";

    // These are the features the processor offers. The text after "hot loops" comes separately
    // from the SIMD code, so the two need not name the same thing.
    juce::StringArray features;
    if (S::hasSSE41()) features.add ("SSE4.1");
    if (S::hasAVX()) features.add ("AVX");
    if (S::hasAVX2()) features.add ("AVX2");
    if (S::hasAVX512F()) features.add ("AVX-512");
    if (S::hasNeon()) features.add ("NEON");
    if (! features.isEmpty())
        text << ", " << features.joinIntoString (" ");
    text << "; hot loops: " << nimbrel::simd::describe();
    return text;
}

juce::String ramDescription()
{
    // Dividing by 1024.0 keeps the fraction: 16000 MB prints as "15.6 GB", where integer division
    // would give 15.
    return juce::String (juce::SystemStats::getMemorySizeInMegabytes() / 1024.0, 1) + " GB";
}

juce::String modelDescription()
{
    const juce::File dmi ("/sys/devices/virtual/dmi/id");
    // The outer trim removes the joining space when one file is missing, so a lone vendor or
    // product name still comes out tidy, and two missing files reach the "unknown" case.
    const auto model = (firstLineOf (dmi.getChildFile ("sys_vendor")) + " "
                        + firstLineOf (dmi.getChildFile ("product_name"))).trim();
    return model.isNotEmpty() ? model : juce::String ("unknown");
}

juce::String languageDescription()
{
    using S = juce::SystemStats;
    // The user's first preferred language: LANGUAGE is a colon-separated preference list.
    auto preferred = S::getEnvironmentVariable ("LANGUAGE", {}).upToFirstOccurrenceOf (":", false, false).trim();
    // The sources are tried from the most specific down. LANGUAGE "de:en" gives "de"; without it,
    // LANG "de_DE.UTF-8" gives "de_DE"; JUCE's display language is the last resort.
    if (preferred.isEmpty())
        preferred = S::getEnvironmentVariable ("LANG", {}).upToFirstOccurrenceOf (".", false, false).trim();
    if (preferred.isEmpty())
        preferred = S::getDisplayLanguage();
    return S::getUserLanguage() + " / " + S::getUserRegion() + " (display " + preferred + ")";
}

juce::StringArray displayLines (juce::Component* editor)
{
    juce::StringArray lines;
    const auto& displays = juce::Desktop::getInstance().getDisplays().displays;
    lines.add ("Displays: " + juce::String (displays.size()));

    // The editor's display has the largest overlap with the window; on equal areas the later wins.
    int editorDisplay = -1;
    // With no editor, or one that is not showing, the index stays -1 and no display is marked as
    // holding the window.
    if (editor != nullptr && editor->isShowing())
    {
        const auto bounds = editor->getScreenBounds();
        // Starting below zero lets a display with no overlap qualify, so a showing editor is
        // matched to some display as long as one exists.
        juce::int64 best = -1;
        for (int i = 0; i < displays.size(); ++i)
        {
            const auto overlap = displays.getReference (i).totalArea.getIntersection (bounds);
            // The cast comes before the multiplication so that the product is computed in 64 bits.
            const auto area = (juce::int64) overlap.getWidth() * overlap.getHeight();
            if (area >= best)
            {
                best = area;
                editorDisplay = i;
            }
        }
    }

    for (int i = 0; i < displays.size(); ++i)
    {
        const auto& d = displays.getReference (i);
        juce::String line;
        // Displays are numbered from 1 in the text although the index starts at 0. A scale of 1.5
        // prints as 150 %.
        line << "  #" << (i + 1) << " " << juce::String (d.totalArea.getWidth()) << " x "
             << juce::String (d.totalArea.getHeight()) << " points at "
             << (int) std::lround (d.scale * 100.0) << " %, " << (int) std::lround (d.dpi) << " dpi";
        if (d.isMain)
            line << ", main";
        if (i == editorDisplay)
            line << ", this window";
        lines.add (line);
    }
    return lines;
}

juce::String hostProcessName()
{
    // Only the file name is kept, which leaves the folders of the host's path out of the report.
    return juce::File::getSpecialLocation (juce::File::hostApplicationPath).getFileName();
}

juce::String shortenHome (const juce::String& path, const juce::String& home)
{
    // The test for an empty home is needed because every path starts with an empty string and
    // would gain a "~". With home /home/user, /home/user/plug.so becomes ~/plug.so.
    if (home.isNotEmpty() && path.startsWithIgnoreCase (home))
        return "~" + path.substring (home.length());
    return path;
}

juce::String binaryDescription()
{
    const auto binary = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getFullPathName();
    // An unreadable path still yields a full line, with 0.0 MB and the epoch as its date. One MB
    // is 1048576 bytes here, so 5242880 bytes print as 5.0.
    const bool readable = binary.existsAsFile();
    const double megabytes = readable ? (double) binary.getSize() / 1048576.0 : 0.0;
    const auto modified = readable ? binary.getLastModificationTime() : juce::Time (0);
    return shortenHome (binary.getFullPathName(), home) + " (" + juce::String (megabytes, 1)
           + " MB, modified " + modified.formatted ("%Y-%m-%d %H:%M") + ")";
}

int utcOffsetSeconds()
{
    const std::time_t now = std::time (nullptr);
    std::tm local {};
    // Fills the caller's own struct, unlike localtime, whose shared buffer another thread could
    // overwrite. At 12:00 UTC in a zone two hours ahead, the local fields read 14:00 and the
    // result is 7200.
    localtime_r (&now, &local);
    // The local calendar time read as if it were UTC, minus the true UTC time.
    return (int) (timegm (&local) - now);
}

juce::String formatUtcOffset (int offsetSeconds)
{
    if (offsetSeconds == 0)
        return "Z";
    // Splitting the magnitude keeps the division and remainder positive: 20700 gives "+05:45" and
    // -12600 gives "-03:30". Seconds beyond a whole minute are dropped.
    const int magnitude = std::abs (offsetSeconds);
    // The sign comes from the offset itself, so -00:30 does not print as +00:30.
    return juce::String (offsetSeconds < 0 ? "-" : "+")
           + juce::String (magnitude / 3600).paddedLeft ('0', 2) + ":"
           + juce::String ((magnitude / 60) % 60).paddedLeft ('0', 2);
}
} // namespace ov::system_facts

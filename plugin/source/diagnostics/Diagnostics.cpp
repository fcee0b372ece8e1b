/*
 * Counts what happens to each audio block, logs changes to memory and to a shared file, and builds
 * a text report from both. A BlockScope around a block updates atomics; the one-second timer
 * compares them with the values it last logged and writes the lines, so block processing itself
 * formats no text and touches no file. prepared() starts the per-preparation figures afresh, while
 * the totals run on. The memory log has its own lock; the file is guarded by one lock for the
 * process and an advisory lock between processes. buildReport() reads all of this together with
 * system facts, the page's data and the saved state.
 */
#include "diagnostics/Diagnostics.h"
#include "diagnostics/SettingsDump.h"
#include "diagnostics/SystemFacts.h"
#include "dsp/CpuClones.h"
#include "surround/NimbrelSurroundRender.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ov
{
// A type that fell back to an internal lock could make the audio thread wait for the timer, so
// such a platform fails to build.
static_assert (std::atomic<double>::is_always_lock_free && std::atomic<float>::is_always_lock_free
                   && std::atomic<uint64_t>::is_always_lock_free,
               "block statistics must be lock-free on the audio thread");

namespace
{
constexpr size_t kMemoryLines = 400;
// Compared with the file size in bytes, while the amount kept below is counted in characters, so
// text with multi-byte characters can keep more bytes than that number.
constexpr juce::int64 kTrimThresholdBytes = 1048576;
constexpr int kTrimKeepCharacters = 262144;

// Shared by the instances in this process, which write to the same file. Other processes are held
// off by flock() instead.
juce::CriticalSection& fileLock()
{
    static juce::CriticalSection cs;
    return cs;
}

// Becomes true with the first instance, so later ones in the same process skip the trim.
std::atomic<bool>& trimLogFileOnce()
{
    static std::atomic<bool> done { false };
    return done;
}

// Time::formatted() has no field for milliseconds, so they are added separately: 7 becomes "007".
juce::String threeDigitMillis (const juce::Time& t)
{
    return juce::String (t.getMilliseconds()).paddedLeft ('0', 3);
}

// hh:mm:ss of a duration; hours keep all their digits past 99.
juce::String hms (juce::int64 ms)
{
    // Whole seconds, rounded down. A negative span, as when the clock was set back, shows as
    // 00:00:00; 3661000 ms gives 01:01:01.
    auto seconds = ms / 1000;
    if (seconds < 1)
        seconds = 0;
    return juce::String (seconds / 3600).paddedLeft ('0', 2) + ":"
           + juce::String ((seconds / 60) % 60).paddedLeft ('0', 2) + ":"
           + juce::String (seconds % 60).paddedLeft ('0', 2);
}

// printf's %g: six significant digits (44100, 48000, 192000).
juce::String gText (double value)
{
    char buffer[64];
    std::snprintf (buffer, sizeof (buffer), "%g", value);
    return buffer;
}

juce::String hostDescription()
{
    return juce::String (juce::PluginHostType().getHostDescription());
}

// Appends one line with a single write on a descriptor opened for appending, so lines of
// several processes interleave whole. The advisory lock and the inode check keep a writer
// from appending to a file that a trim in another process has just replaced.
bool appendToFile (const juce::File& file, const juce::String& line)
{
    const auto path = file.getFullPathName();
    const char* utf8 = path.toRawUTF8();
    const auto data = line.toUTF8();
    // sizeInBytes() counts the terminating zero, which must not reach the file.
    const size_t size = data.sizeInBytes() - 1;

    // Each retry opens the path again, so after a replacement it reaches the new file, or creates
    // one if the path is gone. After eight misses the line is given up rather than holding up the
    // caller.
    for (int attempt = 0; attempt < 8; ++attempt)
    {
        const int fd = ::open (utf8, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0)
            return false;

        ::flock (fd, LOCK_EX);
        // The lock may have been granted only after another process swapped the file. The
        // descriptor then still points to the old one, where the line would be lost. Inode numbers
        // are unique only within a device, so both are compared.
        struct stat opened {}, current {};
        if (::fstat (fd, &opened) != 0 || ::stat (utf8, &current) != 0
            || opened.st_ino != current.st_ino || opened.st_dev != current.st_dev)
        {
            ::close (fd);
            continue;
        }

        const char* p = data.getAddress();
        size_t left = size;
        while (left > 0)
        {
            const auto written = ::write (fd, p, left);
            if (written < 0)
            {
                // A signal interrupted the call before anything was written; the same bytes are
                // tried again.
                if (errno == EINTR)
                    continue;
                break;
            }
            p += written;
            left -= (size_t) written;
        }
        ::close (fd);
        // False when an error cut the line short. Closing the descriptor has already released the
        // lock.
        return left == 0;
    }
    return false;
}

// The caller must hold fileLock(). Does nothing for an unset path, a file that cannot be opened or
// one below the threshold.
void trimUnderFileLock (const juce::File& file)
{
    if (file == juce::File())
        return;

    const auto path = file.getFullPathName();
    const int fd = ::open (path.toRawUTF8(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;

    ::flock (fd, LOCK_EX);
    struct stat status {};
    if (::fstat (fd, &status) == 0 && (juce::int64) status.st_size >= kTrimThresholdBytes)
    {
        // Reading opens the file a second time. That does not drop the lock, because flock()
        // belongs to the descriptor opened above.
        auto text = file.loadFileAsString();
        if (text.length() > kTrimKeepCharacters)
            text = text.getLastCharacters (kTrimKeepCharacters);

        // The cut usually lands inside a line, so everything up to the first line break goes too.
        // Without any line break the file becomes empty.
        const int firstBreak = text.indexOfChar ('\n');
        text = firstBreak >= 0 ? text.substring (firstBreak + 1) : juce::String();

        // The shortened text is written to a temporary file first and then put in place of the
        // log, so a failed write leaves the old log intact. The log is a different file
        // afterwards, which is what appendToFile() checks for.
        juce::TemporaryFile temp (file);
        if (temp.getFile().replaceWithText (text, false, false, "\n"))
            temp.overwriteTargetFileWithTemporary();
    }
    ::close (fd);
}

juce::String levelText (float x)
{
    // Zero has no logarithm. Full scale 1.0 reads 0.0 dBFS and 0.5 reads -6.0; tiny values stop at
    // -200.
    if (x <= 0.0f)
        return "silence";
    const float db = juce::jmax (20.0f * std::log10 (x), -200.0f);
    return juce::String (db, 1) + " dBFS";
}

// Largest magnitude over all channels (a NaN never raises it, an infinity does) and the
// first channel holding a non-finite sample. Magnitudes are compared as their bit patterns
// (the same order for every non-NaN float), which the compiler turns into vector maxima; the
// float compare kept the loop one sample at a time.
NIMBREL_CLONES float scanBuffer (const juce::AudioBuffer<float>& buffer, int* firstBad) noexcept
{
    // firstBad may be null when the caller needs only the peak; otherwise it is set to -1 unless a
    // bad channel turns up.
    float peak = 0.0f;
    if (firstBad != nullptr)
        *firstBad = -1;

    const int n = buffer.getNumSamples();
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        const float* data = buffer.getReadPointer (ch);
        int32_t peakBits = 0, largestBits = 0;
        for (int i = 0; i < n; ++i)
        {
            uint32_t raw;
            std::memcpy (&raw, data + i, sizeof (raw));
            // Clearing the sign bit gives the magnitude, and the result fits a signed integer.
            const auto bits = (int32_t) (raw & 0x7FFFFFFFu);
            largestBits = bits > largestBits ? bits : largestBits;
            // 0x7F800000 is the pattern of infinity and larger ones are NaN, so a NaN counts as 0
            // here. largestBits keeps it, which is how the channel is still recognised as bad.
            const int32_t finiteBits = bits <= 0x7F800000 ? bits : 0;
            peakBits = finiteBits > peakBits ? finiteBits : peakBits;
        }
        float channelPeak;
        std::memcpy (&channelPeak, &peakBits, sizeof (channelPeak));
        peak = channelPeak > peak ? channelPeak : peak;
        // Only the first bad channel is kept, but the loop goes on because the peak covers the
        // remaining channels as well.
        if (firstBad != nullptr && *firstBad < 0 && largestBits >= 0x7F800000)
            *firstBad = ch;
    }
    return peak;
}

// A load and a store rather than one atomic step, so it suits a single writer per target: two
// threads raising the same one could lose the larger value. A NaN fails the comparison and changes
// nothing.
template <typename T>
void raise (std::atomic<T>& target, T value) noexcept
{
    if (value > target.load (std::memory_order_relaxed))
        target.store (value, std::memory_order_relaxed);
}

// Accepts \n, \r and \r\n as line ends, the last as a single one. A final line without a break is
// kept, and a break at the very end adds no empty line.
juce::StringArray splitLines (const juce::String& text)
{
    juce::StringArray lines;
    auto p = text.getCharPointer();
    auto start = p;
    while (! p.isEmpty())
    {
        const auto c = *p;
        if (c == '\n' || c == '\r')
        {
            lines.add (juce::String (start, p));
            ++p;
            if (c == '\r' && *p == '\n')
                ++p;
            start = p;
        }
        else
        {
            ++p;
        }
    }
    if (start != p)
        lines.add (juce::String (start, p));
    return lines;
}
} // namespace

// ---- process-wide state ------------------------------------------------------------------
std::atomic<int>& Diagnostics::aliveCount()
{
    static std::atomic<int> count { 0 };
    return count;
}

// Only ever counts up, so an instance number is not given out twice in a process, even after an
// instance has closed.
std::atomic<int>& Diagnostics::instanceCounter()
{
    static std::atomic<int> counter { 0 };
    return counter;
}

// Drawn once per process and shared by its instances, as eight hex digits. earlierSessions() uses
// it to tell this process's lines from others in the shared file.
juce::String Diagnostics::sessionId()
{
    static const juce::String id = []
    {
        const auto value = (uint32_t) juce::Random::getSystemRandom().nextInt();
        char buffer[16];
        std::snprintf (buffer, sizeof (buffer), "%08x", (unsigned) value);
        return juce::String (buffer);
    }();
    return id;
}

// An unset file when the system names no application data folder; logging then stays in memory.
juce::File Diagnostics::defaultLogFile()
{
    const auto appData = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
    if (appData == juce::File())
        return {};
    return appData.getChildFile ("Orlavane").getChildFile ("NIMBREL").getChildFile ("diagnostics.log");
}

juce::String Diagnostics::describePlugin()
{
    const juce::String version (NIMBREL_VERSION_STRING);
    // Drops the last part of the version, so 1.4.2 is shown as "v1.4 1.4.2". The trim removes the
    // trailing space left by an empty wrapper name.
    const auto majorMinor = version.upToLastOccurrenceOf (".", false, false);
    return (juce::String ("NIMBREL v") + majorMinor + " " + version + " "
            + juce::AudioProcessor::getWrapperTypeDescription (juce::PluginHostType::getPluginLoadedAs()))
        .trim();
}

// The speakers a delivered bus set stands for, as the processor reads it.
static surround::StandIns busStandIns (const juce::AudioProcessor& processor, const juce::AudioChannelSet& set)
{
    return NimbrelSurroundRender::standInsFor (set, processor.wrapperType == juce::AudioProcessor::wrapperType_VST3);
}

juce::String Diagnostics::describeBus (juce::AudioProcessor& processor, bool isInput)
{
    auto* bus = processor.getBus (isInput, 0);
    if (bus == nullptr)
        return "none";
    const auto set = bus->getCurrentLayout();
    // The names the layouts are listed by (nimbrel-render --list-layouts): JUCE 7.0.5 describes a dozen
    // accepted outputs as "Unknown", and the empty set as "Discrete #0".
    const auto description = set.isDisabled() ? juce::String ("Disabled")
                                              : NimbrelSurroundRender::layoutListName (busStandIns (processor, set).speakersOf (set));
    return description + " (" + juce::String (set.size()) + " ch)";
}

juce::String Diagnostics::singleLine (const juce::String& text)
{
    // A first pass only looks, so the usual text without control characters is returned without
    // being rebuilt.
    bool clean = true;
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = (uint32_t) *p;
        if (c < 0x20 || c == 0x7F || c == 0x85 || c == 0x2028 || c == 0x2029)
        {
            clean = false;
            break;
        }
    }
    if (clean)
        return text;

    juce::String out;
    // The 16 spare bytes leave room for a few escapes before the string has to grow.
    out.preallocateBytes (text.getNumBytesAsUTF8() + 16);
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        const auto code = (uint32_t) c;
        if (c == '\n')
            out << "\\n";
        else if (c == '\r')
            out << "\\r";
        else if (c == '\t')
            out << "\\t";
        else if (code < 0x20 || code == 0x7F)
            out << "\\x" << juce::String::toHexString ((int) code).paddedLeft ('0', 2);
        else if (code == 0x85 || code == 0x2028 || code == 0x2029)
            out << "\\u" << juce::String::toHexString ((int) code).paddedLeft ('0', 4);
        else
            out << juce::String::charToString (c);
    }
    return out;
}

// Takes the process lock that trimUnderFileLock() expects its caller to hold.
void Diagnostics::trimLogFile (const juce::File& file)
{
    const juce::ScopedLock fl (fileLock());
    trimUnderFileLock (file);
}

// ---- life cycle --------------------------------------------------------------------------
Diagnostics::Diagnostics()
    : logFile (defaultLogFile()),
      instanceNumber (instanceCounter().fetch_add (1) + 1),
      openedAt (juce::Time::currentTimeMillis())
{
    aliveCount().fetch_add (1);

    {
        // exchange() returns the earlier value, so exactly one instance sees false and trims, even
        // when several are created at once.
        const juce::ScopedLock fl (fileLock());
        if (! trimLogFileOnce().exchange (true))
            trimUnderFileLock (logFile);
    }

    log ("opened (" + describePlugin() + " in " + hostDescription() + ")");
    // The period matters to the messages: timerCallback() takes two idle ticks for two seconds.
    startTimer (1000);
}

Diagnostics::~Diagnostics()
{
    // Stopped first so that no further tick reviews the counters while the object goes away.
    stopTimer();
    // earlierSessions() counts this line against the "opened (" one. A process that dies before
    // reaching it shows up as never closed.
    log ("closed (open " + hms (juce::Time::currentTimeMillis() - openedAt) + ")");
    aliveCount().fetch_sub (1);
}

// ---- log ---------------------------------------------------------------------------------
void Diagnostics::log (const juce::String& rawText)
{
    // Escaped once here, so the memory log and the file hold the same text.
    const auto text = singleLine (rawText);
    const auto now = juce::Time::getCurrentTime();
    const auto millis = threeDigitMillis (now);

    {
        // Released before the file is touched, so a slow disk does not hold up recentLines().
        const juce::ScopedLock sl (lock);
        memoryLog.push_back (now.formatted ("%H:%M:%S.") + millis + "  " + text);
        while (memoryLog.size() > kMemoryLines)
            memoryLog.pop_front();
    }

    if (logFile == juce::File())
        return;

    // earlierSessions() takes this layout apart again: the 19-character date and time, two spaces
    // before "s=", then " #", the number and two spaces before the text. A change here needs the
    // same change there.
    const auto line = now.formatted ("%Y-%m-%d %H:%M:%S.") + millis + "  s=" + sessionId() + " #"
                      + juce::String (instanceNumber) + "  " + text + "\n";

    const juce::ScopedLock fl (fileLock());
    // Checked for each line, so logging resumes by itself if the folder was deleted meanwhile. The
    // line is already in memory if this fails.
    if (! logFile.getParentDirectory().createDirectory().wasOk())
        return;
    appendToFile (logFile, line);
}

juce::StringArray Diagnostics::recentLines() const
{
    juce::StringArray lines;
    const juce::ScopedLock sl (lock);
    for (auto& line : memoryLog)
        lines.add (line);
    return lines;
}

// ---- block statistics --------------------------------------------------------------------
void Diagnostics::prepared (double rate, int block) noexcept
{
    // Resets only what describes the current preparation. The problem counters and blocksTotal
    // keep running, because the timer compares them with the values it last logged.
    sampleRate.exchange (rate);
    preparedBlock.exchange (block);
    // Zero stands for no block seen yet; BlockScope tests for it before comparing sizes.
    minBlock.exchange (0);
    maxBlock.exchange (0);
    blocksSincePrepare.exchange (0);
    dspPeakSincePrepare.exchange (0.0f);
    dspSum.exchange (0.0);
    oversizeSincePrepare.exchange (0);
    oversizeLogged.store (false);
}

int Diagnostics::firstNonFiniteChannel (const juce::AudioBuffer<float>& buffer) noexcept
{
    int bad = -1;
    scanBuffer (buffer, &bad);
    return bad;
}

void Diagnostics::recordNonFiniteOutput (int channel) noexcept
{
    // The count grows with each bad block while the channel is overwritten, so the log line names
    // the channel of the latest one.
    nanBlocks.fetch_add (1, std::memory_order_relaxed);
    firstBadChannel.store (channel, std::memory_order_relaxed);
}

Diagnostics::BlockScope::BlockScope (Diagnostics& owner, juce::AudioProcessor& processor,
                                     const juce::AudioBuffer<float>& b) noexcept
    : diagnostics (owner), buffer (b), startTicks (juce::Time::getHighResolutionTicks())
{
    // Relaxed order is enough: each counter is a figure of its own, and no other data is published
    // through it.
    constexpr auto relaxed = std::memory_order_relaxed;
    auto& d = diagnostics;
    const int n = buffer.getNumSamples();

    // A rate of zero or less means that prepared() has not supplied one yet.
    if (d.sampleRate.load (relaxed) <= 0.0)
        d.beforePrepareBlocks.fetch_add (1, relaxed);

    const int prepared = d.preparedBlock.load (relaxed);
    // Counted twice on purpose: the total goes into the report, the count since preparation
    // decides whether the timer logs a warning.
    if (prepared > 0 && n > prepared)
    {
        d.oversizeBlocks.fetch_add (1, relaxed);
        d.oversizeSincePrepare.fetch_add (1, relaxed);
        d.oversizeSamples.store (n, relaxed);
    }

    const int smallest = d.minBlock.load (relaxed);
    if (smallest == 0 || n < smallest)
        d.minBlock.store (n, relaxed);
    if (n > d.maxBlock.load (relaxed))
        d.maxBlock.store (n, relaxed);

    d.hostChannels.store (buffer.getNumChannels(), relaxed);
    d.offline.store (processor.isNonRealtime(), relaxed);

    // If the host offers no play head or no position, the last known transport values stay. A
    // missing tempo is stored as 0, which tempo() takes as unknown.
    if (auto* playHead = processor.getPlayHead())
    {
        if (const auto position = playHead->getPosition())
        {
            d.playing.store (position->getIsPlaying(), relaxed);
            d.bpm.store (position->getBpm().orFallback (0.0), relaxed);
            const auto signature = position->getTimeSignature();
            d.timeSigNumerator.store (signature ? signature->numerator : 0, relaxed);
            d.timeSigDenominator.store (signature ? signature->denominator : 0, relaxed);
        }
    }

    // Measured before the processing. The clock is already running, so this scan is part of the
    // measured block time; the output scan in the destructor is not.
    if (buffer.getNumChannels() > 0 && n > 0)
        raise (d.inPeakSecond, scanBuffer (buffer, nullptr));
}

Diagnostics::BlockScope::~BlockScope()
{
    constexpr auto relaxed = std::memory_order_relaxed;
    auto& d = diagnostics;
    const int n = buffer.getNumSamples();
    const double rate = d.sampleRate.load (relaxed);

    // An empty block or an unknown rate has no duration to compare with.
    if (n > 0 && rate > 0.0)
    {
        const double elapsed = juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - startTicks);
        // The share of the block's own duration: 512 samples at 48000 Hz last 10.67 ms, so 2.67 ms
        // of work gives 0.25. Above 1 the block took longer than it plays.
        const auto fraction = (float) (elapsed / ((double) n / rate));
        raise (d.dspPeakSincePrepare, fraction);
        raise (d.dspPeakSecond, fraction);
        d.dspSum.store (d.dspSum.load (relaxed) + fraction, relaxed);
        if (fraction > 1.0f)
            d.overRealTimeBlocks.fetch_add (1, relaxed);
    }

    if (buffer.getNumChannels() > 0 && n > 0)
    {
        // One pass over the output yields both the peak and the first bad channel.
        int bad = -1;
        raise (d.outPeakSecond, scanBuffer (buffer, &bad));
        if (bad >= 0)
            d.recordNonFiniteOutput (bad);
    }

    d.blocksTotal.fetch_add (1, relaxed);
    d.blocksSincePrepare.fetch_add (1, relaxed);
    d.lastBlockMs.store (juce::Time::getMillisecondCounter(), relaxed);
}

// ---- one-second review -------------------------------------------------------------------
void Diagnostics::timerCallback()
{
    Peaks second;
    // Reading and resetting in one step starts the next second without a gap between the two.
    second.dsp = dspPeakSecond.exchange (0.0f);
    second.in = inPeakSecond.exchange (0.0f);
    second.out = outPeakSecond.exchange (0.0f);
    // The oldest entry is overwritten. describeAudio() takes the maximum over the ring, so the
    // order of the entries does not matter.
    peakRing[ringIndex] = second;
    ringIndex = (ringIndex + 1) % peakRing.size();

    // Audio counts as running if the total moved since the last tick.
    const auto total = blocksTotal.load();
    const bool running = total != seenBlocksTotal;
    if (running != loggedRunning)
    {
        if (running)
        {
            log ("audio running");
            loggedRunning = true;
            idleTicks = 0;
        }
        else
        {
            // The first idle tick only counts and the second one logs, so a pause of a single tick
            // goes unreported. Once the stop is logged, loggedRunning matches again and further
            // idle ticks add nothing.
            const int previous = idleTicks++;
            if (previous >= 1)
            {
                log ("audio stopped (no blocks for 2 s)");
                loggedRunning = false;
            }
        }
    }
    else if (running)
    {
        // Blocks came back before the second idle tick, so the count starts over.
        idleTicks = 0;
    }
    seenBlocksTotal = total;

    const bool nowPlaying = playing.load();
    if (nowPlaying != loggedPlaying)
    {
        log (nowPlaying ? "transport started" + tempo() : juce::String ("transport stopped"));
        loggedPlaying = nowPlaying;
    }

    const bool nowOffline = offline.load();
    if (nowOffline != loggedOffline)
    {
        log (nowOffline ? "offline render started" : "offline render ended");
        loggedOffline = nowOffline;
    }

    const int channels = hostChannels.load();
    // Zero means no block has arrived yet and is not reported as a change.
    if (channels > 0 && channels != loggedChannels)
    {
        log ("host buffer now " + juce::String (channels) + " channels");
        loggedChannels = channels;
    }

    // Subtracting as unsigned keeps the difference right if a counter wraps past the int maximum.
    auto difference = [] (int now, int before) { return juce::String ((uint32_t) now - (uint32_t) before); };

    const int overRealTime = overRealTimeBlocks.load();
    if (overRealTime != loggedOverRealTime)
    {
        // The count covers the time since the last such line, the percentage the peak of the
        // second just taken from the atomics.
        log (difference (overRealTime, loggedOverRealTime) + " block(s) took longer than real time (worst "
             + juce::String (second.dsp * 100.0f, 1) + " %" + " of the block's time)");
        loggedOverRealTime = overRealTime;
    }

    const int nan = nanBlocks.load();
    if (nan != loggedNanBlocks)
    {
        log (difference (nan, loggedNanBlocks) + " block(s) of NaN / Inf output (channel "
             + juce::String (firstBadChannel.load()) + ")");
        loggedNanBlocks = nan;
    }

    const int beforePrepare = beforePrepareBlocks.load();
    if (beforePrepare != loggedBeforePrepare)
    {
        log (difference (beforePrepare, loggedBeforePrepare) + " block(s) before prepareToPlay");
        loggedBeforePrepare = beforePrepare;
    }

    // Only blocks larger than the current preparation count, so a re-preparation for the
    // larger size raises no false alarm.
    if (! oversizeLogged.load() && oversizeSincePrepare.load() != 0 && blocksSincePrepare.load() != 0)
    {
        log ("host sent a block of " + juce::String (oversizeSamples.load()) + " samples; prepared for "
             + juce::String (preparedBlock.load()));
        // One warning per preparation; prepared() clears the flag.
        oversizeLogged.store (true);
    }
}

juce::String Diagnostics::tempo() const
{
    const double tempoBpm = bpm.load();
    // Empty when the tempo is unknown, so callers can append the result as it is; otherwise ",
    // 120.00 bpm, 4/4".
    if (tempoBpm <= 0.0)
        return {};
    return ", " + juce::String (tempoBpm, 2) + " bpm, " + juce::String (timeSigNumerator.load()) + "/"
           + juce::String (timeSigDenominator.load());
}

juce::String Diagnostics::speakerOrder (juce::AudioProcessor& processor, bool isInput)
{
    auto* bus = processor.getBus (isInput, 0);
    if (bus == nullptr)
        return "-";
    const auto set = bus->getCurrentLayout();
    const auto standIns = busStandIns (processor, set);
    juce::StringArray names;
    for (auto type : set.getChannelTypes())
        names.add (juce::AudioChannelSet::getAbbreviatedChannelTypeName (standIns.speakerFor (type)));
    return names.joinIntoString (" ");
}

juce::StringArray Diagnostics::describeAudio (juce::AudioProcessor& processor) const
{
    juce::StringArray lines;

    lines.add ("Sample rate " + gText (processor.getSampleRate()) + " Hz, prepared block "
               + juce::String (processor.getBlockSize()) + " (seen " + juce::String (minBlock.load()) + " .. "
               + juce::String (maxBlock.load()) + " in " + juce::String (blocksSincePrepare.load())
               + " blocks since prepare; " + juce::String (blocksTotal.load()) + " in all)");
    lines.add ("In:  " + describeBus (processor, true) + "  [buffer order: " + speakerOrder (processor, true) + "]");
    lines.add ("Out: " + describeBus (processor, false) + "  [buffer order: " + speakerOrder (processor, false) + "]");
    lines.add ("Buses: " + juce::String (processor.getBusCount (true)) + " in, "
               + juce::String (processor.getBusCount (false)) + " out; host buffer "
               + juce::String (hostChannels.load()) + " channels");
    lines.add ("Latency " + juce::String (processor.getLatencySamples()) + " samples; tail "
               + juce::String (processor.getTailLengthSeconds(), 1) + " s; "
               + (processor.isNonRealtime() ? "OFFLINE render" : "realtime") + "; "
               + (processor.isUsingDoublePrecision() ? "double" : "float")
               + (processor.isSuspended() ? "; SUSPENDED" : ""));
    lines.add ("Transport: " + juce::String (playing.load() ? "playing" : "stopped") + tempo());

    // Takes the highest of the stored seconds; the second still in progress is not included.
    float ringIn = 0.0f, ringOut = 0.0f, ringDsp = 0.0f;
    for (auto& p : peakRing)
    {
        ringIn = juce::jmax (ringIn, p.in);
        ringOut = juce::jmax (ringOut, p.out);
        ringDsp = juce::jmax (ringDsp, p.dsp);
    }
    lines.add ("Levels, last 10 s: input peak " + levelText (ringIn) + ", output peak " + levelText (ringOut));

    // Each block's share was added to dspSum, so dividing by the count gives the mean, 0.25
    // showing as 25.0 %. Without any blocks the average is given as 0.
    const auto blocks = blocksSincePrepare.load();
    const float average = blocks > 0 ? (float) (dspSum.load() / (double) blocks) * 100.0f : 0.0f;
    lines.add ("DSP time per block (% of the block's real time): average " + juce::String (average, 1) + " %"
               + ", peak " + juce::String (dspPeakSincePrepare.load() * 100.0f, 1) + " %" + " since prepare, peak "
               + juce::String (ringDsp * 100.0f, 1) + " %" + " in the last 10 s");
    lines.add ("Problems counted: " + juce::String (overRealTimeBlocks.load()) + " blocks over real time, "
               + juce::String (nanBlocks.load()) + " blocks of NaN / Inf output, "
               + juce::String (oversizeBlocks.load()) + " blocks larger than prepared, "
               + juce::String (beforePrepareBlocks.load()) + " blocks before prepare");

    // Zero stands for no block so far.
    const auto last = lastBlockMs.load();
    if (last != 0)
        lines.add ("Last block: " + juce::String ((double) (juce::Time::getMillisecondCounter() - last) / 1000.0, 1) + " s ago");
    else
        lines.add ("Last block: never");
    return lines;
}

// ---- earlier sessions --------------------------------------------------------------------
juce::StringArray Diagnostics::earlierSessions() const
{
    juce::String text;
    {
        // The lock covers only the reading; the text is a private copy afterwards and is parsed
        // without holding up writers.
        const juce::ScopedLock fl (fileLock());
        if (logFile.existsAsFile())
            text = logFile.loadFileAsString();
    }

    struct Session
    {
        juce::String lastOpened, host;
        int opened = 0, closed = 0;
    };
    // Sorted by session id, so the list of unclosed sessions follows the ids and not the time.
    std::map<std::string, Session> sessions;
    juce::StringArray otherLines;
    const auto mine = "s=" + sessionId();

    for (auto& line : splitLines (text))
    {
        if (line.trim().isEmpty())
            continue;
        // Lines without the marker do not have the layout log() writes and are skipped.
        const int marker = line.indexOf ("  s=");
        if (marker < 0)
            continue;
        const auto afterMarker = line.substring (marker + 4);
        const auto id = afterMarker.upToFirstOccurrenceOf (" ", false, false);
        // Leaves out this process, whose instances are still open and would all look unclosed.
        if (id.isEmpty() || "s=" + id == mine)
            continue;

        otherLines.add (line);
        auto& session = sessions[id.toStdString()];

        // The logged text starts after " #<instance>  "; only a line whose text starts with
        // the marker counts, so a page message quoting one is not taken for an opened line.
        auto rest = afterMarker.substring (id.length());
        juce::String message = rest;
        if (rest.startsWith (" #"))
        {
            // Steps over the instance number. Without two spaces after it the message stays the
            // whole rest, which starts with a space and so matches neither marker below.
            int i = 2;
            while (i < rest.length() && juce::CharacterFunctions::isDigit (rest[i]))
                ++i;
            if (rest.substring (i).startsWith ("  "))
                message = rest.substring (i + 2);
        }

        if (message.startsWith ("opened ("))
        {
            ++session.opened;
            session.lastOpened = line.substring (0, 19);
            // Takes the host from "opened (... in Host)": everything after the first " in " up to
            // the last closing bracket, so brackets in the host's own name survive.
            const int in = line.indexOf (" in ");
            if (in < 0)
            {
                session.host = {};
            }
            else
            {
                const auto after = line.substring (in + 4);
                const int close = after.lastIndexOfChar (')');
                session.host = close >= 0 ? after.substring (0, close) : after;
            }
        }
        else if (message.startsWith ("closed ("))
        {
            ++session.closed;
        }
    }

    // A session is listed when more instances opened than closed: 3 opened and 1 closed reports 2.
    // If trimming removed the opened lines and left the closed ones, the session is not listed.
    juce::StringArray neverClosed;
    for (auto& [id, s] : sessions)
        if (s.opened > s.closed)
            neverClosed.add ("  " + s.lastOpened + " s=" + juce::String (id) + " in " + s.host + ": "
                             + juce::String (s.opened - s.closed) + " instance(s) never closed");

    juce::StringArray lines;
    lines.add ("Sessions that never closed the plugin (a crash, a force-quit, or still running elsewhere): "
               + (neverClosed.isEmpty() ? juce::String ("none") : juce::String (neverClosed.size())));
    lines.addArray (neverClosed);
    // At most the last 80 lines, in file order; with fewer, the loop starts at 0.
    const int shown = juce::jmin (80, otherLines.size());
    lines.add ("Last " + juce::String (shown) + " lines of other sessions:");
    for (int i = otherLines.size() - shown; i < otherLines.size(); ++i)
        lines.add ("  " + otherLines[i]);
    return lines;
}

// ---- problem report ----------------------------------------------------------------------
juce::String Diagnostics::buildReport (juce::AudioProcessor& processor, const ReportInput& input) const
{
    namespace sf = ov::system_facts;
    juce::StringArray lines;
    auto section = [&lines] (const juce::String& title)
    {
        lines.add ({});
        lines.add ("[" + title + "]");
    };

    const auto now = juce::Time::getCurrentTime();
    const auto name = processor.getName().toUpperCase();
    // Four random hex digits, zero-padded, then month and day: 10 drawn on 14 March gives
    // 000A-0314.
    const auto reportId = juce::String::toHexString (juce::Random::getSystemRandom().nextInt (65536))
                              .toUpperCase()
                              .paddedLeft ('0', 4)
                          + "-" + now.formatted ("%m%d");
    const auto host = hostDescription();
    const auto arch = sf::architecture();
    const auto os = sf::osDescription();

    lines.add (name + " -- PROBLEM REPORT " + reportId);
    lines.add ("Made " + now.formatted ("%Y-%m-%d %H:%M:%S") + " (UTC" + sf::formatUtcOffset (sf::utcOffsetSeconds())
               + "). Nothing here names you or your computer; nothing was sent.");

    section ("SUMMARY");
    lines.add (describePlugin() + " | " + host + " | " + os + " | " + arch + " | " + gText (processor.getSampleRate())
               + " Hz / " + juce::String (processor.getBlockSize()) + " | out " + describeBus (processor, false));

    section ("THIS BUILD");
    lines.add ("Plugin: " + describePlugin() + ", vendor \"Orlavane\", codes Orlv / Nbl5, channel stable");
    lines.add ("Build: " + sf::buildType() + ", " + arch + ", " + juce::SystemStats::getJUCEVersion() + ", "
               + sf::compilerDescription());
    lines.add ("Binary: " + sf::binaryDescription());

    section ("DAW");
    lines.add ("Host: " + host + ", process \"" + sf::hostProcessName() + "\"");
    lines.add ("Instances of this plugin in this process: " + juce::String (aliveCount().load()) + " (this is #"
               + juce::String (instanceNumber) + ")");
    const auto nowMs = juce::Time::currentTimeMillis();
    juce::String openLine = "This instance open " + hms (nowMs - openedAt);
    // The window's age is left out when no opening time is set.
    if (const auto windowAt = windowOpenedAt.load(); windowAt > 0)
        openLine << ", window open " << hms (nowMs - windowAt);
    lines.add (openLine);

    section ("COMPUTER");
    lines.add ("OS: " + os + (juce::SystemStats::isOperatingSystem64Bit() ? ", 64-bit" : ", 32-bit"));
    lines.add ("CPU: " + sf::cpuDescription());
    lines.add ("RAM: " + sf::ramDescription());
    lines.add ("Model: " + sf::modelDescription());
    lines.add ("Language: " + sf::languageDescription());
    lines.addArray (sf::displayLines (input.editor));

    section ("AUDIO");
    lines.addArray (describeAudio (processor));

    if (! input.pluginLines.isEmpty())
    {
        section (name);
        lines.addArray (input.pluginLines);
    }

    section ("WINDOW");
    // Without an editor the section holds only what the page sent.
    if (input.editor != nullptr)
        lines.add ("Editor " + juce::String (input.editor->getWidth()) + " x " + juce::String (input.editor->getHeight())
                   + " at scale " + juce::String (juce::Component::getApproximateScaleFactorForComponent (input.editor), 2));
    if (input.page.isObject())
    {
        // Every text from the page is escaped as the log escapes it, so none can break its line.
        const auto& page = input.page;
        // A field the page left out reads as empty text, so missing data needs no special case.
        auto text = [&page] (const char* field) { return singleLine (page[field].toString()); };
        lines.add ("WebView: " + text ("userAgent"));
        const auto panel = text ("panel");
        // Any number the page sends, NaN and beyond 64 bits included, converts to whole milliseconds.
        const double uptime = page["uptimeMs"];
        // NaN and negative values fail the comparison and give 0. The cap of 9.0e18 lies just
        // below the largest 64-bit integer, about 9.22e18, so the cast cannot overflow.
        const auto uptimeMs = uptime > 0.0 ? (juce::int64) std::min (uptime, 9.0e18) : (juce::int64) 0;
        lines.add ("Page: dpr " + text ("dpr") + ", viewport " + text ("viewport") + ", up " + hms (uptimeMs)
                   + ", open panel " + (panel.isEmpty() ? juce::String ("none") : panel));
        const auto errors = page["errors"];
        if (errors.isArray() && errors.size() > 0)
        {
            lines.add ("Page errors (" + juce::String (errors.size()) + ", oldest first):");
            // Escaped one by one, so an error with a stack trace stays on its own line and cannot
            // pass for a section title.
            for (int i = 0; i < errors.size(); ++i)
                lines.add ("  " + singleLine (errors[i].toString()));
        }
        else
        {
            lines.add ("Page errors: none");
        }
    }
    else
    {
        lines.add ("(the page sent nothing)");
    }

    section ("LOG -- THIS INSTANCE");
    lines.addArray (recentLines());

    section ("LOG FILE -- EARLIER SESSIONS");
    lines.addArray (earlierSessions());

    lines.add ({});
    lines.add (buildSettingsDump (processor).trimEnd());

    section ("SAVED STATE");
    juce::MemoryBlock state;
    // Asks the processor for its state at this moment, the same call a host makes when saving.
    processor.getStateInformation (state);
    juce::MemoryOutputStream compressed;
    {
        // The inner scope matters: the compressor writes its last bytes when it is destroyed, and
        // only then is the data complete for the base64 step. The 9 asks for the strongest
        // compression.
        juce::GZIPCompressorOutputStream zlib (compressed, 9);
        zlib.write (state.getData(), state.getSize());
    }
    lines.add ("Exactly what the DAW saves for this instance: zlib, then base64.");
    lines.add ("(" + juce::String ((juce::int64) state.getSize()) + " bytes)");
    const auto encoded = juce::Base64::toBase64 (compressed.getData(), compressed.getDataSize());
    // Breaks the text into lines of 76 characters; 200 characters give 76, 76 and 48. Joined again
    // without the breaks they form the original base64.
    for (int i = 0; i < encoded.length(); i += 76)
        lines.add (encoded.substring (i, i + 76));

    return lines.joinIntoString ("\n") + "\n";
}
} // namespace ov

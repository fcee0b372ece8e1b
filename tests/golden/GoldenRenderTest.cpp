// Golden renders: short renders of every reverb type through the processor, driven as
// nimbrel-render drives it (host parameters, the offline flag, message-thread ticks between
// blocks), compared bit for bit with what tests/golden/data holds. A change to the sound that is
// meant is stored with scripts/update-golden, and its commit says so. CTest runs these once per
// instruction-set path the machine can run (NIMBREL_SIMD, dsp/SimdPath.h): every path must give
// the stored samples.

#include "core/NimbrelProcessor.h"
#include "dsp/SimdPath.h"
#include "surround/NimbrelSurroundRender.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{
// One parameter change of a case. render() applies those with a negative time before prepareToPlay
// and the others at the start of the first host block that begins at or after their time.
struct Setting
{
    double at; // seconds; < 0: before preparation
    const char* id;
    // setParameter converts this to the 0..1 value the host interface takes.
    float value; // plain units
};

// One golden render: how the processor is set up, which parameters move and how long it runs.
struct Case
{
    // Also the stem of the stored data file, so renaming a case means its data file has to be
    // renamed or written again.
    const char* name;
    double rate;
    // Frames per processBlock call. Must be at least 1, as the render loop steps by it, and no
    // more than the 512 that render() prepares for.
    int hostBlock;
    const char* layout;
    std::vector<Setting> settings;
    double seconds = 0.6;
};

// gtest names a case by this in test lists and failures.
void PrintTo (const Case& c, std::ostream* os)
{
    *os << c.name;
}

// The position is sent as the plain value of the reverb type parameters, from mirel as 0 to bloom
// as 6, so reordering the entries changes what each case selects.
enum Type { mirel, hall, plate, chamber, spring, reverse, bloom };

// A host's automation while the input plays and the tail rings.
std::vector<Setting> moves()
{
    // The input falls silent at 0.2 s, so the first three moves land while it plays and the rest
    // on the tail. The last, at 0.48 s, still fits inside the 0.5 s surround cases.
    return { { 0.08, "dimension", 3.5f }, { 0.12, "damping", 0.3f },  { 0.16, "mod_depth", 1.0f },
             { 0.2, "expanse", 9.0f },    { 0.24, "predelay", 30.0f }, { 0.3, "mix", 0.8f },
             { 0.36, "lpf_freq", 3000.0f }, { 0.42, "diffusion", 0.4f }, { 0.48, "tilt_eq", 4.0f } };
}

// The character chain and shimmer, both well in.
std::vector<Setting> characterAndShimmer (bool tube)
{
    return { { -1, "shimmer", 0.6f }, { -1, "ascend", 0.5f }, { -1, "drive", 0.7f },
             { -1, "drive_mode", tube ? 1.0f : 0.0f }, { -1, "derez", 0.35f }, { -1, "mirel", 0.5f },
             { -1, "hiss", 0.3f } };
}

// Takes a by value and appends to that copy. Order is kept, and render() applies settings in list
// order, so of two entries for the same parameter and time the later one wins.
std::vector<Setting> join (std::vector<Setting> a, const std::vector<Setting>& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}

Setting type (Type t, double at = -1) { return { at, "reverb_type", (float) t }; }

// Each entry needs a stored file under tests/golden/data, and changing an entry's values changes
// its render. The list is built afresh on each call, for the parameterised test and again for the
// repeat test.
std::vector<Case> cases()
{
    std::vector<Case> c {
        // Defaults: each type at one rate and host block.
        { "mirel_defaults", 44100, 512, "stereo", { type (mirel) } },
        { "hall_defaults", 96000, 37, "stereo", { type (hall) } },
        { "plate_defaults", 44100, 1, "stereo", { type (plate) } },
        { "chamber_defaults", 96000, 512, "stereo", { type (chamber) } },
        { "spring_defaults", 44100, 37, "stereo", { type (spring) } },
        { "reverse_defaults", 96000, 1, "stereo", { type (reverse) } },
        { "bloom_defaults", 44100, 512, "stereo", { type (bloom) } },
        // Moves, with character and shimmer on: the other rate, another block.
        { "mirel_moves", 96000, 37, "stereo", join ({ type (mirel) }, join (characterAndShimmer (false), moves())) },
        { "hall_moves", 44100, 512, "stereo", join ({ type (hall) }, join (characterAndShimmer (true), moves())) },
        { "plate_moves", 96000, 512, "stereo", join ({ type (plate) }, join (characterAndShimmer (false), moves())) },
        { "chamber_moves", 44100, 1, "stereo", join ({ type (chamber) }, join (characterAndShimmer (true), moves())) },
        { "spring_moves", 96000, 37, "stereo", join ({ type (spring) }, join (characterAndShimmer (true), moves())) },
        { "reverse_moves", 44100, 37, "stereo", join ({ type (reverse) }, join (characterAndShimmer (false), moves())) },
        { "bloom_moves", 96000, 1, "stereo", join ({ type (bloom) }, join (characterAndShimmer (false), moves())) },
        // A type switch while the tail rings.
        { "switch_spring_to_reverse", 44100, 37, "stereo", { type (spring), type (reverse, 0.25) } },
        { "switch_reverse_to_bloom", 96000, 512, "stereo", { type (reverse), type (bloom, 0.3) } },
        { "switch_hall_to_chamber", 44100, 1, "stereo", join ({ type (hall), type (chamber, 0.2) }, characterAndShimmer (true)) },
        { "switch_plate_to_mirel", 96000, 37, "stereo", { type (plate), type (mirel, 0.25) } },
        // 9.1.6: pairs linked (every engine follows the front pair), and unlinked with a type per pair.
        { "surround_linked_spring", 44100, 512, "9.1.6", join ({ type (spring) }, moves()), 0.5 },
        { "surround_linked_chamber", 96000, 37, "9.1.6", join ({ type (chamber) }, characterAndShimmer (false)), 0.5 },
        { "surround_unlinked", 48000, 37, "9.1.6",
          { { -1, "pairs_linked", 0 }, type (mirel), { -1, "centre_reverb_type", (float) hall },
            { -1, "side_reverb_type", (float) plate }, { -1, "rear_reverb_type", (float) chamber },
            { -1, "wide_reverb_type", (float) spring }, { -1, "topfront_reverb_type", (float) reverse },
            { -1, "topside_reverb_type", (float) bloom }, { -1, "toprear_reverb_type", (float) spring },
            { -1, "lfe_reverb_type", (float) hall }, { -1, "rear_shimmer", 0.7f }, { -1, "side_drive", 0.9f },
            { 0.2, "wide_dimension", 4.0f }, { 0.3, "topfront_reverb_type", (float) plate } },
          0.5 },
    };
    return c;
}

// The input: on every channel a noise burst with its own seed, then a tone, then silence for the
// tail.
float inputSample (int channel, int64_t frame, double rate, uint32_t& seed)
{
    // Time comes from the absolute frame, not from the position in the block, so the tone's phase
    // does not depend on the host block size.
    const double t = (double) frame / rate;
    // Unsigned arithmetic wraps at 32 bits, which the generator relies on. The seed advances on
    // every call, so the caller must ask for each frame of a channel once and in order.
    seed = seed * 1664525u + 1013904223u;
    // The top 24 bits give 0 to 16777215; dividing by 8388608 and subtracting 1 maps them to -1 up
    // to just below 1. A seed of 0x80000000 gives 8388608 and so exactly 0. The low bits of such a
    // generator repeat quickly, so they are dropped.
    const float noise = (float) ((double) (seed >> 8) / 8388608.0 - 1.0);
    // The burst fades linearly: its bound is 0.5 at the start, 0.25 at 0.02 s and 0 at 0.04 s.
    if (t < 0.04)
        return 0.5f * noise * (float) (1.0 - t / 0.04);
    // Each channel has its own pitch, 220 Hz on the first and 440 Hz on the second, so swapped
    // channels change the stored samples.
    if (t < 0.2)
        return 0.2f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * (channel + 1) * t);
    return 0.0f;
}

// Output of one render; the sample of channel ch at frame i is at i * channels + ch.
struct Render
{
    int channels = 0;
    int64_t frames = 0;
    std::vector<float> samples; // frame-interleaved, channels in the layout's order
};

// Returns void because ASSERT_NE needs it. A failure leaves only this function, so render() goes
// on and its caller's ASSERT_NO_FATAL_FAILURE ends the test.
void setParameter (NimbrelProcessor& proc, const char* id, float value)
{
    auto* p = proc.parameters.getParameter (id);
    ASSERT_NE (p, nullptr) << id;
    p->beginChangeGesture();
    p->setValueNotifyingHost (p->convertTo0to1 (value));
    p->endChangeGesture();
}

// Builds a new processor each time, so no state passes from one case to the next. Layout, early
// settings and the offline flag must all be in place before prepareToPlay.
void render (const Case& c, Render& out)
{
    NimbrelProcessor proc;
    const auto set = NimbrelSurroundRender::findAcceptedLayout (c.layout);
    ASSERT_GT (set.size(), 0) << c.layout;
    juce::AudioProcessor::BusesLayout buses;
    buses.inputBuses.add (set);
    buses.outputBuses.add (set);
    ASSERT_TRUE (proc.setBusesLayout (buses));
    for (const auto& s : c.settings)
        if (s.at < 0)
            setParameter (proc, s.id, s.value);

    // The announced maximum stays the same whatever block size is then sent, as with a host that
    // sends less than it prepared.
    constexpr int kPrepareBlock = 512;
    proc.setNonRealtime (true);
    proc.setRateAndBufferSizeDetails (c.rate, kPrepareBlock);
    proc.prepareToPlay (c.rate, kPrepareBlock);

    const int channels = proc.getTotalNumOutputChannels();
    // Rounded, because a product such as 0.6 * 44100 may land just below the whole number and
    // would lose a frame if truncated.
    const auto total = (int64_t) std::llround (c.seconds * c.rate);
    out.channels = channels;
    out.frames = total;
    out.samples.assign ((size_t) (total * channels), 0.0f);

    juce::AudioBuffer<float> block (channels, c.hostBlock);
    juce::MidiBuffer midi;
    // One noise generator per channel. Multiplying by an odd constant modulo 2^32 keeps the
    // starting seeds distinct.
    std::vector<uint32_t> seeds ((size_t) channels);
    for (int ch = 0; ch < channels; ++ch)
        seeds[(size_t) ch] = 0x9E3779B9u * (uint32_t) (ch + 1);
    // Marks timed settings already sent; their time condition stays true for every later block.
    std::vector<bool> applied (c.settings.size(), false);
    // Ticks follow rendered frames instead of a clock, 60 per second of audio, which keeps them at
    // the same place in every run. At 44100 Hz that is one per 735 frames.
    const double tickInterval = c.rate / 60.0;
    double nextTick = tickInterval;
    for (int64_t pos = 0; pos < total; pos += c.hostBlock)
    {
        // The last block may be short: 26460 frames in blocks of 512 leave 348.
        const int n = (int) std::min ((int64_t) c.hostBlock, total - pos);
        // Changes go in before the block is processed, so they act from its first frame. At 96000
        // Hz, 0.08 s is frame 7680; with blocks of 37 the change waits for frame 7696. The small
        // tolerance keeps rounding in at * rate from delaying a change by a block.
        for (size_t i = 0; i < c.settings.size(); ++i)
            if (c.settings[i].at >= 0 && ! applied[i] && (double) pos >= c.settings[i].at * c.rate - 1e-9)
            {
                setParameter (proc, c.settings[i].id, c.settings[i].value);
                applied[i] = true;
            }
        // Gives the processor the true length of a short last block while reusing the allocation.
        // The old contents are not cleared, so the loop below must write every sample.
        block.setSize (channels, n, false, false, true);
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < n; ++i)
                block.setSample (ch, i, inputSample (ch, pos + i, c.rate, seeds[(size_t) ch]));
        proc.processBlock (block, midi);
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < n; ++i)
                out.samples[(size_t) ((pos + i) * channels + ch)] = block.getSample (ch, i);
        // Runs after the block, as the message thread would between callbacks. The loop catches up
        // if a block spans several ticks. With 512 frames at 44100 Hz the first tick comes after
        // the second block, at frame 1024.
        while ((double) (pos + n) >= nextTick)
        {
            nextTick += tickInterval;
            proc.messageThreadTick();
        }
    }
    proc.releaseResources();
}

// What is stored of a render: a hash of every sample's bits, and per window (1/128 of the
// render) a hash, the sum of the samples and the largest magnitude, which say where a change
// starts and how big it is.
constexpr int kWindows = 128;

// The total hash, frame count and channel count decide whether a case passes; the per-window lists
// serve to describe a mismatch.
struct Summary
{
    int channels = 0;
    int64_t frames = 0;
    double rate = 0;
    uint64_t hash = 0;
    int64_t window = 0;
    std::vector<uint32_t> windowHash;
    std::vector<double> windowSum;
    std::vector<float> windowPeak;
};

// 64-bit FNV-1a over samples from up to but not including to; these are indices into the
// interleaved data, not frames. It works on bits, so 0.0 and -0.0 hash differently.
uint64_t fnv64 (const std::vector<float>& x, size_t from, size_t to)
{
    uint64_t h = 0xcbf29ce484222325ull;
    for (size_t i = from; i < to; ++i)
    {
        uint32_t bits;
        std::memcpy (&bits, &x[i], 4);
        // Bytes are taken from the integer's value, lowest first, so the hash does not depend on
        // the machine's byte order.
        for (int b = 0; b < 4; ++b)
        {
            h ^= (bits >> (8 * b)) & 0xffu;
            h *= 0x100000001b3ull;
        }
    }
    return h;
}

Summary summarise (const Render& r, double rate)
{
    Summary s;
    s.channels = r.channels;
    s.frames = r.frames;
    s.rate = rate;
    s.hash = fnv64 (r.samples, 0, r.samples.size());
    // Rounded up so that at most kWindows windows cover the render. 26460 frames give windows of
    // 207, the last holding the remaining 171.
    s.window = (r.frames + kWindows - 1) / kWindows;
    for (int64_t from = 0; from < r.frames; from += s.window)
    {
        const auto a = (size_t) (from * r.channels), b = (size_t) (std::min (r.frames, from + s.window) * r.channels);
        const uint64_t h = fnv64 (r.samples, a, b);
        // Folds the upper half into the lower to keep the data file's lines short.
        s.windowHash.push_back ((uint32_t) (h ^ (h >> 32)));
        // Sum and peak run over all channels of the window. Changes of opposite sign can cancel in
        // the sum, so the peak is kept beside it.
        double sum = 0;
        float peak = 0;
        for (size_t i = a; i < b; ++i)
        {
            sum += r.samples[i];
            peak = std::max (peak, std::abs (r.samples[i]));
        }
        s.windowSum.push_back (sum);
        s.windowPeak.push_back (peak);
    }
    return s;
}

// Writes the text that parse() reads, so the two must change together. Lines starting with # are
// for people and are skipped on reading.
std::string format (const Summary& s, const std::string& name)
{
    std::ostringstream o;
    char line[160];
    o << "# golden render " << name << ": written by scripts/update-golden, compared by test_golden\n";
    std::snprintf (line, sizeof (line), "rate %.0f\nchannels %d\nframes %" PRId64 "\nhash %016" PRIx64 "\nwindow %" PRId64 "\n",
                   s.rate, s.channels, s.frames, s.hash, s.window);
    o << line << "# per window: hash of its samples, sum of its samples, largest magnitude\n";
    for (size_t w = 0; w < s.windowHash.size(); ++w)
    {
        // Sum and peak are rounded here, so only the hashes can tell whether two windows are
        // equal.
        std::snprintf (line, sizeof (line), "%08" PRIx32 " %.10g %.7g\n", s.windowHash[w], s.windowSum[w],
                       (double) s.windowPeak[w]);
        o << line;
    }
    return o.str();
}

// Reads a stored summary into s, which should be freshly constructed because window lines are
// appended.
bool parse (const std::string& text, Summary& s)
{
    std::istringstream in (text);
    std::string line;
    while (std::getline (in, line))
    {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream f (line);
        std::string key;
        f >> key;
        // The hash is stored as hex without a prefix. The hex flag stays on this line's own stream
        // and cannot affect the next line.
        if (key == "rate") f >> s.rate;
        else if (key == "channels") f >> s.channels;
        else if (key == "frames") f >> s.frames;
        else if (key == "hash") f >> std::hex >> s.hash;
        else if (key == "window") f >> s.window;
        else
        {
            // A first word that is none of the keys is taken as a window's hash; no key can be
            // mistaken for one, since format() writes eight hex digits.
            uint32_t h = (uint32_t) std::stoul (key, nullptr, 16);
            double sum = 0, peak = 0;
            f >> sum >> peak;
            if (! f)
                return false;
            s.windowHash.push_back (h);
            s.windowSum.push_back (sum);
            s.windowPeak.push_back ((float) peak);
        }
    }
    // A missing file reaches here as empty text, leaves both at 0 and is reported as no stored
    // render.
    return s.frames > 0 && s.window > 0;
}

std::string dataPath (const std::string& name)
{
    return std::string (NIMBREL_SOURCE_DIR) + "/tests/golden/data/" + name + ".txt";
}

std::string readFile (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    std::ostringstream o;
    o << in.rdbuf();
    return in ? o.str() : std::string();
}

std::string seconds (int64_t frame, double rate)
{
    char t[32];
    std::snprintf (t, sizeof (t), "%.4f s", (double) frame / rate);
    return t;
}

// Where the render leaves the stored one, and by how much.
std::string difference (const Summary& want, const Summary& got)
{
    std::ostringstream o;
    // With another shape the windows cover different frames, so comparing them one by one would
    // mean nothing.
    if (want.channels != got.channels || want.frames != got.frames || want.window != got.window)
    {
        o << "shape changed: stored " << want.channels << " channels x " << want.frames << " frames, rendered "
          << got.channels << " x " << got.frames;
        return o.str();
    }
    const size_t count = std::min (want.windowHash.size(), got.windowHash.size());
    // first starts at count, which stands for no differing window found.
    size_t first = count, differing = 0, largestAt = 0;
    double largest = 0;
    for (size_t w = 0; w < count; ++w)
        if (want.windowHash[w] != got.windowHash[w])
        {
            first = std::min (first, w);
            ++differing;
            // Ranks windows for the report only; whether they differ was settled by the hash.
            const double change = std::abs (got.windowSum[w] - want.windowSum[w])
                                  + std::abs ((double) got.windowPeak[w] - (double) want.windowPeak[w]);
            if (change > largest)
                largest = change, largestAt = w;
        }
    if (first == count)
        return "the samples' hash differs but every window matches (hash collision or edited data file)";
    // Window index to frames: with windows of 207, index 3 covers frames 621 to 827. to is
    // exclusive, hence to - 1 in the message.
    const auto from = (int64_t) first * want.window, to = std::min (want.frames, from + want.window);
    char text[512];
    std::snprintf (text, sizeof (text),
                   "first difference in frames %" PRId64 " .. %" PRId64 " (%s .. %s), all channels; "
                   "there the sum of the samples moved by %.3g (stored %.9g) and the peak by %.3g (stored %.6g); "
                   "%zu of %zu windows differ, the largest change at %s (sum %.3g, peak %.3g)",
                   from, to - 1, seconds (from, want.rate).c_str(), seconds (to, want.rate).c_str(),
                   got.windowSum[first] - want.windowSum[first], want.windowSum[first],
                   (double) got.windowPeak[first] - (double) want.windowPeak[first], (double) want.windowPeak[first],
                   differing, count, seconds ((int64_t) largestAt * want.window, want.rate).c_str(),
                   got.windowSum[largestAt] - want.windowSum[largestAt],
                   (double) got.windowPeak[largestAt] - (double) want.windowPeak[largestAt]);
    return text;
}

// Only the exact value 1 switches to writing; unset or anything else compares.
bool updating()
{
    const char* v = std::getenv ("NIMBREL_GOLDEN_UPDATE");
    return v != nullptr && std::strcmp (v, "1") == 0;
}

class GoldenRender : public testing::TestWithParam<Case>
{
};

TEST_P (GoldenRender, MatchesTheStoredRender)
{
    const Case& c = GetParam();
    Render r;
    // Without this check a failed assertion inside render() would only end render(), and an
    // incomplete result would be compared or, when updating, stored.
    ASSERT_NO_FATAL_FAILURE (render (c, r));
    const auto got = summarise (r, c.rate);
    const std::string path = dataPath (c.name);

    if (updating())
    {
        std::ofstream out (path, std::ios::binary | std::ios::trunc);
        out << format (got, c.name);
        ASSERT_TRUE (out.good()) << "cannot write " << path;
        return;
    }

    Summary want;
    ASSERT_TRUE (parse (readFile (path), want)) << c.name << ": no stored render at " << path
                                                << " (scripts/update-golden writes it)";
    // The hash sees one flat run of samples, so the shape is compared as well.
    if (want.hash == got.hash && want.frames == got.frames && want.channels == got.channels)
        return;

    // The render as it is now, beside the build, for a closer look.
    const std::string actual = std::string (NIMBREL_BINARY_DIR) + "/golden-actual-" + c.name + "-"
                               + nimbrel::simd::pathName (nimbrel::simd::activePath()) + ".txt";
    // The path's name is part of the file name, so runs of one case on different instruction sets
    // do not overwrite each other's summary.
    std::ofstream (actual, std::ios::binary | std::ios::trunc) << format (got, c.name);
    ADD_FAILURE() << "golden render " << c.name << " (" << c.rate << " Hz, host block " << c.hostBlock << ", "
                  << c.layout << ", path " << nimbrel::simd::describe() << ") differs from " << path << ": "
                  << difference (want, got) << ". This render's summary: " << actual
                  << ". If the change to the sound is meant, run scripts/update-golden and say so in the commit.";
}

// Two renders of the same case give the same samples: the reverse responses are rendered by the
// audio thread when the host renders offline, so nothing depends on a worker's timing.
TEST (GoldenRenderRepeat, EveryRunGivesTheSameSamples)
{
    // These must match names in cases() exactly. The stored files are not used here; the two
    // renders are compared with each other.
    for (const auto* name : { "reverse_moves", "switch_spring_to_reverse", "surround_unlinked" })
        for (const auto& c : cases())
            if (std::string (c.name) == name)
            {
                Render first, again;
                ASSERT_NO_FATAL_FAILURE (render (c, first));
                ASSERT_NO_FATAL_FAILURE (render (c, again));
                EXPECT_EQ (fnv64 (first.samples, 0, first.samples.size()), fnv64 (again.samples, 0, again.samples.size()))
                    << name << ": " << difference (summarise (first, c.rate), summarise (again, c.rate));
            }
}

// The path the renders ran on is the one asked for: NIMBREL_SIMD reached every dispatch point.
TEST (GoldenRenderPath, TheRequestedPathRuns)
{
    using nimbrel::simd::Path;
    // A request above what the CPU offers is capped. The comparisons rely on Path listing its
    // values from the least to the most capable.
    const Path want = std::min (nimbrel::simd::requestedPath(), nimbrel::simd::cpuPath());
    EXPECT_EQ (nimbrel::simd::activePath(), want) << nimbrel::simd::describe();
    // The compiler's own CPU check must agree with the path: with avx2 wanted, avx2 has to be
    // reported and avx512f not.
    EXPECT_EQ (__builtin_cpu_supports ("avx2") != 0, want >= Path::avx2);
    EXPECT_EQ (__builtin_cpu_supports ("avx512f") != 0, want >= Path::avx512);
}

// gtest accepts only letters, digits and underscores in these names and needs each to be unique.
INSTANTIATE_TEST_SUITE_P (Cases, GoldenRender, testing::ValuesIn (cases()),
                          [] (const testing::TestParamInfo<Case>& info) { return std::string (info.param.name); });
} // namespace

/*
 * Splits a multichannel output into mirrored speaker pairs and single channels, runs one engine on
 * each, and pans their wet and dry parts across the speakers that are neither LFE nor overhead.
 * allocate() fixes the channel-to-engine plan and must come before prepare(), which sizes the
 * buses from it. For each chunk the source is spread, the pan matrices are built, the engines
 * write into the buffer and the pan buses, and the buses are mixed back through the limiters. The
 * wet and source pan flags set for a chunk steer the later steps, so that order is fixed. With
 * fewer than three speakers no pairs or monos are recorded, and a chunk passes through unchanged.
 */
#include "surround/NimbrelSurroundRender.h"

#include <cmath>

namespace
{
using Pair = int;
constexpr Pair kFront = 0, kLfe = 8;

// Rows are output speakers and columns are source speakers, so an identity matrix leaves each send
// on its own speaker. It is the unpanned starting point from which mixPanned interpolates.
void setIdentity (nimbrel::WetPan::Matrix& m) noexcept
{
    for (size_t i = 0; i < m.size(); ++i)
    {
        m[i].fill (0.0);
        m[i][i] = 1.0;
    }
}
} // namespace

NimbrelSurroundRender::NimbrelSurroundRender()
{
    pairs.fill ({});
    monos.fill ({});
    panPartner.fill (-1);
}

NimbrelSurroundRender::~NimbrelSurroundRender() = default;

// Walks the channels once and gives each untaken speaker an engine, together with its mirror where
// there is one. For channels ordered L, R, C, LFE, Ls, Rs this gives engine 0 to L/R, 1 to C, 2 to
// LFE and 3 to Ls/Rs, and returns 4.
int NimbrelSurroundRender::allocate (const ov::surround::SpeakerMap& outputMap, int hostBlock, int inputChannels)
{
    speakerMap = outputMap;
    largestBlock = juce::jmax (1, hostBlock);
    surround = speakerMap.count >= 3;
    // Only a mono or stereo input is spread over the bus. A wider input already has its own
    // channels, and upmix would overwrite them.
    upmixFromStereo = surround && inputChannels >= 1 && inputChannels <= 2;
    enginePair.fill (0);
    pairCount = 0;
    monoCount = 0;

    if (! surround)
    {
        enginesInUse = 1;
    }
    else
    {
        pairs.fill ({});
        monos.fill ({});
        std::array<bool, ov::surround::SpeakerMap::kMaxSpeakers> taken {};
        int e = 0;
        for (int ch = 0; ch < speakerMap.count; ++ch)
        {
            if (taken[(size_t) ch])
                continue;
            // Keeps e inside the engine arrays. Channels not reached by then belong to no pair or
            // mono, so runEngines passes over them.
            if (e >= kMaxEngines)
                break;
            const auto& s = speakerMap.speakers[(size_t) ch];

            // Stays -1 when the mirror speaker is missing from this layout, in which case the
            // speaker runs alone as a mono.
            int partner = -1;
            for (int j = 0; j < speakerMap.count; ++j)
                if (speakerMap.speakers[(size_t) j].channelType == s.mirrorType)
                {
                    partner = j;
                    break;
                }

            // Handled before the pairing test, so an LFE channel runs alone even if the layout has
            // a mirror for it.
            if (s.isLfe)
            {
                enginePair[(size_t) e] = kLfe;
                monos[(size_t) monoCount++] = { ch, e };
                taken[(size_t) ch] = true;
                ++e;
                continue;
            }

            enginePair[(size_t) e] = pairForSpeaker (s);
            // A speaker whose mirror type is its own type lies on the centre line and has no
            // partner. The taken check keeps a channel from being given to two engines.
            if (s.mirrorType != s.channelType && partner >= 0 && partner != ch && ! taken[(size_t) partner])
            {
                // Negative azimuth is the left side. Sorting by it keeps engine channel 0 on the
                // left whichever of the two comes first on the bus.
                const int left = s.azimuth < 0.0f ? ch : partner;
                const int right = left == ch ? partner : ch;
                pairs[(size_t) pairCount++] = { left, right, e };
                taken[(size_t) left] = taken[(size_t) right] = true;
            }
            else
            {
                monos[(size_t) monoCount++] = { ch, e };
                taken[(size_t) ch] = true;
            }
            ++e;
        }
        enginesInUse = juce::jmax (1, e);

        // Pan arrays, matrices and pan buses are indexed by position in this list, not by buffer
        // channel. For L, R, C, LFE, Ls, Rs the list holds channels 0, 1, 2, 4, 5, so Ls is pan
        // index 3; panIndexOf translates.
        panCount = 0;
        for (int ch = 0; ch < speakerMap.count && panCount < kMaxPanSpeakers; ++ch)
        {
            const auto& s = speakerMap.speakers[(size_t) ch];
            if (s.isLfe || s.tier == ov::surround::Tier::height || s.tier == ov::surround::Tier::overhead)
                continue;
            panChannel[(size_t) panCount] = ch;
            panAz[(size_t) panCount] = s.azimuth;
            ++panCount;
        }

        // Holds the pan index of each speaker's mirror, or -1 for centre speakers and for mirrors
        // that are absent or not in the pan list. updatePans uses it to limit the gain of a pair.
        panPartner.fill (-1);
        for (int i = 0; i < panCount; ++i)
        {
            const int ch = panChannel[(size_t) i];
            const auto& s = speakerMap.speakers[(size_t) ch];
            if (s.mirrorType == s.channelType)
                continue;
            int p = -1;
            for (int j = 0; j < speakerMap.count; ++j)
                if (speakerMap.speakers[(size_t) j].channelType == s.mirrorType)
                {
                    p = j;
                    break;
                }
            if (p >= 0 && p != ch)
                panPartner[(size_t) i] = panIndexOf (p);
        }
    }

    for (int e = 0; e < enginesInUse; ++e)
    {
        auto& engine = engines[(size_t) e];
        engine.pairIndex = juce::jmax (0, enginePair[(size_t) e]);
        // In an upmix the other speakers hold copies of the source that exist to feed their wet
        // part. Their dry level is zero so the dry source is heard from the front pair alone. The
        // test is on the pair index, not on the engine number.
        engine.dryLevel = (upmixFromStereo && enginePair[(size_t) e] != kFront) ? 0.0 : 1.0;
        engine.wetSend = { nullptr, nullptr };
        engine.drySend = { nullptr, nullptr };
    }
    return enginesInUse;
}

// Relies on largestBlock, surround and enginesInUse from allocate(). All buffers get their full
// size here because the chunk code runs on the audio thread and must not allocate.
void NimbrelSurroundRender::prepare (double rate)
{
    // The engines' own preparation may have reset these; the allocation decides them.
    for (int e = 0; e < enginesInUse; ++e)
    {
        auto& engine = engines[(size_t) e];
        engine.pairIndex = juce::jmax (0, enginePair[(size_t) e]);
        engine.dryLevel = (upmixFromStereo && enginePair[(size_t) e] != kFront) ? 0.0 : 1.0;
        engine.wetSend = { nullptr, nullptr };
        engine.drySend = { nullptr, nullptr };
    }

    monoScratch.setSize (2, largestBlock);
    monoScratch.clear();
    sampleRate = rate > 0.0 ? rate : 48000.0;
    // Per-sample release factor for a 50 ms time constant: at 48000 Hz that is 2400 samples, so
    // exp(-1/2400), about 0.99958.
    limiterCoef = std::exp (-1.0 / (0.05 * sampleRate));
    if (surround)
    {
        for (auto* bus : { &wetBus, &dryBus, &wetAheadBus, &dryAheadBus, &ownAheadBus })
        {
            bus->setSize (kBusChannels, largestBlock);
            bus->clear();
        }
        aheadScratch.setSize (4, largestBlock);
        aheadScratch.clear();
        for (auto& l : lookaheadLimiters)
            l.prepare (sampleRate, nimbrel::dsp::Ducker::lookaheadFor (sampleRate), NimbrelEngine::kLookaheadCeiling);
    }
    resetPanState();
}

void NimbrelSurroundRender::reset()
{
    for (int e = 0; e < enginesInUse; ++e)
        engines[(size_t) e].reset();
    monoScratch.clear();
    resetPanState();
}

// Puts the smoothed positions back to the centre along with the matrices, so after a reset a pan
// away from the centre glides out again from the unpanned state. The two must be reset together,
// since the next matrix is interpolated from the previous one.
void NimbrelSurroundRender::resetPanState() noexcept
{
    setIdentity (wetPrev);
    setIdentity (srcPrev);
    limiterGain.fill (1.0);
    for (auto& l : lookaheadLimiters)
        l.reset();
    wetSmoothed = {};
    sourceSmoothed = {};
}

// Returns -1 for a channel outside the pan list, such as an LFE or height speaker. Callers take
// that to mean the signal stays on its own channel.
int NimbrelSurroundRender::panIndexOf (int channel) const noexcept
{
    for (int i = 0; i < panCount; ++i)
        if (panChannel[(size_t) i] == channel)
            return i;
    return -1;
}

// Moves the position one step towards the target and tells whether panning is needed for this
// chunk. It returns false only when target and position are both exactly zero, so a pan returning
// to the centre stays active until it has arrived.
bool NimbrelSurroundRender::smoothPan (PanPosition& p, float targetX, float targetY, double alpha) noexcept
{
    const double tx = (double) targetX, ty = (double) targetY;
    if (tx == 0.0 && ty == 0.0 && p.x == 0.0 && p.y == 0.0)
        return false;
    const auto follow = [alpha] (double& v, double target)
    {
        // With 256 samples at 48000 Hz alpha is 1 - exp(-256/960), about 0.234, so a move from 0
        // to 1 reaches 0.234 after one chunk and 0.413 after two.
        v += alpha * (target - v);
        // An exponential approach would hardly ever land on the target. The snap lets the position
        // become exactly zero, which the early return above needs to switch panning off.
        if (std::abs (target - v) < 1e-4)
            v = target;
    };
    follow (p.x, tx);
    follow (p.y, ty);
    return true;
}

void NimbrelSurroundRender::processChunk (juce::AudioBuffer<float>& buffer) noexcept
{
    const int N = buffer.getNumSamples();
    // The scratch buffers and buses hold largestBlock samples, so a longer chunk is left
    // unprocessed; processInChunks does the cutting.
    if (N <= 0 || N > largestBlock)
        return;
    // The buffer may have fewer channels than the map. The later steps skip any pair, mono or pan
    // speaker whose channel is not below n.
    const int n = juce::jmin (buffer.getNumChannels(), (int) speakerMap.count);
    upmix (buffer, N, n);
    updatePans (N);
    runEngines (buffer, N, n);
    mixPanned (buffer, N, n);
}

// Works from the map alone, so it needs no earlier allocate().
uint32_t NimbrelSurroundRender::livePairMask (const ov::surround::SpeakerMap& m) noexcept
{
    uint32_t mask = 1;
    for (int i = 0; i < m.count; ++i)
        mask |= 1u << pairForSpeaker (m.speakers[(size_t) i]);
    return mask;
}

// Takes the source from channels 0 and 1. The front pair is skipped because it already carries the
// source; other pairs get left on left and right on right, and monos get the average. A buffer
// flagged as cleared needs no copying, as it holds silence.
void NimbrelSurroundRender::upmix (juce::AudioBuffer<float>& buffer, int N, int n) noexcept
{
    // 1. Upmix a mono or stereo source onto the other speakers.
    if (n >= 2 && upmixFromStereo && ! buffer.hasBeenCleared())
    {
        for (int p = 0; p < pairCount; ++p)
        {
            const auto& sp = pairs[(size_t) p];
            if (enginePair[(size_t) sp.engine] == kFront || sp.left >= n || sp.right >= n)
                continue;
            buffer.copyFrom (sp.left, 0, buffer, 0, 0, N);
            buffer.copyFrom (sp.right, 0, buffer, 1, 0, N);
        }
        for (int m = 0; m < monoCount; ++m)
        {
            const int ch = monos[(size_t) m].channel;
            if (ch >= n)
                continue;
            const float* l = buffer.getReadPointer (0);
            const float* r = buffer.getReadPointer (1);
            float* out = buffer.getWritePointer (ch);
            // Halving each side keeps the sum within the range of the inputs: 0.8 and 0.4 give
            // 0.6.
            for (int i = 0; i < N; ++i)
                out[i] = 0.5f * l[i] + 0.5f * r[i];
        }
    }
}

// Builds the matrices for the end of this chunk; mixPanned interpolates to them from those of the
// chunk before. Wet and source pans are independent, and each one that is inactive leaves its
// matrices and bus alone.
void NimbrelSurroundRender::updatePans (int N) noexcept
{
    // 2, 3. Pan positions glide with a 20 ms time constant, evaluated once per chunk.
    const double alpha = 1.0 - std::exp (-(double) N / (0.02 * sampleRate));
    wetPanActive = sourcePanActive = false;
    // The buses exist only for a surround output; the stereo path never pans here.
    if (surround && panCount >= 2)
    {
        wetPanActive = smoothPan (wetSmoothed, wetPanTargetX, wetPanTargetY, alpha);
        if (wetPanActive)
        {
            nimbrel::WetPan::build (wetSmoothed.x, wetSmoothed.y, panAz.data(), panCount, wetMat);
            // Second matrix for the limiter's estimate only. The audio itself follows the gliding
            // position in wetMat.
            nimbrel::WetPan::build (wetPanTargetX, wetPanTargetY, panAz.data(), panCount, wetTargetMat);
            // A pan speaker may get no send in this chunk, and its bus channel must then be silent
            // rather than repeat older samples.
            for (int c = 0; c < kBusChannels; ++c)
                juce::FloatVectorOperations::clear (wetBus.getWritePointer (c), N);
        }
        sourcePanActive = smoothPan (sourceSmoothed, sourcePanTargetX, sourcePanTargetY, alpha);
        if (sourcePanActive)
        {
            nimbrel::WetPan::build (sourceSmoothed.x, sourceSmoothed.y, panAz.data(), panCount, srcMat);
            // A coherent source on both speakers of a mirrored pair never sums louder than unpanned.
            for (int m = 0; m < panCount; ++m)
            {
                const int p = panPartner[(size_t) m];
                // Takes each pair once, from its lower index, and also drops the -1 of speakers
                // without a partner.
                if (! (m < p && p < panCount))
                    continue;
                // Sums over all outputs the power that one unit signal on both speakers would
                // produce. Unpanned, that is 1 + 1 = 2, hence the limit. If both land on one
                // speaker at gain 1 the power is (1 + 1)² = 4, the scale is sqrt(2/4), about
                // 0.707, and the power comes back to 2.
                double power = 0.0;
                for (int l = 0; l < panCount; ++l)
                {
                    const double v = srcMat[(size_t) l][(size_t) m] + srcMat[(size_t) l][(size_t) p];
                    power += v * v;
                }
                if (power > 2.0)
                {
                    const double scale = std::sqrt (2.0 / power);
                    for (int l = 0; l < kMaxPanSpeakers; ++l)
                    {
                        srcMat[(size_t) l][(size_t) m] *= scale;
                        srcMat[(size_t) l][(size_t) p] *= scale;
                    }
                }
            }
            for (int c = 0; c < kBusChannels; ++c)
                juce::FloatVectorOperations::clear (dryBus.getWritePointer (c), N);
        }
    }
}

void NimbrelSurroundRender::runEngines (juce::AudioBuffer<float>& buffer, int N, int n) noexcept
{
    // A null send means that part is not panned, either because its pan is inactive or because the
    // channel is not a pan speaker.
    const auto sendFor = [this] (juce::AudioBuffer<double>& bus, bool active, int channel) -> double*
    {
        if (! active)
            return nullptr;
        const int i = panIndexOf (channel);
        return i >= 0 ? bus.getWritePointer (i) : nullptr;
    };

    const bool panning = wetPanActive || sourcePanActive;
    // routeAhead adds into these buses, so they must start each panned chunk at zero.
    if (panning)
        for (auto* bus : { &wetAheadBus, &dryAheadBus, &ownAheadBus })
            for (int c = 0; c < kBusChannels; ++c)
                juce::FloatVectorOperations::clear (bus->getWritePointer (c), N);
    // All engines share the same four scratch channels. Each engine's estimate must therefore be
    // routed before the next engine runs and overwrites it.
    const auto setAhead = [this, panning] (NimbrelEngine& engine) {
        engine.wetAhead = { panning ? aheadScratch.getWritePointer (0) : nullptr,
                            panning ? aheadScratch.getWritePointer (1) : nullptr };
        engine.dryAhead = { panning ? aheadScratch.getWritePointer (2) : nullptr,
                            panning ? aheadScratch.getWritePointer (3) : nullptr };
    };

    // 4. Pairs run in place on their two channels.
    for (int p = 0; p < pairCount; ++p)
    {
        const auto& sp = pairs[(size_t) p];
        if (sp.left >= n || sp.right >= n)
            continue;
        auto& engine = engines[(size_t) sp.engine];
        float* channels[2] = { buffer.getWritePointer (sp.left), buffer.getWritePointer (sp.right) };
        // The view refers to the two bus channels without copying, so they need not be neighbours
        // and the engine's output lands straight in the buffer.
        juce::AudioBuffer<float> pairView (channels, 2, N);
        setAhead (engine);
        if (panWholeMix (engine))
        {
            // With no sends the engine keeps its full mix in the buffer, from where both channels
            // are then moved to the pan bus.
            engine.wetSend = engine.drySend = { nullptr, nullptr };
            engine.processBlock (pairView);
            moveToPanBus (buffer, sp.left, N);
            moveToPanBus (buffer, sp.right, N);
            routeAhead (0, sp.left, true, N);
            routeAhead (1, sp.right, true, N);
            continue;
        }
        engine.wetSend = { sendFor (wetBus, wetPanActive, sp.left), sendFor (wetBus, wetPanActive, sp.right) };
        engine.drySend = { sendFor (dryBus, sourcePanActive, sp.left), sendFor (dryBus, sourcePanActive, sp.right) };
        engine.processBlock (pairView);
        if (panning)
        {
            routeAhead (0, sp.left, false, N);
            routeAhead (1, sp.right, false, N);
        }
    }

    // 5. Single channels run on a two-channel copy; their right-hand sends go to the discard channel.
    for (int m = 0; m < monoCount; ++m)
    {
        const auto& mc = monos[(size_t) m];
        if (mc.channel >= n)
            continue;
        auto& engine = engines[(size_t) mc.engine];
        if (buffer.hasBeenCleared())
        {
            monoScratch.clear (0, 0, N);
            monoScratch.clear (1, 0, N);
        }
        else
        {
            monoScratch.copyFrom (0, 0, buffer, mc.channel, 0, N);
            monoScratch.copyFrom (1, 0, buffer, mc.channel, 0, N);
        }
        const int i = panIndexOf (mc.channel);
        // Asked once, before the engine runs, so that the sends, the move and the estimate's
        // routing all follow the same decision.
        const bool whole = panWholeMix (engine);
        const bool wetSends = wetPanActive && ! whole && i >= 0;
        const bool drySends = sourcePanActive && ! whole && i >= 0;
        // The second pointer is the extra bus channel beyond the pan speakers. mixPanned reads
        // only indices below panCount, so the duplicate right side is not heard.
        engine.wetSend = { wetSends ? wetBus.getWritePointer (i) : nullptr,
                           wetSends ? wetBus.getWritePointer (kMaxPanSpeakers) : nullptr };
        engine.drySend = { drySends ? dryBus.getWritePointer (i) : nullptr,
                           drySends ? dryBus.getWritePointer (kMaxPanSpeakers) : nullptr };
        float* channels[2] = { monoScratch.getWritePointer (0), monoScratch.getWritePointer (1) };
        juce::AudioBuffer<float> monoView (channels, 2, N);
        setAhead (engine);
        engine.processBlock (monoView);
        // Both scratch channels were fed the same signal, and only the left result returns to the
        // bus. For the same reason only outlet 0 of the estimate is routed below.
        buffer.copyFrom (mc.channel, 0, monoScratch, 0, 0, N);
        if (whole)
            moveToPanBus (buffer, mc.channel, N);
        if (panning)
            routeAhead (0, mc.channel, whole, N);
    }
}

void NimbrelSurroundRender::routeAhead (int from, int channel, bool whole, int N) noexcept
{
    const int i = panIndexOf (channel);
    if (i < 0)
        return; // not a pan speaker: the engine's own limiter is its only one
    const double* wet = aheadScratch.getReadPointer (from);
    const double* dry = aheadScratch.getReadPointer (2 + from);
    // The estimate must follow the audio it predicts. A whole mix goes to the one bus that
    // moveToPanBus picks, wet first; otherwise each part goes to its own bus if that pan is
    // active, or to ownAheadBus if it stays on the speaker.
    double* wetTo = whole ? (wetPanActive ? wetAheadBus : dryAheadBus).getWritePointer (i)
                          : (wetPanActive ? wetAheadBus : ownAheadBus).getWritePointer (i);
    double* dryTo = whole ? wetTo : (sourcePanActive ? dryAheadBus : ownAheadBus).getWritePointer (i);
    for (int s = 0; s < N; ++s)
    {
        // Adding matters because both destinations can be the same channel: for a whole mix, wet
        // 0.3 and dry 0.5 must give 0.8.
        wetTo[s] += wet[s];
        dryTo[s] += dry[s];
    }
}

bool NimbrelSurroundRender::panWholeMix (const NimbrelEngine& engine) const noexcept
{
    // The MIREL stage after the mix colours only the engine's own output, which the sends would leave
    // silent: such an engine keeps its mix (coloured as in stereo) and the render pans that instead.
    if (! (wetPanActive || sourcePanActive) || ! engine.controls.mirelAfterMix)
        return false;
    const auto defaultLast = [] (int charPos, int charOrder) { return charPos == 2 && charOrder == 0; };
    // Either the current controls or the engine's latched routing is enough to choose whole-mix
    // panning.
    return defaultLast (engine.controls.charPos, engine.controls.charOrder)
           || defaultLast (engine.routingLatch.charPos, engine.routingLatch.charOrder);
}

void NimbrelSurroundRender::moveToPanBus (juce::AudioBuffer<float>& buffer, int channel, int N) noexcept
{
    const int i = panIndexOf (channel);
    if (i < 0)
        return; // not a pan speaker: the mix stays where it is, as sends would have left it
    // With both pans active the whole mix follows the wet pan, and this speaker's dry bus channel
    // stays silent. routeAhead makes the same choice, and the two must agree.
    auto& bus = wetPanActive ? wetBus : dryBus;
    double* dest = bus.getWritePointer (i);
    float* src = buffer.getWritePointer (channel);
    for (int s = 0; s < N; ++s)
    {
        // Plain assignment is enough, since a channel belongs to one engine. The source is zeroed
        // because mixPanned starts from what is left in the buffer and would otherwise play the
        // mix twice.
        dest[s] = (double) src[s];
        src[s] = 0.0f;
    }
}

// Each row of the matrices yields one speaker: its own remaining output plus every bus channel
// times its gain. Writing into the buffer as it goes is fine because the sends are read from
// separate buses.
void NimbrelSurroundRender::mixPanned (juce::AudioBuffer<float>& buffer, int N, int n) noexcept
{
    // 6. Panned sends onto the floor and ear-height speakers, matrices interpolated across the chunk,
    //    then the safety limiters per speaker: one that looks ahead by the ducker's delay, and an
    //    instant one (50 ms release) behind it.
    if (wetPanActive || sourcePanActive)
    {
        const double invN = 1.0 / (double) N;
        for (int m = 0; m < panCount; ++m)
        {
            const int ch = panChannel[(size_t) m];
            if (ch >= n)
                continue;
            float* out = buffer.getWritePointer (ch);
            double g = limiterGain[(size_t) m];
            auto& ahead = lookaheadLimiters[(size_t) m];
            const double* ownAhead = ownAheadBus.getReadPointer (m);
            const auto& wetFrom = wetPrev[(size_t) m];
            const auto& wetTo = wetMat[(size_t) m];
            const auto& wetTarget = wetTargetMat[(size_t) m];
            const auto& srcFrom = srcPrev[(size_t) m];
            const auto& srcTo = srcMat[(size_t) m];
            for (int i = 0; i < N; ++i)
            {
                // Runs from 1/N to exactly 1. With N = 4 the steps are 0.25, 0.5, 0.75 and 1, so
                // the last sample sits on the new matrix and the next chunk continues from there
                // without a jump.
                const double t = (double) (i + 1) * invN;
                double x = (double) out[i], xAhead = ownAhead[i], wetAhead = 0.0, wetAheadAtTarget = 0.0;
                if (wetPanActive)
                    for (int o = 0; o < panCount; ++o)
                    {
                        const double gain = wetFrom[(size_t) o] + (wetTo[(size_t) o] - wetFrom[(size_t) o]) * t;
                        const double estimate = wetAheadBus.getReadPointer (o)[i];
                        x += gain * wetBus.getReadPointer (o)[i];
                        wetAhead += gain * estimate;
                        wetAheadAtTarget += wetTarget[(size_t) o] * estimate;
                    }
                if (sourcePanActive)
                    for (int o = 0; o < panCount; ++o)
                    {
                        const double gain = srcFrom[(size_t) o] + (srcTo[(size_t) o] - srcFrom[(size_t) o]) * t;
                        x += gain * dryBus.getReadPointer (o)[i];
                        xAhead += gain * dryAheadBus.getReadPointer (o)[i];
                    }
                // Takes the louder of two predictions, one with the wet gains of this moment and
                // one with those at the pan's target. The dry part in xAhead is the same in both.
                const double early
                    = ahead.nextGain (std::max (std::abs (xAhead + wetAhead), std::abs (xAhead + wetAheadAtTarget)));
                if (early != 1.0)
                    x *= early;
                // Lets the gain recover towards 1 before the new sample is checked, so a loud
                // sample can pull it down again at once.
                g = limiterCoef * g + (1.0 - limiterCoef);
                const double ax = std::abs (x);
                // Keeps the panned output within ±1. With x = 2 the gain drops to 0.5 and the
                // output is 1; on the next quiet sample at 48000 Hz it has risen to about 0.5002.
                // A zero sample cannot reach the division.
                if (g * ax > 1.0)
                    g = 1.0 / ax;
                out[i] = (float) (x * g);
            }
            // Carried over per speaker, so the release continues across chunk borders.
            limiterGain[(size_t) m] = g;
        }
    }

    // 7.
    if (wetPanActive)
        wetPrev = wetMat;
    // Saved only after all speakers are mixed, because each row still reads the old matrix as its
    // starting point.
    if (sourcePanActive)
        srcPrev = srcMat;
}

void NimbrelSurroundRender::processInChunks (juce::AudioBuffer<float>& buffer) noexcept
{
    const int total = buffer.getNumSamples();
    if (total <= 0)
        return;
    if (total <= largestBlock)
    {
        processChunk (buffer);
        return;
    }
    // The view holds up to 31 channel pointers without allocating; accepted layouts have at most 24.
    auto* const* channels = buffer.getArrayOfWritePointers();
    const int numChannels = buffer.getNumChannels();
    // With 1000 samples and a largest block of 512 the chunks are 512 and 488 long. Each chunk
    // advances the pan glide by its own length, so cutting a block does not change the glide's
    // speed.
    for (int start = 0; start < total; start += largestBlock)
    {
        juce::AudioBuffer<float> chunk (channels, numChannels, start, juce::jmin (largestBlock, total - start));
        processChunk (chunk);
    }
}

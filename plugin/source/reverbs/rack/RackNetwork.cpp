/*
 * Runs a delay-line program one sample per tick: statements sum scaled line taps, registers, the
 * accumulator and the input, then store the result to registers, lines or outputs. The lines share
 * one ring, and advancing a single pointer ages its words without moving them. Loading lays out
 * the lines, scaling turns tap offsets into addresses and ages, and packed terms and decoded steps
 * are derived from those, so a change to one stage must be followed by the later ones. Each tick
 * then takes the decoded steps, the packed integer sums or the general double-precision sums. The
 * count of ticks since a restart makes words not yet written read as zero, so a restart need not
 * clear the ring.
 */
#include "reverbs/rack/RackNetwork.h"

#include "dsp/CpuClones.h"

#include <algorithm>
#include <cmath>

namespace nimbrel::rack
{
namespace
{
constexpr int32_t kWords = Network::kMemoryWords;

// The remainder takes the sign of a, so kWords is added and reduced again: -1 becomes kWords - 1.
int32_t wrapAddress (int64_t a) noexcept { return (int32_t) (((a % kWords) + kWords) % kWords); }

bool writesLine (const Stmt& s) noexcept { return s.kind == 3 || s.kind == 4; }

// A fixed coefficient of +-2^k scales an integer exactly, so shifts do the product: fills p's
// shift and says whether the term's coefficient is one.
bool powerOfTwo (const Network::LoadedTerm& t, Network::PackedTerm& p) noexcept
{
    int exponent = 0;
    const double mantissa = std::frexp (t.stored, &exponent);
    // frexp returns a mantissa of 0.5 in size for an exact power of two, so the coefficient is
    // 2^(exponent - 1). The shift comes from the stored value, so only group 0 terms qualify.
    if (! (t.group == 0 && std::abs (mantissa) == 0.5 && exponent - 1 >= -31 && exponent - 1 <= 31))
        return false;
    // For -0.25 the mantissa is -0.5 and the exponent -1, which gives right 2, times 1, round 3
    // and negate -1.
    p.right = (uint8_t) std::max (1 - exponent, 0);
    p.times = (int64_t) 1 << std::max (exponent - 1, 0);
    p.round = ((int64_t) 1 << p.right) - 1;
    p.negate = mantissa < 0.0 ? -1 : 0;
    return true;
}
} // namespace

void Network::setWordBits (int bits) noexcept
{
    resolution = std::clamp (bits, 0, 12);
    // Written as a product: shifting a negative value left is undefined before C++20.
    satMin = -32768 * (int32_t (1) << resolution);
    // With 0 extra bits the range is -32768 to 32767, with 12 it is -2^27 to 2^27 - 1.
    // Complementing satMin gives the matching top value in two's complement.
    satMax = ~satMin;
    wrapMask = (uint32_t (1) << (16 + resolution)) - 1u;
}

// Old words stay in the ring, but with fill at zero they count as unwritten and read as zero. The
// pointer must restart with fill, because zeroUnwritten takes the written words to begin at each
// line's head. The input slot is left alone since tick sets it before anything reads it.
void Network::restartRun() noexcept
{
    fadeTicksLeft = 0;
    pointer = 0;
    std::fill (bank, bank + kIn, 0);
    fill = 0;
}

inline int32_t Network::wrapWord (int64_t v) const noexcept
{
    // Two's-complement wrap into 16 + N bits, done in unsigned arithmetic.
    const uint32_t offset = (uint32_t) (uint64_t) (v - (int64_t) satMin) & wrapMask;
    // The offset is taken from satMin, so with 0 extra bits 32768 becomes offset 0 and lands on
    // -32768. This happens when an accumulator at satMin is negated on its way to a line.
    return (int32_t) ((int64_t) satMin + (int64_t) offset);
}

void Network::zeroUnwritten() noexcept
{
    // Since the last clear every write statement wrote the words s .. s + fill - 1 (mod ring):
    // keep those, zero the rest, so that the new program starts on silence.
    struct Piece { int32_t from, to; };
    // A written stretch that passes the end of the ring is split in two, hence room for two pieces
    // per statement.
    Piece pieces[2 * kMaxStatements];
    int count = 0;
    for (int i = 0; i < statementCount; ++i)
    {
        const Stmt& s = statements[i];
        if (! writesLine (s) || s.target < 0 || s.target >= lineCount)
            continue;
        const int32_t start = wrapAddress (lineHead[s.target]);
        const int64_t end = (int64_t) start + fill;
        pieces[count++] = { start, (int32_t) std::min<int64_t> (end, kWords) };
        if (end > kWords)
            pieces[count++] = { 0, (int32_t) (end - kWords) };
    }
    // Sorted by start, the pieces can be swept once. Overlapping ones only push covered further,
    // and each gap before the next piece is zeroed.
    std::sort (pieces, pieces + count, [] (const Piece& a, const Piece& b) { return a.from < b.from; });
    int32_t covered = 0;
    for (int i = 0; i < count; ++i)
    {
        if (pieces[i].from > covered)
            std::fill (memory + covered, memory + pieces[i].from, 0);
        covered = std::max (covered, pieces[i].to);
    }
    if (covered < kWords)
        std::fill (memory + covered, memory + kWords, 0);
}

void Network::load (const ProgramDef& def) noexcept
{
    // This has to run before anything below changes, as it reads the outgoing program's statements
    // and line heads.
    if (fill < kWords && program != nullptr)
        zeroUnwritten();
    // Marking the ring as full ends the warm-up, so taps are read without comparing their age with
    // fill.
    fill = kWords;
    program = &def;

    lineCount = std::clamp (def.lineCount, 0, kMaxLines);
    int order[kMaxLines];
    for (int i = 0; i < lineCount; ++i)
        order[i] = i;
    // The program's own addresses only decide the order of the lines; their places in the ring are
    // worked out afresh below.
    std::sort (order, order + lineCount,
               [&def] (int a, int b) { return def.lines[a].address < def.lines[b].address; });
    // Four times the length matches the largest scale setScale allows. Lengths under 4 stay as
    // they are, like the short offsets there.
    auto room = [] (int32_t length) {
        return length < 4 ? length : (int32_t) std::ceil (4.0 * (double) length);
    };
    int32_t head = 0;
    for (int k = 0; k < lineCount; ++k)
    {
        const int32_t length = def.lines[order[k]].length;
        // A line extends downwards from its head, so its room is added before the head is placed.
        // Lengths 100 and 50 give heads 0 and 202, and the second line's oldest word sits at 2,
        // clear of the first head. The first line's reads go below zero and wrap to the end of the
        // ring.
        if (k > 0)
            head += room (length) + 2;
        lineHead[order[k]] = head;
        lineSize[order[k]] = room (length) + 1;
    }
    lastHead = lineCount > 1 ? head : 0;

    termCount = std::clamp (def.termCount, 0, kMaxTerms);
    for (int i = 0; i < termCount; ++i)
    {
        const Term& src = def.terms[i];
        LoadedTerm& t = terms[i];
        t = LoadedTerm {};
        t.kind = src.kind;
        t.group = src.group;
        t.target = src.target;
        t.offset = src.offset;
        t.stored = src.coefficient;
        t.working = src.coefficient;
    }

    statementCount = std::clamp (def.statementCount, 0, kMaxStatements);
    for (int i = 0; i < statementCount; ++i)
    {
        statements[i] = def.statements[i];
        Stmt& s = statements[i];
        // A write to a line the program does not declare is skipped instead of writing anywhere.
        if (writesLine (s) && (s.target < 0 || s.target >= lineCount))
            s.kind = 7;
        // The owner tells setScale whether a write to the same word in the same tick comes before
        // or after the term's read.
        if (s.kind == 0)
            for (int j = s.firstTerm; j < std::min (s.firstTerm + s.termCount, termCount); ++j)
                terms[j].owner = (int16_t) i;
    }

    int counter[256] {};
    for (int i = 0; i < termCount; ++i)
    {
        LoadedTerm& t = terms[i];
        if (t.kind == 0 && t.group != 0 && t.group != 255 && t.offset >= 4 && t.target >= 0 && t.target < lineCount)
        {
            // A phase of 0 or 1 selects one of the two modulation offsets. Taps alternate within
            // their group, and the start depends on the group's parity: group 1 runs 0, 1, 0 and
            // group 2 runs 1, 0, 1.
            t.phase = (int8_t) ((counter[t.group] + t.group + 1) % 2);
            ++counter[t.group];
        }
    }

    // The ramp list holds indices into the previous terms and the fade holds their addresses, so
    // neither may continue into the new program.
    rampTicksLeft = 0;
    fadeTicksLeft = 0;
    // The current scale is applied again because the new terms have no delays yet; this also
    // rebuilds the packed terms and steps.
    setScale (scale);
}

void Network::setScale (double value) noexcept
{
    scale = std::clamp (value, 0.05, 4.0);
    for (int i = 0; i < termCount; ++i)
    {
        LoadedTerm& t = terms[i];
        if (t.kind != 0 || t.target < 0 || t.target >= lineCount)
            continue;
        // Offsets under 4 are never scaled. An offset of 100 at scale 0.5 becomes 50.
        int32_t delay = t.offset < 4 ? t.offset : (int32_t) std::lround ((double) t.offset * scale);
        delay = std::min (delay, lineSize[t.target] - 1);
        t.delay = delay;
        t.readAddress = lineHead[t.target] - delay;
    }

    for (int i = 0; i < termCount; ++i)
    {
        LoadedTerm& t = terms[i];
        if (t.kind != 0)
            continue;
        // The age is the number of ticks since a write statement last stored to the word this tap
        // reads. During warm-up the word is valid only once fill has reached it. With no writer
        // found it stays at a full lap of the ring.
        int32_t age = kWords;
        for (int w = 0; w < statementCount; ++w)
        {
            const Stmt& s = statements[w];
            if (! writesLine (s) || s.target < 0 || s.target >= lineCount)
                continue;
            // A head stood at the tap's address d ticks ago, whichever line it belongs to, so the
            // smallest d is the latest write.
            int32_t d = wrapAddress ((int64_t) lineHead[s.target] - t.readAddress);
            // At distance zero only an earlier statement has already written the word in this
            // tick. A writer at or after the owner leaves the tap a word that is one lap old.
            if (d == 0 && w >= t.owner)
                d = kWords;
            age = std::min (age, d);
        }
        t.age = age;
    }
    // The packed terms hold copies of the addresses and ages, so they must be rebuilt whenever
    // these move.
    resolveTerms();
}

void Network::setScaleFaded (double value, int ticks) noexcept
{
    fadeTicksLeft = 0;
    if (ticks > 0)
    {
        // Both address and age are kept, since during warm-up the old word needs its own test
        // against fill. They must be saved before setScale overwrites them; with no ticks the new
        // size takes effect at once.
        for (int i = 0; i < termCount; ++i)
        {
            fadeAddress[i] = terms[i].readAddress;
            fadeAge[i] = terms[i].age;
        }
        fadeLength = ticks;
        fadeTicksLeft = ticks;
    }
    setScale (value);
}

// Regroups each statement's terms into four runs by how they are evaluated, so the inner loops
// need no branch on the kind. Reordering is allowed because the integer sums are exact and do not
// depend on order.
void Network::resolveTerms() noexcept
{
    int used = 0;
    packedFits = true;
    for (int si = 0; si < statementCount && packedFits; ++si)
    {
        const Stmt& s = statements[si];
        const int first = s.firstTerm, end = std::min (first + (int) s.termCount, (int) termCount);
        // A statement with nothing to sum gets equal bounds throughout, which makes its runs
        // empty.
        for (int r = 0; r <= kRuns; ++r)
            runStart[si][r] = (int16_t) used;
        if (s.kind != 0 || end <= first)
            continue;
        // Statements may share terms, so the packed copies can outnumber the originals. If they do
        // not fit, integerSums and stepsReady both end up false and the double-precision sums take
        // over.
        if (used + (end - first) > kMaxTerms)
        {
            packedFits = false;
            break;
        }
        for (int r = 0; r < kRuns; ++r)
        {
            runStart[si][r] = (int16_t) used;
            for (int j = first; j < end; ++j)
            {
                const LoadedTerm& t = terms[j];
                PackedTerm shift;
                const bool power = powerOfTwo (t, shift);
                const bool tap = t.kind == 0;
                const Run run = ! tap ? (power ? kBankShift : kBankScaled) : t.phase >= 0 ? kTapsModulated : kTaps;
                if (run != r)
                    continue;
                PackedTerm& p = packed[used++];
                p = shift;
                p.term = (int16_t) j;
                // Taps carry an address relative to the pointer, while the other kinds carry an
                // index into the bank, which holds the accumulator, the registers and the input
                // side by side.
                p.at = tap ? t.readAddress : t.kind == 1 ? kAcc : t.kind == 2 ? kReg + (t.target & 7) : kIn;
                p.age = tap ? t.age : 0;
            }
        }
        runStart[si][kRuns] = (int16_t) used;
    }
    decodeSteps();
    checkCoefficients();
}

// Turns the statements into the compact steps of runSteps, separating taps that can be read before
// any statement runs from those that must wait for a write in the same tick.
void Network::decodeSteps() noexcept
{
    stepCount = earlyShiftCount = earlyScaledCount = partialCount = 0;
    int lateCount = 0;
    stepsReady = packedFits;
    for (int si = 0; si < statementCount && stepsReady; ++si)
    {
        const Stmt& s = statements[si];
        Step& step = steps[stepCount];
        step = Step {};
        step.negate = s.negate;
        switch (s.kind)
        {
            case 0:
            {
                const int16_t* r = runStart[si];
                // Steps have no interpolated read, so one modulated tap rejects the whole program,
                // and tick falls back to the packed runs.
                if (r[kTapsModulated] != r[kBankShift])
                {
                    stepsReady = false;
                    continue;
                }
                step.partial = (int16_t) partialCount++;
                step.statement = (int16_t) si;
                step.lateFirst = (int16_t) lateCount;
                int slot = 2 * step.partial;
                for (const int k : { slot, slot + 1 })
                {
                    // An unused slot still gets read in the fixed two-slot loop, and its zero keep
                    // mask then removes the value.
                    slots.at[k] = slots.age[k] = slots.round[k] = slots.right[k] = slots.negate[k] = 0;
                    slots.keep[k] = 0;
                }
                for (int k = r[kTaps]; k < r[kTapsModulated]; ++k)
                {
                    PackedTerm shift;
                    const PackedTerm& p = packed[k];
                    // Age zero means an earlier statement writes this word in the same tick. Read
                    // ahead of the steps, it would still hold the value from a lap ago.
                    if (p.age == 0)
                        late[lateCount++] = (int16_t) k;
                    else if (! powerOfTwo (terms[p.term], shift))
                        earlyScaled[earlyScaledCount++] = { (int16_t) k, step.partial };
                    else if (slot < 2 * step.partial + 2 && p.times == 1)
                    {
                        // Slots work in 32 bits, so they take only coefficients of at most 1 in
                        // size. A third such tap, or a larger power of two, goes to the 64-bit
                        // list.
                        slots.at[slot] = p.at;
                        slots.age[slot] = p.age;
                        slots.round[slot] = (int32_t) p.round;
                        slots.right[slot] = p.right;
                        slots.negate[slot] = (int32_t) p.negate;
                        slots.keep[slot++] = -1;
                    }
                    else
                        earlyShift[earlyShiftCount++] = { (int16_t) k, step.partial };
                }
                step.lateEnd = (int16_t) lateCount;
                const bool lateTaps = step.lateEnd > step.lateFirst;
                const int shifts = r[kBankScaled] - r[kBankShift], scaled = r[kRuns] - r[kBankScaled];
                if (! lateTaps && shifts == 0 && scaled == 0)
                    step.code = kSumTaps;
                else if (! lateTaps && shifts == 1 && scaled == 0 && packed[r[kBankShift]].at == kAcc
                         && packed[r[kBankShift]].times == 1)
                {
                    step.code = kSumAcc;
                    step.acc = packed[r[kBankShift]];
                    const Stmt* next = si + 1 < statementCount ? &statements[si + 1] : nullptr;
                    // A sum with -1/2 of the accumulator followed by a store of the accumulator to
                    // a line is fused into one step. The extra increment of si below keeps the
                    // store from being decoded twice.
                    if (step.acc.right == 1 && step.acc.negate == -1 && next != nullptr && next->kind == 3)
                    {
                        step.code = kHalfAccToLine;
                        step.line = lineHead[next->target];
                        step.lineNegate = next->negate;
                        ++si;
                    }
                }
                else
                    step.code = kSumAny;
                break;
            }
            case 1: step.code = kToReg; step.at = kReg + (s.target & 7); break;
            case 2: step.code = kInToReg; step.at = kReg + (s.target & 7); break;
            case 3: step.code = kToLine; step.at = lineHead[s.target]; break;
            case 4: step.code = kInToLine; step.at = lineHead[s.target]; break;
            case 5:
            case 6:
                step.code = s.kind == 5 ? kOutLeft : kOutRight;
                step.at = s.target < 0 ? kAcc : kReg + (s.target & 7);
                break;
            // Skipped statements bypass the increment of stepCount, so the next one reuses this
            // entry.
            default: continue;
        }
        ++stepCount;
    }
}

void Network::checkCoefficients() noexcept
{
    // Every value a term reads is within 2^31 and a statement has at most 512 terms: with
    // coefficients up to 2^10 every truncated product and partial sum is an integer below
    // 2^50, so the double sum never rounds and the same sum in integers gives the same result.
    integerSums = packedFits;
    // The ramp's target is tested along with the present value, so the values between them stay
    // within the bound too.
    for (int i = 0; i < termCount && integerSums; ++i)
        integerSums = std::abs (terms[i].working) <= 1024.0 && std::abs (terms[i].rampTarget) <= 1024.0;
}

template <bool WarmUp>
inline __attribute__ ((always_inline)) double Network::modulatedRead (const LoadedTerm& t) const noexcept
{
    const int32_t big = t.delay;
    // The offset shortens the delay and is capped so that at least 6 samples remain. On a tap of 6
    // or fewer the cap is zero or below, and the plain read follows.
    const double m = std::min ((double) (big - 6), modOffset[t.phase]);
    const uint32_t head = pointer + (uint32_t) lineHead[t.target];
    if (! (m > 0.0))
    {
        if (WarmUp && fill < t.age)
            return 0.0;
        return (double) memory[(pointer + (uint32_t) t.readAddress) & kMemoryMask];
    }
    const double at = (double) big - m;
    // Five neighbouring words are read, centred on the nearest whole delay but none older than the
    // unmodulated one. For a delay of 100 and an offset of 0.3, k is 96 instead of 98 and x is
    // 1.7; for an offset of 2.3, k is 96 and x is -0.3.
    const int32_t k = std::min (big - 4, (int32_t) std::lround (at) - 2);
    const double x = at - (double) (k + 2);
    double w[5];
    for (int i = 0; i < 5; ++i)
    {
        // The word at delay k + i is big - (k + i) ticks younger than the tap's own word, so it
        // becomes valid that much earlier in the warm-up.
        if (WarmUp && fill < t.age - (big - (k + i)))
            w[i] = 0.0;
        else
            w[i] = (double) memory[(head - (uint32_t) (k + i)) & kMemoryMask];
    }
    // Fourth-order Lagrange interpolation over the points -2 to 2. At x = 0 only w[2] is left,
    // with weight 1.
    return w[0] * (x + 1) * x * (x - 1) * (x - 2) / 24.0 - w[1] * (x + 2) * x * (x - 1) * (x - 2) / 6.0
         + w[2] * (x + 2) * (x + 1) * (x - 1) * (x - 2) / 4.0 - w[3] * (x + 2) * (x + 1) * x * (x - 2) / 6.0
         + w[4] * (x + 2) * (x + 1) * x * (x - 1) / 24.0;
}

namespace
{
// v x +-2^(left - right) truncated toward zero, as trunc of the double product gives it.
inline __attribute__ ((always_inline)) int64_t shifted (int64_t v, const Network::PackedTerm& p) noexcept
{
    const int64_t x = v * p.times;
    // An arithmetic shift rounds down, so round is added to negative values first. For -5 times
    // -0.25, (-5 + 3) >> 2 gives -1, and the negate mask turns that into 1.
    const int64_t q = (x + ((x >> 63) & p.round)) >> p.right;
    return (q ^ p.negate) - p.negate;
}
} // namespace

template <bool Modulated, bool WarmUp>
inline __attribute__ ((always_inline)) int64_t Network::integerSum (int si) const noexcept
{
    const int16_t* r = runStart[si];
    const uint32_t now = pointer;
    auto word = [this, now] (const PackedTerm& p) noexcept -> int64_t {
        if (WarmUp && fill < p.age)
            return 0;
        return memory[(now + (uint32_t) p.at) & kMemoryMask];
    };
    int64_t sum = 0;
    for (int k = r[kTaps]; k < r[kTapsModulated]; ++k)
        sum += (int64_t) ((double) word (packed[k]) * terms[packed[k].term].working);
    // With both offsets at zero, modulated taps are read as plain words but still use the double
    // product.
    for (int k = r[kTapsModulated]; k < r[kBankShift]; ++k)
    {
        const LoadedTerm& t = terms[packed[k].term];
        const double v = Modulated ? modulatedRead<WarmUp> (t) : (double) word (packed[k]);
        sum += (int64_t) (v * t.working);
    }
    for (int k = r[kBankShift]; k < r[kBankScaled]; ++k)
        sum += shifted (bank[packed[k].at], packed[k]);
    for (int k = r[kBankScaled]; k < r[kRuns]; ++k)
        sum += (int64_t) ((double) bank[packed[k].at] * terms[packed[k].term].working);
    return sum;
}

template <bool Modulated, bool WarmUp, bool IntegerSums, bool Fading>
inline __attribute__ ((always_inline)) void Network::run (int32_t& outLeft, int32_t& outRight) noexcept
{
    // The crossfade's weight follows a smoothstep, not a straight line: the corners of a straight
    // one clicked at both ends of every fade, a zipper of broadband ticks all through a move.
    const double fadeAt = Fading ? 1.0 - (double) fadeTicksLeft / (double) fadeLength : 1.0;
    // The weight reaches exactly 1 on the last tick. Over four ticks it runs 0.156, 0.5, 0.844, 1.
    const double fadeWeight = fadeAt * fadeAt * (3.0 - 2.0 * fadeAt);
    // A reference into the bank, so a later term that reads the accumulator there sees the newest
    // sum.
    int32_t& acc = bank[kAcc];
    const int32_t in = bank[kIn];
    for (int si = 0; si < statementCount; ++si)
    {
        const Stmt& s = statements[si];
        switch (s.kind)
        {
            case 0:
                if constexpr (IntegerSums)
                {
                    const int64_t sum = integerSum<Modulated, WarmUp> (si);
                    acc = sum <= (int64_t) satMin ? satMin : sum >= (int64_t) satMax ? satMax : (int32_t) sum;
                }
                else
                {
                    double sum = 0.0;
                    const int end = std::min ((int) s.firstTerm + (int) s.termCount, (int) termCount);
                    for (int j = s.firstTerm; j < end; ++j)
                    {
                        const LoadedTerm& t = terms[j];
                        double v;
                        if (t.kind == 0)
                        {
                            if (Modulated && t.phase >= 0)
                                v = modulatedRead<WarmUp> (t);
                            else if (WarmUp && fill < t.age)
                                v = 0.0;
                            else
                                v = (double) memory[(pointer + (uint32_t) t.readAddress) & kMemoryMask];
                            // Modulated taps are not crossfaded; they read from the new delay at
                            // once.
                            if (Fading && ! (Modulated && t.phase >= 0))
                            {
                                const double was = WarmUp && fill < fadeAge[j]
                                                       ? 0.0
                                                       : (double) memory[(pointer + (uint32_t) fadeAddress[j]) & kMemoryMask];
                                v = was + (v - was) * fadeWeight;
                            }
                        }
                        else if (t.kind == 1)
                            v = (double) acc;
                        else if (t.kind == 2)
                            v = (double) bank[kReg + (t.target & 7)];
                        else
                            v = (double) in;
                        // Each product is truncated on its own before it is added, as in the
                        // integer sums. Truncating only the total would give different words.
                        sum += std::trunc (v * t.working);
                    }
                    acc = sum <= (double) satMin ? satMin : sum >= (double) satMax ? satMax : (int32_t) sum;
                }
                break;
            // Negation is not saturated again, so a register can hold satMax + 1.
            case 1: bank[kReg + (s.target & 7)] = s.negate ? -acc : acc; break;
            case 2: bank[kReg + (s.target & 7)] = s.negate ? -in : in; break;
            case 3:
            case 4:
            {
                const int64_t v = s.kind == 4 ? (int64_t) in : s.negate ? -(int64_t) acc : (int64_t) acc;
                memory[(pointer + (uint32_t) lineHead[s.target]) & kMemoryMask] = wrapWord (v);
                break;
            }
            case 5:
            case 6:
            {
                const int32_t v = s.target < 0 ? acc : bank[kReg + (s.target & 7)];
                (s.kind == 5 ? outLeft : outRight) = s.negate ? -v : v;
                break;
            }
            default: break;
        }
    }
}

template <bool WarmUp>
inline __attribute__ ((always_inline)) void Network::runSteps (int32_t& outLeft, int32_t& outRight) noexcept
{
    const uint32_t now = pointer;
    auto word = [this, now] (const PackedTerm& p) noexcept -> int64_t {
        if (WarmUp && fill < p.age)
            return 0;
        return memory[(now + (uint32_t) p.at) & kMemoryMask];
    };
    // These reads come before any step writes memory, which is why late taps are left out of them.
    // Doing them together spares the loop a branch per statement.
    int32_t product[2 * kMaxStatements];
    for (int k = 0; k < 2 * partialCount; ++k)
    {
        // Adding round to negative values only cannot overflow 32 bits.
        const int32_t w = WarmUp && fill < slots.age[k] ? 0 : memory[(now + (uint32_t) slots.at[k]) & kMemoryMask];
        const int32_t q = (w + ((w >> 31) & slots.round[k])) >> slots.right[k];
        product[k] = ((q ^ slots.negate[k]) - slots.negate[k]) & slots.keep[k];
    }
    int64_t partial[kMaxStatements];
    for (int p = 0; p < partialCount; ++p)
        partial[p] = (int64_t) product[2 * p] + (int64_t) product[2 * p + 1];
    for (int k = 0; k < earlyShiftCount; ++k)
    {
        const PackedTerm& p = packed[earlyShift[k].packed];
        partial[earlyShift[k].partial] += shifted (word (p), p);
    }
    for (int k = 0; k < earlyScaledCount; ++k)
    {
        const PackedTerm& p = packed[earlyScaled[k].packed];
        partial[earlyScaled[k].partial] += (int64_t) ((double) word (p) * terms[p.term].working);
    }

    const int64_t lo = satMin, hi = satMax;
    const int32_t in = bank[kIn];
    // The local copy is written back to the bank after each sum, because outputs and kSumAny read
    // the accumulator from there.
    int32_t acc = bank[kAcc];
    for (int i = 0; i < stepCount; ++i)
    {
        const Step& step = steps[i];
        switch (step.code)
        {
            case kSumTaps: acc = (int32_t) std::clamp (partial[step.partial], lo, hi); bank[kAcc] = acc; break;
            case kSumAcc:
            {
                // shifted() without its product: the coefficient is at most 1 in size.
                const int64_t v = acc;
                const int64_t q = ((v + ((v >> 63) & step.acc.round)) >> step.acc.right ^ step.acc.negate) - step.acc.negate;
                acc = (int32_t) std::clamp (partial[step.partial] + q, lo, hi);
                bank[kAcc] = acc;
                break;
            }
            case kHalfAccToLine:
            {
                // -1/2 of the accumulator truncated toward zero, as shifted() gives it.
                const int64_t sum = partial[step.partial] - (int64_t) acc / 2;
                acc = (int32_t) (sum < lo ? lo : sum > hi ? hi : sum);
                bank[kAcc] = acc;
                memory[(now + (uint32_t) step.line) & kMemoryMask] =
                    wrapWord (step.lineNegate ? -(int64_t) acc : (int64_t) acc);
                break;
            }
            case kSumAny:
            {
                int64_t sum = partial[step.partial];
                for (int k = step.lateFirst; k < step.lateEnd; ++k)
                {
                    // Read only now, after the earlier steps have stored their words for this
                    // tick.
                    const PackedTerm& p = packed[late[k]];
                    sum += (int64_t) ((double) word (p) * terms[p.term].working);
                }
                const int16_t* r = runStart[step.statement];
                for (int k = r[kBankShift]; k < r[kBankScaled]; ++k)
                    sum += shifted (bank[packed[k].at], packed[k]);
                for (int k = r[kBankScaled]; k < r[kRuns]; ++k)
                    sum += (int64_t) ((double) bank[packed[k].at] * terms[packed[k].term].working);
                acc = (int32_t) std::clamp (sum, lo, hi);
                bank[kAcc] = acc;
                break;
            }
            case kToReg: bank[step.at] = step.negate ? -acc : acc; break;
            case kInToReg: bank[step.at] = step.negate ? -in : in; break;
            case kToLine:
                memory[(now + (uint32_t) step.at) & kMemoryMask] = wrapWord (step.negate ? -(int64_t) acc : (int64_t) acc);
                break;
            case kInToLine: memory[(now + (uint32_t) step.at) & kMemoryMask] = wrapWord ((int64_t) in); break;
            case kOutLeft: outLeft = step.negate ? -bank[step.at] : bank[step.at]; break;
            case kOutRight: outRight = step.negate ? -bank[step.at] : bank[step.at]; break;
        }
    }
}

template <bool IntegerSums>
inline __attribute__ ((always_inline)) void Network::runFor (bool modulated, bool warmUp, int32_t& outLeft,
                                                             int32_t& outRight) noexcept
{
    if (modulated)
        warmUp ? run<true, true, IntegerSums> (outLeft, outRight) : run<true, false, IntegerSums> (outLeft, outRight);
    else
        warmUp ? run<false, true, IntegerSums> (outLeft, outRight) : run<false, false, IntegerSums> (outLeft, outRight);
}

// Built twice (see CpuClones.h).
NIMBREL_CLONES void Network::tick (int32_t in, int32_t& outLeft, int32_t& outRight) noexcept
{
    if (rampTicksLeft > 0)
    {
        --rampTicksLeft;
        for (int r = 0; r < rampCount; ++r)
        {
            LoadedTerm& t = terms[rampList[r]];
            // The last step assigns the target itself, so rounding errors from the repeated
            // additions do not remain.
            t.working = rampTicksLeft == 0 ? t.rampTarget : t.working + t.rampStep;
        }
    }

    outLeft = outRight = 0;
    bank[kIn] = in;
    // The decoded steps ignore this flag, since they exist only for programs without modulated
    // taps. A running fade overrides both integer paths, as they know only the new addresses.
    const bool modulated = modOffset[0] > 0.0 || modOffset[1] > 0.0;
    const bool warmUp = fill < kWords;
    if (fadeTicksLeft > 0)
    {
        // A size change: the general sums, each tap read from both its old and its new word.
        --fadeTicksLeft;
        if (modulated)
            warmUp ? run<true, true, false, true> (outLeft, outRight) : run<true, false, false, true> (outLeft, outRight);
        else
            warmUp ? run<false, true, false, true> (outLeft, outRight) : run<false, false, false, true> (outLeft, outRight);
    }
    else if (integerSums && stepsReady)
        warmUp ? runSteps<true> (outLeft, outRight) : runSteps<false> (outLeft, outRight);
    else if (integerSums)
        runFor<true> (modulated, warmUp, outLeft, outRight);
    else
        runFor<false> (modulated, warmUp, outLeft, outRight);

    // The count stops at a full lap; from then on the warm-up tests are compiled out of the path
    // taken.
    if (fill < kWords)
        ++fill;
    // Advancing last keeps all reads and writes of a tick on the same pointer. Unsigned overflow
    // is well defined, and the memory mask reduces the sum to a ring address.
    ++pointer;
}
} // namespace nimbrel::rack

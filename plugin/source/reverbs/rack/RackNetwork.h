#pragma once

#include "reverbs/rack/RackPrograms.h"

#include <cstdint>

namespace nimbrel::rack
{
// The interpreter of a rack program: a ring of 131,072 integer memory words holding the
// program's delay lines, one accumulator, eight registers, and every statement run once per tick
// in fixed-point arithmetic with a word width of 16 + N bits (N set by the owning unit).
class Network
{
public:
    static constexpr int kMemoryWords = 131072;
    static constexpr uint32_t kMemoryMask = (uint32_t) kMemoryWords - 1;
    static constexpr int kMaxTerms = 512;
    static constexpr int kMaxStatements = 128;
    static constexpr int kMaxLines = 32;

    struct LoadedTerm
    {
        uint8_t kind = 0, group = 0;
        int16_t target = 0;
        int32_t offset = 0;
        double stored = 0.0;      // the program's coefficient
        double working = 0.0;     // the coefficient the arithmetic uses
        int32_t delay = 0;        // ticks after scaling
        int32_t readAddress = 0;  // line head - delay
        int32_t age = 0;          // ticks since the freshest write reached the word read
        int16_t owner = 0;        // kind-0 statement the term belongs to
        double rampTarget = 0.0, rampStep = 0.0;
        int8_t phase = -1;        // modulation offset followed: -1 none, 0 or 1
    };

    // Replaces the program: places the lines, assigns modulation phases, ends any warm-up.
    void load (const ProgramDef& def) noexcept;
    // Size factor of all stretched delays, clamped to 0.05 .. 4.
    void setScale (double value) noexcept;
    // The same, with every tap crossfading from its old read to its new one over `ticks` ticks
    // (0: at once). A crossfade still running is finished first.
    void setScaleFaded (double value, int ticks) noexcept;
    // One tick for the integer input sample `in`.
    void tick (int32_t in, int32_t& outLeft, int32_t& outRight) noexcept;

    // Word width 16 + bits: saturation bounds and write wrap mask. Does not clear.
    void setWordBits (int bits) noexcept;
    // To be called after working coefficients or ramp targets were set (applyDecay does).
    void checkCoefficients() noexcept;
    // Pointer, accumulator, registers and fill to 0: unwritten words read as 0 until written.
    void restartRun() noexcept;

    // The accumulator, the eight registers and this tick's input, side by side so that a term
    // reads any of them by index.
    static constexpr int kAcc = 0, kReg = 1, kIn = 9;

    int32_t memory[kMemoryWords] {};
    uint32_t pointer = 0;
    int32_t bank[10] {};
    int32_t fill = kMemoryWords;
    const ProgramDef* program = nullptr;
    LoadedTerm terms[kMaxTerms];
    Stmt statements[kMaxStatements] {};
    int32_t lineHead[kMaxLines] {};
    int32_t lineSize[kMaxLines] {};
    int16_t rampList[kMaxTerms] {};
    double modOffset[2] {};
    int32_t termCount = 0, statementCount = 0, lineCount = 0;
    int32_t rampCount = 0, rampTicksLeft = 0, rampLength = 1;
    int32_t lastHead = 0;
    double scale = 1.0;

    // A size change in progress: each tap's read before it (address and age), and the ticks left
    // of the crossfade from those reads to the new ones.
    int32_t fadeAddress[kMaxTerms] {}, fadeAge[kMaxTerms] {};
    int32_t fadeTicksLeft = 0, fadeLength = 1;

    // A kind-0 statement's terms as the integer sums run them (resolveTerms), in four runs:
    // plain taps, modulated taps, then the accumulator, registers and input with a
    // power-of-two coefficient (a shift is the product, and quicker to wait for) and the other
    // ones. Each run is a loop without branches, and the values that hold the previous
    // statement's result come last, so the chain from one statement to the next is short.
    struct PackedTerm
    {
        int32_t at = 0;       // a plain tap: its read address; a bank term: its index in `bank`
        int32_t age = 0;      // a plain tap: its age
        int16_t term = 0;     // index into terms
        // A power-of-two coefficient +-2^(left - right): times 2^left, then divided by 2^right
        // toward zero (a shift after adding `round` to a negative value), negated when negative.
        uint8_t right = 0;
        int64_t times = 1, round = 0;
        int64_t negate = 0;   // 0, or -1 for a negative coefficient
    };
    enum Run { kTaps, kTapsModulated, kBankShift, kBankScaled, kRuns };
    PackedTerm packed[kMaxTerms];
    int16_t runStart[kMaxStatements][kRuns + 1] {};
    bool packedFits = false;       // every kind-0 statement's terms found room in `packed`
    bool integerSums = false;      // packedFits and every coefficient small enough (checkCoefficients)

    // The integer sums decoded once more for a program without modulated taps (decodeSteps). A
    // tap whose word no statement writes earlier in the tick is read before the statements run,
    // into its statement's partial sum: two such taps of each statement with coefficients
    // +-2^-k in two slots of their own, read and shifted in one loop the compiler puts in vector
    // lanes, the others after them. The statements then run as steps with the accumulator in a
    // register: for a sum of taps and the accumulator, the chain from one statement to the next
    // is a shift, two adds and a clamp.
    // kHalfAccToLine: a sum of taps and -1/2 of the accumulator, then the accumulator written
    // to a line (the allpass stages of a chain).
    enum StepCode : uint8_t
    {
        kSumTaps, kSumAcc, kHalfAccToLine, kSumAny, kToReg, kInToReg, kToLine, kInToLine, kOutLeft, kOutRight
    };
    struct Step
    {
        StepCode code = kSumTaps;
        uint8_t negate = 0;
        int16_t partial = 0;        // sums: index into the partial sums
        int16_t statement = 0;      // kSumAny: its runs of bank terms in `packed`
        int16_t lateFirst = 0, lateEnd = 0;   // kSumAny: its range of `late`
        int32_t at = 0;             // registers and outputs: index in `bank` (kAcc for the accumulator); lines: head
        int32_t line = 0;           // kHalfAccToLine: the line's head
        uint8_t lineNegate = 0;
        PackedTerm acc;             // kSumAcc: the accumulator's coefficient
    };
    struct EarlyTap
    {
        int16_t packed = 0;         // index into `packed`
        int16_t partial = 0;
    };
    Step steps[kMaxStatements];
    // Slots 2p and 2p + 1 of partial sum p; an unused slot keeps nothing (keep 0). The words are
    // at most 28 bits wide (wrapWord), so the shifts' arithmetic fits in 32 bits.
    struct SlotLanes
    {
        int32_t at[2 * kMaxStatements], age[2 * kMaxStatements], round[2 * kMaxStatements],
            right[2 * kMaxStatements], negate[2 * kMaxStatements], keep[2 * kMaxStatements];
    };
    SlotLanes slots {};
    EarlyTap earlyShift[kMaxTerms], earlyScaled[kMaxTerms];   // the early taps that found no slot
    int16_t late[kMaxTerms] {};   // kSumAny's taps of words written earlier in the tick, indices into `packed`
    int32_t stepCount = 0, earlyShiftCount = 0, earlyScaledCount = 0, partialCount = 0;
    bool stepsReady = false;       // decodeSteps found no modulated tap and packedFits

    int32_t resolution = 0;
    int32_t satMin = -32768, satMax = 32767;
    uint32_t wrapMask = 0xffff;

private:
    template <bool Modulated, bool WarmUp, bool IntegerSums, bool Fading = false>
    void run (int32_t& outLeft, int32_t& outRight) noexcept;
    template <bool IntegerSums>
    void runFor (bool modulated, bool warmUp, int32_t& outLeft, int32_t& outRight) noexcept;
    template <bool Modulated, bool WarmUp>
    int64_t integerSum (int statement) const noexcept;
    template <bool WarmUp>
    void runSteps (int32_t& outLeft, int32_t& outRight) noexcept;
    void resolveTerms() noexcept;
    void decodeSteps() noexcept;
    template <bool WarmUp>
    double modulatedRead (const LoadedTerm& t) const noexcept;
    void zeroUnwritten() noexcept;
    int32_t wrapWord (int64_t v) const noexcept;
};
} // namespace nimbrel::rack

#include "dsp/SimdPath.h"

// Every dispatch point reads the CPU's features from libgcc's model (__cpu_model and
// __cpu_features2): GCC's target_clones resolvers and our __builtin_cpu_supports checks alike, and
// each first calls __cpu_indicator_init. The build links with --wrap=__cpu_indicator_init, so that
// call lands here: the model is filled in, then the features above the path NIMBREL_SIMD names are
// cleared from it before any resolver reads them. Resolvers run while the loader relocates the
// binary, before the C library has set up its environment, so the variable is read from
// /proc/self/environ with plain system calls when `environ` is not there yet; nothing here may be
// instrumented by a sanitizer, whose runtime is not up at that point either.

#include <cstdio>
#include <unistd.h>

namespace
{
using nimbrel::simd::Path;

char requestValue[16] {};
bool understood = true;
Path cpu = Path::sse2, active = Path::sse2, requested = Path::avx512;
} // namespace

#if defined (__linux__) && defined (__x86_64__) && defined (__GNUC__) && ! defined (__clang__)

 #define NIMBREL_LOAD_TIME __attribute__ ((no_sanitize ("address", "undefined", "thread"), noinline))

extern "C"
{
struct __processor_model
{
    unsigned int __cpu_vendor, __cpu_type, __cpu_subtype;
    unsigned int __cpu_features[1];
};
extern struct __processor_model __cpu_model;
extern unsigned int __cpu_features2[];
int __real___cpu_indicator_init();
int __wrap___cpu_indicator_init();
}

namespace
{
bool requestSeen = false, modelReady = false;

// The features the dispatch points test, by index: a switch, not a table of pointers, because the
// loader may not have relocated our data yet when a resolver calls in.
// 0 .. kAboveAvx2 - 1: above AVX2 (target_clones' x86-64-v4 build, the avx512f checks);
// kAboveAvx2 .. kFeatures - 1: above baseline x86-64, SSE2 (the AVX2 builds, the avx and avx2
// checks, and the levels between).
constexpr int kAboveAvx2 = 19, kFeatures = 38;

NIMBREL_LOAD_TIME bool has (int feature)
{
    switch (feature)
    {
        case 0: return __builtin_cpu_supports ("x86-64-v4");
        case 1: return __builtin_cpu_supports ("avx512f");
        case 2: return __builtin_cpu_supports ("avx512vl");
        case 3: return __builtin_cpu_supports ("avx512bw");
        case 4: return __builtin_cpu_supports ("avx512dq");
        case 5: return __builtin_cpu_supports ("avx512cd");
        case 6: return __builtin_cpu_supports ("avx512er");
        case 7: return __builtin_cpu_supports ("avx512pf");
        case 8: return __builtin_cpu_supports ("avx512vbmi");
        case 9: return __builtin_cpu_supports ("avx512ifma");
        case 10: return __builtin_cpu_supports ("avx5124vnniw");
        case 11: return __builtin_cpu_supports ("avx5124fmaps");
        case 12: return __builtin_cpu_supports ("avx512vpopcntdq");
        case 13: return __builtin_cpu_supports ("avx512vbmi2");
        case 14: return __builtin_cpu_supports ("avx512vnni");
        case 15: return __builtin_cpu_supports ("avx512bitalg");
        case 16: return __builtin_cpu_supports ("avx512bf16");
        case 17: return __builtin_cpu_supports ("avx512vp2intersect");
        case 18: return __builtin_cpu_supports ("avx512fp16");
        case 19: return __builtin_cpu_supports ("x86-64-v3");
        case 20: return __builtin_cpu_supports ("x86-64-v2");
        case 21: return __builtin_cpu_supports ("avx2");
        case 22: return __builtin_cpu_supports ("avx");
        case 23: return __builtin_cpu_supports ("fma");
        case 24: return __builtin_cpu_supports ("fma4");
        case 25: return __builtin_cpu_supports ("xop");
        case 26: return __builtin_cpu_supports ("f16c");
        case 27: return __builtin_cpu_supports ("bmi");
        case 28: return __builtin_cpu_supports ("bmi2");
        case 29: return __builtin_cpu_supports ("avxvnni");
        case 30: return __builtin_cpu_supports ("vaes");
        case 31: return __builtin_cpu_supports ("vpclmulqdq");
        case 32: return __builtin_cpu_supports ("sse4.2");
        case 33: return __builtin_cpu_supports ("sse4.1");
        case 34: return __builtin_cpu_supports ("sse4a");
        case 35: return __builtin_cpu_supports ("ssse3");
        case 36: return __builtin_cpu_supports ("sse3");
        case 37: return __builtin_cpu_supports ("popcnt");
    }
    return false;
}

NIMBREL_LOAD_TIME Path modelPath()
{
    if (__builtin_cpu_supports ("x86-64-v4") || __builtin_cpu_supports ("avx512f"))
        return Path::avx512;
    return __builtin_cpu_supports ("avx2") ? Path::avx2 : Path::sse2;
}

NIMBREL_LOAD_TIME unsigned int* featureWord (int w)
{
    return w == 0 ? &__cpu_model.__cpu_features[0] : &__cpu_features2[w - 1];
}

// Clears the model's bit for one feature. GCC numbers its features internally, so the bit is
// found by trying the set ones in order; the feature's own word is reached before any word past
// the end of the model, because a feature that reads as present has its bit inside it.
NIMBREL_LOAD_TIME void clearFeature (int feature)
{
    for (int w = 0; has (feature); ++w)
        for (int b = 0; b < 32; ++b)
        {
            unsigned int* word = featureWord (w);
            const unsigned int bit = 1u << b;
            if ((*word & bit) == 0)
                continue;
            *word &= ~bit;
            asm volatile ("" ::: "memory");
            if (! has (feature))
                return;
            *word |= bit;
            asm volatile ("" ::: "memory");
        }
}

NIMBREL_LOAD_TIME long rawSyscall (long number, long a, long b, long c)
{
    long result;
    asm volatile ("syscall" : "=a"(result) : "a"(number), "D"(a), "S"(b), "d"(c) : "rcx", "r11", "memory");
    return result;
}

// Copies the value of NIMBREL_SIMD from one "NAME=value" entry; true when the entry was it.
NIMBREL_LOAD_TIME bool takeIfRequest (const char* entry, long length)
{
    static const char key[] = "NIMBREL_SIMD=";
    const long keyLength = (long) sizeof (key) - 1;
    if (length < keyLength)
        return false;
    for (long i = 0; i < keyLength; ++i)
        if (entry[i] != key[i])
            return false;
    long n = 0;
    for (long i = keyLength; i < length && entry[i] != 0 && n + 1 < (long) sizeof (requestValue); ++i)
        requestValue[n++] = entry[i];
    requestValue[n] = 0;
    requestSeen = true;
    return true;
}

NIMBREL_LOAD_TIME void readRequest()
{
    if (environ != nullptr)
    {
        for (char** e = environ; *e != nullptr; ++e)
        {
            long length = 0;
            while ((*e)[length] != 0)
                ++length;
            if (takeIfRequest (*e, length))
                return;
        }
        return;
    }

    // NUL-separated entries; only the start of each one longer than the buffer is looked at.
    constexpr long kOpen = 2, kRead = 0, kClose = 3;
    const long fd = rawSyscall (kOpen, (long) "/proc/self/environ", 0 /* O_RDONLY */, 0);
    if (fd < 0)
        return;
    char entry[64];
    long length = 0;
    bool found = false;
    char chunk[512];
    for (long got; ! found && (got = rawSyscall (kRead, fd, (long) chunk, (long) sizeof (chunk))) > 0;)
        for (long i = 0; i < got && ! found; ++i)
        {
            if (chunk[i] == 0)
            {
                found = takeIfRequest (entry, length);
                length = 0;
            }
            else if (length < (long) sizeof (entry))
                entry[length++] = chunk[i];
        }
    if (! found && length > 0)
        takeIfRequest (entry, length);
    rawSyscall (kClose, fd, 0, 0);
}

NIMBREL_LOAD_TIME bool requestIs (const char* name)
{
    long i = 0;
    for (; name[i] != 0; ++i)
        if (requestValue[i] != name[i])
            return false;
    return requestValue[i] == 0;
}

NIMBREL_LOAD_TIME void capModel()
{
    modelReady = true;
    cpu = modelPath();
    readRequest();
    requested = cpu;
    Path cap = Path::avx512;
    if (requestIs ("avx512"))
        requested = Path::avx512;
    else if (requestIs ("avx2"))
        requested = cap = Path::avx2;
    else if (requestIs ("sse2"))
        requested = cap = Path::sse2;
    else if (requestSeen && ! requestIs ("") && ! requestIs ("native"))
        understood = false;

    const int cleared = cap == Path::avx512 ? 0 : cap == Path::avx2 ? kAboveAvx2 : kFeatures;
    for (int feature = 0; feature < cleared; ++feature)
        clearFeature (feature);
    active = modelPath();
}
} // namespace

extern "C" NIMBREL_LOAD_TIME int __wrap___cpu_indicator_init()
{
    const int result = __real___cpu_indicator_init();
    if (! modelReady)
        capModel();
    return result;
}

namespace
{
void ensureModel() noexcept
{
    __builtin_cpu_init();
}
} // namespace

#else

// Other compilers build no clones: the CPU's own checks stand, and NIMBREL_SIMD is not read.
namespace
{
void ensureModel() noexcept
{
 #if defined (__x86_64__) && defined (__GNUC__)
    __builtin_cpu_init();
    cpu = active = requested = __builtin_cpu_supports ("avx512f") ? Path::avx512
                               : __builtin_cpu_supports ("avx2") ? Path::avx2 : Path::sse2;
 #endif
}
} // namespace

#endif

namespace nimbrel::simd
{
Path cpuPath() noexcept
{
    ensureModel();
    return cpu;
}

Path activePath() noexcept
{
    ensureModel();
    return active;
}

Path requestedPath() noexcept
{
    ensureModel();
    return requested;
}

const char* requestText() noexcept
{
    ensureModel();
    return requestValue;
}

bool requestUnderstood() noexcept
{
    ensureModel();
    return understood;
}

const char* pathName (Path p) noexcept
{
    switch (p)
    {
        case Path::sse2: return "sse2";
        case Path::avx2: return "avx2";
        case Path::avx512: return "avx512";
    }
    return "?";
}

const char* describe() noexcept
{
    static char text[96];
    if (text[0] == 0)
        std::snprintf (text, sizeof (text), "%s (NIMBREL_SIMD=%s; the CPU runs %s)", pathName (activePath()),
                       requestText()[0] != 0 ? requestText() : "unset", pathName (cpuPath()));
    return text;
}
} // namespace nimbrel::simd

#pragma once

#include <cstdint>

// Record formats of a rack program and the two stored programs. A program runs once per tick of
// the emulated fixed-point processor; offsets and lengths count ticks at 24 kHz and scale 1.
namespace nimbrel::rack
{
// A delay line: `address` only orders the lines in memory; `length` is its nominal length.
struct Line
{
    int32_t address;
    int32_t length;
};

// One statement. Kinds: 0 ACC <- sum of terms, 1 REG <- ACC, 2 REG <- IN, 3 line <- ACC,
// 4 line <- IN, 5 out L <- REG/ACC, 6 out R <- REG/ACC; 7 and above do nothing.
struct Stmt
{
    uint8_t kind;
    int16_t target;       // register (1, 2, 5, 6; negative: ACC for 5, 6) or line (3, 4)
    uint8_t negate;       // kinds 1, 2, 3, 5, 6
    uint16_t firstTerm;   // kind 0
    int16_t termCount;    // kind 0
};

// One summand of a kind-0 statement. Kind 0 tap, 1 ACC, 2 register, other: IN.
// Group 0 fixed, 1..254 decay loop of that tank, 255 second loop.
struct Term
{
    uint8_t kind;
    uint8_t group;
    int16_t target;
    int32_t offset;       // tap delay in ticks behind the line's head
    double coefficient;
};

// A decay loop of the program.
struct Tank
{
    int32_t loopLength;   // ticks
    double baseGain;      // gain of one pass with the stored coefficients
    int32_t stages;       // coefficients of the tank's group
    double lengthFactor;
};

struct ProgramDef
{
    const char* name;
    const Stmt* statements;
    int32_t statementCount;
    const Term* terms;
    int32_t termCount;
    const Line* lines;
    int32_t lineCount;
    int32_t furtherCount;     // stored, not read
    double furtherFactor;     // stored, not read
};

struct Family
{
    const char* upperName;
    const char* displayName;
    const ProgramDef* program;
    const Tank* tanks;
    int32_t tankCount;
    double nominalRt60;       // seconds at which the stored coefficients are kept
    bool secondLoop;
    int32_t secondLoopLength;
};

namespace tables
{
extern const Family k_bloom_family;
extern const ProgramDef k_bloom;
extern const Stmt k_bloom_stmts[59];
extern const Term k_bloom_terms[73];
extern const Line k_bloom_lines[27];
extern const Tank k_bloom_tanks[1];

extern const Family k_large_family;
extern const ProgramDef k_large;
extern const Stmt k_large_stmts[37];
extern const Term k_large_terms[42];
extern const Line k_large_lines[15];
extern const Tank k_large_tanks[1];
} // namespace tables
} // namespace nimbrel::rack

/*
 * GoogleTest checks of the fixed-point operators. Edge cases compare each result and the Overflow
 * flag with hand-worked values, and L_add and L_sub are compared with a clamped 64-bit sum over
 * edge values and random pairs. The double-precision and math functions are checked against
 * floating-point references within tolerances. Because operators only ever set Overflow, each
 * checked call clears it first.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>

#include "basicop.h"

using namespace amr;

namespace {

struct Op16 {
    const char* what;
    Word16 result;
    Word16 want;
    bool overflow;
};

TEST(AmrBasicOp, SixteenBitOperators) {
    // Clears the sticky flag, runs the call, and pairs the result with whether that call
    // saturated.
    auto run = [](auto f) {
        Overflow = 0;
        Word16 r = f();
        return std::make_pair(r, Overflow != 0);
    };
    struct C {
        const char* what;
        std::pair<Word16, bool> got;
        Word16 want;
        bool overflow;
    };
    // Each run executes while the array is built, in order. The flag column follows the code:
    // abs_s and negate of -32768 clamp without setting it, shl(-1, 15) is exact, and div_s(0, 0)
    // passes the argument test and returns at num == 0.
    const C cases[] = {
        {"add max+1", run([] { return add(32767, 1); }), 32767, true},
        {"add min-1", run([] { return add(-32768, -1); }), -32768, true},
        {"sub min-1", run([] { return sub(-32768, 1); }), -32768, true},
        {"sub max--1", run([] { return sub(32767, -1); }), 32767, true},
        {"abs min", run([] { return abs_s(-32768); }), 32767, false},
        {"negate min", run([] { return negate(-32768); }), 32767, false},
        {"shl 1,-3", run([] { return shl(1, -3); }), 0, false},
        {"shl 0x4000,1", run([] { return shl(0x4000, 1); }), 32767, true},
        {"shl -0x4001,1", run([] { return shl(-0x4001, 1); }), -32768, true},
        {"shl -1,15", run([] { return shl(-1, 15); }), -32768, false},
        {"shl 1,20", run([] { return shl(1, 20); }), 32767, true},
        {"shl 0,20", run([] { return shl(0, 20); }), 0, false},
        {"shr -1,20", run([] { return shr(-1, 20); }), -1, false},
        {"shr 1000,-2", run([] { return shr(1000, -2); }), 4000, false},
        {"shr -5,1", run([] { return shr(-5, 1); }), -3, false},
        {"shr_r 3,1", run([] { return shr_r(3, 1); }), 2, false},
        {"shr_r -3,1", run([] { return shr_r(-3, 1); }), -1, false},
        {"shr_r 5,16", run([] { return shr_r(5, 16); }), 0, false},
        {"mult min*min", run([] { return mult(-32768, -32768); }), 32767, true},
        {"mult 16384*16384", run([] { return mult(16384, 16384); }), 8192, false},
        {"mult_r 1*16384", run([] { return mult_r(1, 16384); }), 1, false},
        {"mult_r -1*16384", run([] { return mult_r(-1, 16384); }), 0, false},
        {"norm_s 0", run([] { return norm_s(0); }), 0, false},
        {"norm_s -1", run([] { return norm_s(-1); }), 15, false},
        {"norm_s 1", run([] { return norm_s(1); }), 14, false},
        {"norm_s -32768", run([] { return norm_s(-32768); }), 0, false},
        {"norm_s 0x4000", run([] { return norm_s(0x4000); }), 0, false},
        {"div_s 0,0", run([] { return div_s(0, 0); }), 0, false},
        {"div_s 5,5", run([] { return div_s(5, 5); }), 32767, false},
        {"div_s 1,2", run([] { return div_s(1, 2); }), 16384, false},
        {"div_s 1,3", run([] { return div_s(1, 3); }), 10922, false},
        {"div_s 32766,32767", run([] { return div_s(32766, 32767); }), 32766, false},
        {"round 0x7fffffff", run([] { return round16(0x7fffffff); }), 32767, true},
        {"round 0x18000", run([] { return round16(0x18000); }), 2, false},
        {"round -0x18001", run([] { return round16(-0x18001); }), -2, false},
    };
    for (const C& c : cases) {
        EXPECT_EQ(c.got.first, c.want) << c.what;
        EXPECT_EQ(c.got.second, c.overflow) << c.what;
    }
}

// Each bad pair takes the error branch of div_s and returns a value instead of aborting. Overflow
// is not checked here.
TEST(AmrBasicOp, DivSBadArgumentsSaturateWithoutEnding) {
    EXPECT_EQ(div_s(7, 3), 32767);  // numerator above denominator
    EXPECT_EQ(div_s(-1, 3), 0);     // negative numerator
    EXPECT_EQ(div_s(3, 0), 32767);  // zero denominator
}

TEST(AmrBasicOp, ThirtyTwoBitOperators) {
    struct C {
        const char* what;
        Word32 got;
        Word32 want;
        bool overflow;
    };
    auto run = [](auto f) {
        Overflow = 0;
        Word32 r = f();
        return std::make_pair(r, Overflow != 0);
    };
    // Each entry is a name plus a tuple of (result and flag, expected value, expected flag),
    // unpacked by the loop below.
    const std::pair<const char*, std::tuple<std::pair<Word32, bool>, Word32, bool>> cases[] = {
        {"L_mult min*min", {run([] { return L_mult(-32768, -32768); }), MAX_32, true}},
        {"L_mult 3*-4", {run([] { return L_mult(3, -4); }), -24, false}},
        {"L_mac overflow", {run([] { return L_mac(0x7ffffff0, 100, 100); }), MAX_32, true}},
        {"L_msu overflow", {run([] { return L_msu(MIN_32 + 10, 100, 100); }), MIN_32, true}},
        {"L_add max+1", {run([] { return L_add(MAX_32, 1); }), MAX_32, true}},
        {"L_sub min-1", {run([] { return L_sub(MIN_32, 1); }), MIN_32, true}},
        {"L_negate min", {run([] { return L_negate(MIN_32); }), MAX_32, false}},
        {"L_abs min", {run([] { return L_abs(MIN_32); }), MAX_32, false}},
        {"L_shl 0x40000000,1", {run([] { return L_shl(0x40000000, 1); }), MAX_32, true}},
        {"L_shl -1,31", {run([] { return L_shl(-1, 31); }), MIN_32, false}},
        {"L_shl -0x40000001,1", {run([] { return L_shl(-0x40000001, 1); }), MIN_32, true}},
        {"L_shl 1,40", {run([] { return L_shl(1, 40); }), MAX_32, true}},
        {"L_shl 0x100,-4", {run([] { return L_shl(0x100, -4); }), 0x10, false}},
        {"L_shl -1,-40", {run([] { return L_shl(-1, -40); }), -1, false}},
        {"L_shr -8,-2", {run([] { return L_shr(-8, -2); }), -32, false}},
        {"L_shr 5,31", {run([] { return L_shr(5, 31); }), 0, false}},
        {"L_shr -5,40", {run([] { return L_shr(-5, 40); }), -1, false}},
        {"L_shr_r 3,1", {run([] { return L_shr_r(3, 1); }), 2, false}},
        {"L_shr_r 7,32", {run([] { return L_shr_r(7, 32); }), 0, false}},
        {"norm_l 0", {run([] { return (Word32)norm_l(0); }), 0, false}},
        {"norm_l -1", {run([] { return (Word32)norm_l(-1); }), 31, false}},
        {"norm_l 1", {run([] { return (Word32)norm_l(1); }), 30, false}},
        {"norm_l min", {run([] { return (Word32)norm_l(MIN_32); }), 0, false}},
    };
    for (const auto& [what, t] : cases) {
        const auto& [got, want, ov] = t;
        EXPECT_EQ(got.first, want) << what;
        EXPECT_EQ(got.second, ov) << what;
    }
}

// L_add and L_sub test the processor's overflow flag; the exact sum,
// clamped, is the reference: every sign pair at the edges, then random pairs.
TEST(AmrBasicOp, SaturatingAddAndSubtractMatchTheClampedExactSum) {
    // The reference is the exact 64-bit value clamped to the Word32 range.
    auto clamp = [](int64_t v) { return (Word32)(v > MAX_32 ? MAX_32 : v < MIN_32 ? MIN_32 : v); };
    auto check = [&](Word32 a, Word32 b) {
        Overflow = 0;
        const Word32 s = L_add(a, b);
        const bool so = Overflow != 0;
        Overflow = 0;
        const Word32 d = L_sub(a, b);
        const bool dov = Overflow != 0;
        const int64_t es = (int64_t)a + b, ed = (int64_t)a - b;
        EXPECT_EQ(s, clamp(es)) << a << " + " << b;
        // Overflow must be set exactly when clamping changed the exact result.
        EXPECT_EQ(so, es != clamp(es)) << a << " + " << b;
        EXPECT_EQ(d, clamp(ed)) << a << " - " << b;
        EXPECT_EQ(dov, ed != clamp(ed)) << a << " - " << b;
    };
    // Every ordered pair of these 11 values, 121 in all, covers each sign combination at and near
    // the limits.
    const Word32 edges[] = {MIN_32, MIN_32 + 1, -0x40000000, -2, -1, 0, 1, 2, 0x40000000, MAX_32 - 1, MAX_32};
    for (Word32 a : edges)
        for (Word32 b : edges) check(a, b);
    // The seed differs on each run and is printed, so the pairs of a failing run can be
    // regenerated.
    const unsigned seed = std::random_device{}();
    std::printf("L_add/L_sub seed %u\n", seed);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<Word32> d(MIN_32, MAX_32);
    for (int i = 0; i < 100000; i++) check(d(rng), d(rng));
}

TEST(AmrBasicOp, DoublePrecisionRoundTripsAndMultiplies) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<Word32> d(MIN_32 / 2, MAX_32 / 2);
    for (int i = 0; i < 2000; i++) {
        // Clearing bit 0 is what makes the L_Comp comparison below exact.
        Word32 x = d(rng) & ~1;  // the format keeps 31 bits
        Word16 hi, lo;
        L_Extract(x, &hi, &lo);
        EXPECT_EQ(L_Comp(hi, lo), x);
        Word32 y = d(rng);
        Word16 hi2, lo2;
        L_Extract(y, &hi2, &lo2);
        // A Q31 product is x*y / 2^31. The tolerance of 8 absorbs the dropped lo*lo term and the
        // truncation in each mult.
        double want = (double)x * (double)y / 2147483648.0;
        EXPECT_NEAR((double)Mpy_32(hi, lo, hi2, lo2), want, 8.0);
        // n is the high half of y, taken as a Q15 value, so the reference is x*n / 32768.
        Word16 n = (Word16)(y >> 16);
        EXPECT_NEAR((double)Mpy_32_16(hi, lo, n), (double)x * n / 32768.0, 2.0);
    }
    // Div_32: 0.25 / 0.5 = 0.5 in Q31.
    Word16 h, l;
    // 0x40000000 is 0.5 in Q31 and gives den_hi = 0x4000, which meets Div_32's need for a den_hi
    // of at least 0x3fff. The tolerance allows 2^16 of error in Q31.
    L_Extract(0x40000000, &h, &l);
    EXPECT_NEAR((double)Div_32(0x20000000, h, l), 1073741824.0, 1 << 16);
}

TEST(AmrBasicOp, MathFunctionsFollowTheirDefinitions) {
    // Inputs run from 1, where normalization shifts by 30, to MAX_32, where it shifts by 0, so
    // both ends of the shift range are exercised.
    for (Word32 x : {1, 2, 3, 100, 1000, 12345, 65536, 1 << 20, 123456789, MAX_32}) {
        Word16 e, f;
        Log2(x, &e, &f);
        // Exponent plus fraction/32768 is log2(x): for x = 1000 it is about 9.966, with 2e-4
        // allowed.
        EXPECT_NEAR(e + f / 32768.0, std::log2((double)x), 2e-4) << x;
        Word32 inv = Inv_sqrt(x);  // Q30 of 1/sqrt(x)
        // The tolerance is 0.1% relative plus 2e-9 absolute. The absolute part matters for MAX_32,
        // where 1/sqrt(x) is about 2.2e-5 and one Q30 step is about 9.3e-10.
        EXPECT_NEAR(inv / 1073741824.0, 1.0 / std::sqrt((double)x), 1e-3 / std::sqrt((double)x) + 2e-9) << x;
        Word16 se;
        Word32 s = sqrt_l_exp(x, &se);  // sqrt(x) = s * 2^(15.5 - 31 - se / 2)
        EXPECT_NEAR(s * std::pow(2.0, 15.5 - 31 - se / 2.0), std::sqrt((double)x), std::sqrt((double)x) * 2e-3)
            << x;
    }
    // Covers exponents 0..20 with fractions 0, 0.25, 0.5 and nearly 1. Pow2 returns an integer, so
    // 1 is added to the 0.1% tolerance for small results.
    for (int e = 0; e <= 20; e++)
        for (Word16 f : {0, 8192, 16384, 32767}) {
            double want = std::pow(2.0, e + f / 32768.0);
            EXPECT_NEAR((double)Pow2((Word16)e, f), want, want * 1e-3 + 1.0);
        }
    Word16 e, f;
    // Zero gives norm_l(0) = 0 and then takes the x <= 0 path of Log2_norm.
    Log2(0, &e, &f);
    EXPECT_EQ(e, 0);
    EXPECT_EQ(f, 0);
    // Non-positive input returns 0x3fffffff without reading the table.
    EXPECT_EQ(Inv_sqrt(0), 0x3fffffff);
}

}  // namespace

// The algebra kernel's CPU backend against hand-computed IEEE values and against the shared
// per-pixel function that the CUDA kernel runs.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <xmmintrin.h>

#include "algebra/algebra_cpu.hpp"
#include "algebra/algebra_kernel.hpp"
#include "algebra/algebra_pixel.hpp"
#include "gpu/flush_to_zero.hpp"

using namespace gridmill::algebra;
using gridmill::gpu::Backend;
using gridmill::gpu::FlushToZeroScope;
using gridmill::gpu::Stream;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kEpsilon = 1e-6f;
// Set from its bits, so no rounding or flushing touches it. It lies below the smallest normal
// float, about 1.18e-38, and so probes how each operation treats subnormals.
const float kSubnormal = std::bit_cast<float>(uint32_t{0x000116C2});  // about 1e-40

// The three builders give fields their opcode does not use neutral values: +0.0 for the value, -1
// for the slot.
Instruction load(int32_t slot) {
    return {OP_LOAD_BAND, 0.0f, slot};
}
Instruction push(float value) {
    return {OP_PUSH_CONST, value, -1};
}
Instruction op(int32_t code) {
    return {code, 0.0f, -1};
}

// Any two NaNs match, whatever their sign or payload, since those bits are not part of the rules
// tested here. All else must match bit for bit: plain == would take -0.0 for 0.0 and so miss a
// lost sign.
bool same_value(float a, float b) {
    return (std::isnan(a) && std::isnan(b)) ||
           std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b);
}

// std::to_string prints six decimals, so 1e-40 and 0.0 both read 0.000000; the bits tell them
// apart. The buffer holds eight hex digits and the terminator.
std::string describe(float value) {
    return std::to_string(value) + " (bits 0x" + [&] {
        char text[9];
        std::snprintf(text, sizeof text, "%08X", std::bit_cast<uint32_t>(value));
        return std::string(text);
    }() + ")";
}

// Correctly rounded float division through double (exact for float operands).
float divided(float dividend, float divisor) {
    // The shifted divisor is rounded to float before the division, so there are two roundings, as
    // in a float addition followed by a float division. With a divisor of 0, 2.0 becomes 2.0 /
    // 1e-6, about 2,000,000; with -epsilon the shifted divisor is exactly zero, which gives an
    // infinity, or NaN for 0 / 0.
    const auto shifted =
        static_cast<float>(static_cast<double>(divisor) + static_cast<double>(kEpsilon));
    return static_cast<float>(static_cast<double>(dividend) / static_cast<double>(shifted));
}

// Runs the block kernel over `n` pixels; each band a load names must hold at least `n` values. The
// output starts out as -12345, so a pixel the kernel fails to write shows up as a mismatch.
std::vector<float> run_cpu(const std::vector<Instruction>& program,
                           const std::vector<const float*>& bands, uint64_t n) {
    std::vector<float> out(n, -12345.0f);
    launch_raster_algebra(program.data(), static_cast<int32_t>(program.size()), bands.data(),
                          out.data(), n, Stream{nullptr, Backend::cpu});
    return out;
}

float reference(const std::vector<Instruction>& program, const std::vector<const float*>& bands,
                uint64_t index) {
    // The expected values have subnormal operands and results flushed, so the scope must cover the
    // evaluation: without it, subnormal + 0 would give the subnormal back instead of 0. It ends on
    // return, and the caller's comparisons run in the caller's own mode.
    const FlushToZeroScope flush_to_zero;
    return evaluate_pixel(program.data(), static_cast<int32_t>(program.size()), bands.data(),
                          index);
}

// One program with the constant that fills each band: b1 is read through slot 0, b2 through slot
// 1, b3 through slot 2. Cases that do not load a band leave its value at 0.
struct OpcodeCase {
    const char* name;
    std::vector<Instruction> program;
    float b1, b2, b3;
    float expected;
};

std::vector<OpcodeCase> opcode_cases() {
    // Operands are pushed left to right, so b1 is the left one: sub with 1.5 and 2.25 gives -0.75.
    // For the ternary operations the order is condition, value if true, value if false for where,
    // and value, low, high for between and clamp.
    const auto binary = [](int32_t code) { return std::vector{load(0), load(1), op(code)}; };
    const auto ternary = [](int32_t code) {
        return std::vector{load(0), load(1), load(2), op(code)};
    };
    // Pushes 25 to 30 find the stack full and are skipped. The first 23 additions then reduce 1 ..
    // 24 to 300, and the other 7 find one operand only, so they must leave it as it is.
    std::vector<Instruction> deep;  // 30 pushes, of which 24 fit, then 30 additions
    for (int k = 1; k <= 30; ++k) {
        deep.push_back(push(static_cast<float>(k)));
    }
    for (int k = 1; k <= 30; ++k) {
        deep.push_back(op(OP_ADD));
    }
    // NaN makes every comparison false except ne, yet counts as true in and, or, not and where,
    // being nonzero. Min and max return the operand that is a number. Clamping NaN to 1 .. 3 gives
    // 3, as min with the high bound followed by max with the low one does; the reverse order would
    // give 1. A lone load or constant keeps a subnormal, while an operation flushes it and keeps
    // its sign. The result is the bottom entry: 9, 1, 2, sub leaves 9 below -1 and yields 9.
    return {
        {"add", binary(OP_ADD), 1.5f, 2.25f, 0, 3.75f},
        {"sub", binary(OP_SUB), 1.5f, 2.25f, 0, -0.75f},
        {"mul", binary(OP_MUL), 1.5f, -4.0f, 0, -6.0f},
        {"div", binary(OP_DIV), 3.0f, 0.5f, 0, divided(3.0f, 0.5f)},
        {"div by zero is div by epsilon", binary(OP_DIV), 2.0f, 0.0f, 0, divided(2.0f, 0.0f)},
        {"div by -epsilon", binary(OP_DIV), 1.0f, -kEpsilon, 0, kInf},
        {"negative div by -epsilon", binary(OP_DIV), -1.0f, -kEpsilon, 0, -kInf},
        {"zero div by -epsilon", binary(OP_DIV), 0.0f, -kEpsilon, 0, kNaN},
        {"nan arithmetic", binary(OP_MUL), kNaN, 0.0f, 0, kNaN},
        {"gt", binary(OP_GT), 3.0f, 2.0f, 0, 1.0f},
        {"gt equal", binary(OP_GT), 2.0f, 2.0f, 0, 0.0f},
        {"lt", binary(OP_LT), 1.0f, 2.0f, 0, 1.0f},
        {"ge equal", binary(OP_GE), 2.0f, 2.0f, 0, 1.0f},
        {"le", binary(OP_LE), 3.0f, 2.0f, 0, 0.0f},
        {"eq", binary(OP_EQ), -0.0f, 0.0f, 0, 1.0f},
        {"ne", binary(OP_NE), 2.0f, 2.0f, 0, 0.0f},
        {"gt nan", binary(OP_GT), kNaN, 1.0f, 0, 0.0f},
        {"le nan", binary(OP_LE), 1.0f, kNaN, 0, 0.0f},
        {"eq nan", binary(OP_EQ), kNaN, kNaN, 0, 0.0f},
        {"ne nan", binary(OP_NE), kNaN, 1.0f, 0, 1.0f},
        {"and", binary(OP_AND), 2.0f, -3.0f, 0, 1.0f},
        {"and zero", binary(OP_AND), 2.0f, 0.0f, 0, 0.0f},
        {"and nan is true", binary(OP_AND), kNaN, 5.0f, 0, 1.0f},
        {"or", binary(OP_OR), 0.0f, -0.0f, 0, 0.0f},
        {"or nan is true", binary(OP_OR), 0.0f, kNaN, 0, 1.0f},
        {"or value", binary(OP_OR), 0.0f, 7.0f, 0, 1.0f},
        {"not zero", {load(0), op(OP_NOT)}, 0.0f, 0, 0, 1.0f},
        {"not value", {load(0), op(OP_NOT)}, -2.0f, 0, 0, 0.0f},
        {"not nan", {load(0), op(OP_NOT)}, kNaN, 0, 0, 0.0f},
        {"where true", ternary(OP_WHERE), 1.0f, 7.0f, kNaN, 7.0f},
        {"where false", ternary(OP_WHERE), 0.0f, kInf, 3.0f, 3.0f},
        {"where nan is true", ternary(OP_WHERE), kNaN, 2.0f, 3.0f, 2.0f},
        {"where negative zero is false", ternary(OP_WHERE), -0.0f, 2.0f, 3.0f, 3.0f},
        {"where picks infinity", ternary(OP_WHERE), -1.0f, -kInf, 3.0f, -kInf},
        {"between", ternary(OP_BETWEEN), 2.0f, 1.0f, 3.0f, 1.0f},
        {"between bounds", ternary(OP_BETWEEN), 1.0f, 1.0f, 1.0f, 1.0f},
        {"between outside", ternary(OP_BETWEEN), 4.0f, 1.0f, 3.0f, 0.0f},
        {"between nan", ternary(OP_BETWEEN), kNaN, 0.0f, 5.0f, 0.0f},
        {"clamp high", ternary(OP_CLAMP), 5.0f, 1.0f, 3.0f, 3.0f},
        {"clamp low", ternary(OP_CLAMP), 0.0f, 1.0f, 3.0f, 1.0f},
        {"clamp nan", ternary(OP_CLAMP), kNaN, 1.0f, 3.0f, 3.0f},
        {"clamp nan low", ternary(OP_CLAMP), 2.0f, kNaN, 3.0f, 2.0f},
        {"min", binary(OP_MIN), 4.0f, -3.0f, 0, -3.0f},
        {"min nan first", binary(OP_MIN), kNaN, 3.0f, 0, 3.0f},
        {"min nan second", binary(OP_MIN), 3.0f, kNaN, 0, 3.0f},
        {"min both nan", binary(OP_MIN), kNaN, kNaN, 0, kNaN},
        {"max", binary(OP_MAX), 4.0f, -3.0f, 0, 4.0f},
        {"max nan", binary(OP_MAX), -1.0f, kNaN, 0, -1.0f},
        {"subnormal equals zero", binary(OP_EQ), kSubnormal, 0.0f, 0, 1.0f},
        {"subnormal is not above zero", binary(OP_GT), kSubnormal, 0.0f, 0, 0.0f},
        {"subnormal sum flushes", binary(OP_ADD), kSubnormal, 0.0f, 0, 0.0f},
        {"subnormal product keeps sign", binary(OP_MUL), -kSubnormal, 1.0f, 0, -0.0f},
        {"tiny product flushes", binary(OP_MUL), 1e-20f, 1e-20f, 0, 0.0f},
        {"subnormal min flushes", binary(OP_MIN), kSubnormal, 1.0f, 0, 0.0f},
        {"subnormal where flushes", ternary(OP_WHERE), 1.0f, -kSubnormal, 2.0f, -0.0f},
        {"subnormal is false", {load(0), op(OP_NOT)}, kSubnormal, 0, 0, 1.0f},
        {"lone subnormal load passes", {load(0)}, kSubnormal, 0, 0, kSubnormal},
        {"lone subnormal constant passes", {push(-kSubnormal)}, 0, 0, 0, -kSubnormal},
        {"constant", {push(2.5f)}, 0, 0, 0, 2.5f},
        {"empty program", {}, 1.0f, 2.0f, 3.0f, 0.0f},
        {"bottom of the stack", {load(0), load(1)}, 1.0f, 2.0f, 0, 1.0f},
        {"computed bottom", {load(2), load(0), load(1), op(OP_SUB)}, 1.0f, 2.0f, 9.0f, 9.0f},
        {"unknown opcodes skipped",
         {load(0), op(99), op(-1), push(3), op(OP_MUL)},
         2.0f,
         0,
         0,
         6.0f},
        {"operator without operands", {op(OP_ADD)}, 1.0f, 0, 0, 0.0f},
        {"unary without operand", {op(OP_NOT)}, 1.0f, 0, 0, 0.0f},
        {"binary with one operand", {load(0), op(OP_SUB)}, 4.0f, 0, 0, 4.0f},
        {"ternary with two operands", {load(0), load(1), op(OP_WHERE)}, 4.0f, 5.0f, 0, 4.0f},
        {"pushes beyond the stack skipped", deep, 0, 0, 0, 300.0f},  // 1 + ... + 24
    };
}

TEST(AlgebraKernel, OpcodesGiveHandComputedValues) {
    constexpr uint64_t n = 37;  // a vector body and a remainder
    for (const OpcodeCase& c : opcode_cases()) {
        SCOPED_TRACE(c.name);
        const std::vector<float> b1(n, c.b1), b2(n, c.b2), b3(n, c.b3);
        const std::vector<const float*> bands = {b1.data(), b2.data(), b3.data()};
        // The bands are constant, so pixel 0 stands for all of them. Checking the per-pixel
        // function against the hand-computed value first shows whether a failure lies in the
        // shared rules or only in the block kernel.
        EXPECT_PRED2(same_value, reference(c.program, bands, 0), c.expected)
            << describe(reference(c.program, bands, 0)) << " vs " << describe(c.expected);
        const std::vector<float> out = run_cpu(c.program, bands, n);
        for (uint64_t i = 0; i < n; ++i) {
            // ASSERT leaves the whole test at the first wrong pixel, so later cases do not run;
            // the trace names the case that failed.
            ASSERT_PRED2(same_value, out[i], c.expected)
                << "pixel " << i << ": " << describe(out[i]) << " vs " << describe(c.expected);
        }
    }
}

// Values that probe every rule: NaN, infinities, signed zeros, subnormals, the divisors
// -epsilon and 0, values whose products and quotients overflow or underflow.
std::vector<float> special_values() {
    // 1e-38 is already subnormal, while -1.17549435e-38 is the smallest normal magnitude, so the
    // two sit on either side of the flushing limit. 1e20 squared overflows to infinity, and 1e-20
    // squared, 1e-40, underflows.
    return {kNaN,      -kNaN,      kInf,        -kInf,         0.0f,
            -0.0f,     kSubnormal, -kSubnormal, 1e-38f,        -1.17549435e-38f,
            -kEpsilon, kEpsilon,   1.0f,        -1.0f,         0.5f,
            2.0f,      1e-20f,     -3e38f,      3.4028235e38f, 1e20f,
            0.1f,      -7.25f};
}

std::vector<float> random_band(std::mt19937& random, uint64_t n) {
    const std::vector<float> specials = special_values();
    std::uniform_int_distribution<std::size_t> pick(0, specials.size() - 1);
    std::uniform_real_distribution<float> uniform(-4.0f, 4.0f);
    // About 40% of the pixels are special values, so two bands often meet in a special pair; the
    // rest are ordinary numbers from -4 to 4.
    std::bernoulli_distribution special(0.4);
    std::vector<float> band(n);
    for (float& value : band) {
        value = special(random) ? specials[pick(random)] : uniform(random);
    }
    return band;
}

// A random program that keeps 1 .. kStackDepth entries, so every instruction runs.
std::vector<Instruction> random_valid_program(std::mt19937& random, int band_count) {
    const std::vector<float> specials = special_values();
    std::uniform_int_distribution<int> length(1, 40);
    std::uniform_int_distribution<int32_t> any_op(OP_ADD, OP_MAX);
    std::uniform_int_distribution<int32_t> slot(0, band_count - 1);
    std::uniform_int_distribution<std::size_t> constant(0, specials.size() - 1);
    std::vector<Instruction> program;
    int depth = 0;
    // Runs until the steps are used up and exactly one value is left. Once `steps` reaches 0 only
    // operators are accepted, and as none of them raises the depth, it falls to 1: from 4, a where
    // leaves 2 and an add leaves 1. The program can therefore be longer than the drawn length.
    for (int steps = length(random); steps > 0 || depth != 1;) {
        const int32_t code = any_op(random);
        const int operands = operand_count(code);
        // A push onto a full stack would be skipped by the kernels, which is left to the malformed
        // programs. After the last step a push would only move the depth away from 1.
        if (operands == 0 && (depth == kStackDepth || steps <= 0)) {
            continue;
        }
        // Too few operands would make the kernels skip the operator, so another opcode is drawn;
        // rejected draws do not use up a step.
        if (operands > 0 && depth < operands) {
            continue;
        }
        program.push_back(code == OP_LOAD_BAND    ? load(slot(random))
                          : code == OP_PUSH_CONST ? push(specials[constant(random)])
                                                  : op(code));
        // An operator replaces its operands with one result: a unary leaves the depth as it is, a
        // binary lowers it by 1, a ternary by 2.
        depth += operands == 0 ? 1 : 1 - operands;
        --steps;
    }
    return program;
}

// Anything at all: unknown opcodes, missing operands, more than kStackDepth pushes.
std::vector<Instruction> random_malformed_program(std::mt19937& random, int band_count) {
    std::uniform_int_distribution<int> length(0, 80);
    // The range reaches past both ends of the known opcodes, so some instructions must be skipped
    // as unknown.
    std::uniform_int_distribution<int32_t> any_op(-2, OP_MAX + 3);
    std::uniform_int_distribution<int32_t> slot(0, band_count - 1);
    std::bernoulli_distribution push_heavy(0.5);
    std::vector<Instruction> program(length(random));
    for (Instruction& instruction : program) {
        // At least half of the instructions are loads, so the longer programs tend to push more
        // than the stack can hold. The length may also be 0, which gives the empty program.
        const int32_t code = push_heavy(random) ? OP_LOAD_BAND : any_op(random);
        // Loads get a slot inside the band list even here, because the slot picks the band pointer
        // that is read. Other instructions carry slot 12345, which must be ignored; a kernel that
        // used it would read far outside the list.
        instruction = code == OP_LOAD_BAND ? load(slot(random)) : Instruction{code, 1.5f, 12345};
    }
    return program;
}

// Compares the block kernel with the per-pixel function at every pixel. A mismatch ends only this
// helper, so the callers' loops go on and each failing program reports its first wrong pixel.
void expect_block_equals_pixel(const std::vector<Instruction>& program,
                               const std::vector<const float*>& bands, uint64_t n) {
    const std::vector<float> out = run_cpu(program, bands, n);
    for (uint64_t i = 0; i < n; ++i) {
        const float expected = reference(program, bands, i);
        ASSERT_PRED2(same_value, out[i], expected)
            << "pixel " << i << ": " << describe(out[i]) << " vs " << describe(expected);
    }
}

TEST(AlgebraKernel, BlocksEqualThePerPixelFunctionOnRandomPrograms) {
    // The fixed seed makes a failing trial number name the same program on the next run with the
    // same standard library. A new draw added before the loop would change all programs.
    std::mt19937 random(20240611);
    constexpr uint64_t n = 8 * kBlockPixels + 77;  // full blocks and a partial one
    const std::vector<std::vector<float>> data = {random_band(random, n), random_band(random, n),
                                                  random_band(random, n)};
    // Only pointers are passed on, so `data` must outlive every launch.
    const std::vector<const float*> bands = {data[0].data(), data[1].data(), data[2].data()};
    for (int trial = 0; trial < 300; ++trial) {
        const std::vector<Instruction> program = random_valid_program(random, 3);
        SCOPED_TRACE("valid program " + std::to_string(trial));
        expect_block_equals_pixel(program, bands, n);
    }
}

// Programs that overflow or underflow the stack must give the same pixels in both implementations,
// so both have to skip the same instructions. The size is one full block and 5 more pixels.
TEST(AlgebraKernel, MalformedProgramsStayInsideTheStack) {
    std::mt19937 random(7);
    constexpr uint64_t n = kBlockPixels + 5;
    const std::vector<std::vector<float>> data = {random_band(random, n), random_band(random, n)};
    const std::vector<const float*> bands = {data[0].data(), data[1].data()};
    for (int trial = 0; trial < 200; ++trial) {
        // The band count of 2 must match `bands`, since it bounds the slots that loads may use.
        const std::vector<Instruction> program = random_malformed_program(random, 2);
        SCOPED_TRACE("malformed program " + std::to_string(trial));
        expect_block_equals_pixel(program, bands, n);
    }
}

// Computes (b1 - b2) / (b1 + b2) for 0 to 9 pixels with the three buffers starting at different
// elements, so they cannot all be aligned alike.
TEST(AlgebraKernel, MisalignedBuffersAndShortTailsTouchOnlyTheirPixels) {
    const std::vector<Instruction> program = {load(0), load(1),    op(OP_SUB), load(0),
                                              load(1), op(OP_ADD), op(OP_DIV)};
    constexpr float kGuard = -777.0f;
    for (uint64_t n = 0; n <= 9; ++n) {
        for (int offset = 0; offset < 4; ++offset) {
            SCOPED_TRACE("n " + std::to_string(n) + ", offset " + std::to_string(offset));
            // The 8 spare elements leave room for the largest shift: with offset 3 the output
            // starts at element 5 and ends at n + 4, with guards on both sides.
            std::vector<float> b1(n + 8), b2(n + 8), out(n + 8, kGuard);
            for (uint64_t i = 0; i < n; ++i) {
                // The sum of the bands is at least 1, so no pixel divides by zero; the first one
                // is 1 / (1 + epsilon).
                b1[offset + i] = static_cast<float>(i) + 1.0f;
                b2[offset + 1 + i] = 0.25f * static_cast<float>(i);
            }
            const std::vector<const float*> bands = {b1.data() + offset, b2.data() + offset + 1};
            launch_raster_algebra(program.data(), static_cast<int32_t>(program.size()),
                                  bands.data(), out.data() + offset + 2, n,
                                  Stream{nullptr, Backend::cpu});
            for (uint64_t i = 0; i < out.size(); ++i) {
                // With n 3 and offset 1, elements 3 to 5 hold results and the other 8 of the 11
                // must still hold the guard. With n 0 nothing may be written.
                const bool inside = i >= static_cast<uint64_t>(offset + 2) && i < offset + 2 + n;
                const float expected = inside ? reference(program, bands, i - offset - 2) : kGuard;
                EXPECT_PRED2(same_value, out[i], expected) << "element " << i;
            }
        }
    }
}

TEST(AlgebraKernel, RestoresTheCallersFloatingPointMode) {
    // Reads the SSE control and status register, which holds the flush modes along with the
    // rounding mode and the sticky exception flags.
    const unsigned before = _mm_getcsr();
    const std::vector<Instruction> program = {load(0), push(1.0f), op(OP_MUL)};
    const float value = kSubnormal;
    const std::vector<const float*> bands = {&value};
    EXPECT_EQ(run_cpu(program, bands, 1)[0], 0.0f);
    // The whole register is compared, flags included, so this must come before the multiplication
    // below, which has a subnormal operand and may raise a flag itself.
    EXPECT_EQ(_mm_getcsr(), before);
    // Volatile makes the multiplication happen at run time; folded by the compiler, it would say
    // nothing about the mode the kernel left behind.
    volatile float subnormal = kSubnormal;
    EXPECT_EQ(subnormal * 1.0f, kSubnormal);  // the caller still computes with subnormals
}

}  // namespace

#pragma once
// Compiles a band-algebra expression into a postfix program for the algebra kernels.
//
// Grammar, loosest first; binary operators are left-associative:
//   expression  := conjunction ('or' conjunction)*
//   conjunction := negation ('and' negation)*
//   negation    := 'not' negation | comparison
//   comparison  := sum (('>' | '<' | '>=' | '<=' | '==' | '!=') sum)?    comparisons do not chain
//   sum         := product (('+' | '-') product)*
//   product     := signed (('*' | '/') signed)*
//   signed      := ('-' | '+') signed | atom
//   atom        := number | band | function '(' expression (',' expression)* ')' | '(' expression
//   ')'
// A band is 'B' followed by decimal digits, counted from 1 ('B1' is band 0, 'B02' band 1), or one
// of the names the caller gives its bands.
// Functions: where(c, a, b), between(x, lo, hi), clamp(x, lo, hi), min(a, b), max(a, b).

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "algebra/expression_error.hpp"
#include "algebra/instruction.hpp"

namespace gridmill::algebra {

// Returns the program; an empty or all-whitespace expression gives an empty program. `bands` is
// the band list shared by every expression of a chain: 0-based band numbers in order of first
// reference. Bands that the expression reads and the list lacks are appended; a program's
// OP_LOAD_BAND addresses its band by position in the list. Every non-empty program leaves exactly
// one value and never holds more than kStackDepth values. Errors leave `bands` unchanged:
//   ExpressionError "Invalid expression: <what is wrong> at column <n>" for malformed input,
//   ExpressionError "invalid stof argument" for a malformed number,
//   ExpressionRangeError "stof argument out of range" for a number beyond float32,
//   ExpressionRangeError "stoi argument out of range" for a band number beyond int32;
// each with the column where the fault is.
// Unary minus negates a number literal in place and multiplies anything else by -1, which is
// exact for every value, signed zeros, infinities and NaN included.
// `names` maps further band references to 0-based band numbers (a band stack's named files).
using BandNames = std::vector<std::pair<std::string, int32_t>>;
std::vector<Instruction> compile_expression(const std::string& expression,
                                            std::vector<int32_t>& bands,
                                            const BandNames& names = {});

// Why `name` cannot name a band, or nothing when it can: it must be a word of letters, digits and
// underscores that starts with a letter or underscore, and no function, keyword or 'B<digits>'.
std::optional<std::string> band_name_obstacle(const std::string& name);

}  // namespace gridmill::algebra

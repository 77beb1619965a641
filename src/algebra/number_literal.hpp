#pragma once
// Conversion of the numeric literals of band-algebra expressions to float32.

#include <string>

namespace gridmill::algebra {

// The value of a literal, rounded once to the nearest float32. Accepted forms: decimal digits
// with an optional '.' fraction (either part may be empty, not both) and an optional exponent
// ('e' or 'E', optional sign, digits), as '2', '.5', '5.', '1e-3', '2.5E+2'; or '0x' / '0X'
// followed by hexadecimal digits, as '0x10'. Throws std::invalid_argument("invalid stof argument")
// for any other text and std::out_of_range("stof argument out of range") for a magnitude beyond
// float32; a value too small for float32 rounds to a subnormal or zero.
float parse_number_literal(const std::string& text);

}  // namespace gridmill::algebra

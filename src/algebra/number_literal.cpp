/*
 * Turns the text of a number into a float32 in two stages: a grammar check that must match the
 * whole text, then a single call to strtof_l. The check comes first because strtof on its own also
 * takes leading whitespace, a sign, "inf", "nan" or a valid prefix followed by other text.
 */
#include "algebra/number_literal.hpp"

#include "algebra/expression_chars.hpp"

#include <locale.h>
#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <stdexcept>
#include <string_view>

namespace gridmill::algebra {

namespace {

size_t skip_digits(std::string_view text, size_t at) {
    while (at < text.size() && is_digit(text[at])) {
        ++at;
    }
    return at;
}

bool is_decimal_literal(std::string_view text) {
    const size_t integer_end = skip_digits(text, 0);
    size_t at = integer_end;
    bool has_digits = integer_end > 0;
    // Digits on one side of the point are enough: '5.' and '.5' pass, while '.' alone leaves
    // has_digits false.
    if (at < text.size() && text[at] == '.') {
        const size_t fraction_end = skip_digits(text, at + 1);
        has_digits = has_digits || fraction_end > at + 1;
        at = fraction_end;
    }
    if (!has_digits) {
        return false;
    }
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
            ++at;
        }
        const size_t exponent_end = skip_digits(text, at);
        // Refuses '1e' and '1e+', which strtof would read as 1, stopping before the 'e'.
        if (exponent_end == at) {
            return false;
        }
        at = exponent_end;
    }
    return at == text.size();
}

bool is_hex_literal(std::string_view text) {
    return text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') &&
           std::all_of(text.begin() + 2, text.end(), is_hex_digit);
}

// The conversion must not depend on the process locale, which a Python program may change.
locale_t c_numeric_locale() {
    static const locale_t locale = newlocale(LC_NUMERIC_MASK, "C", locale_t{});
    return locale;
}

}  // namespace

float parse_number_literal(const std::string& text) {
    if (!is_decimal_literal(text) && !is_hex_literal(text)) {
        throw std::invalid_argument("invalid stof argument");
    }
    // strtof rounds correctly from the full text; going through double would round twice.
    errno = 0;
    const float value = strtof_l(text.c_str(), nullptr, c_numeric_locale());
    // ERANGE can also signal underflow, so the infinity test tells the two apart: '1e39' throws,
    // '1e-50' returns zero.
    if (errno == ERANGE && std::isinf(value)) {
        throw std::out_of_range("stof argument out of range");
    }
    return value;
}

}  // namespace gridmill::algebra

/*
 * Cuts the expression into tokens in one left-to-right scan. The first character of each token
 * picks its kind, and a helper then finds where the token ends. Numbers and words are taken
 * greedily without judging their form, so a malformed one reaches the compiler in one piece. A
 * character that can start no token ends the scan with an exception.
 */
#include "algebra/expression_tokenizer.hpp"

#include "algebra/expression_chars.hpp"

#include <cstdio>
#include <string_view>

#include "algebra/expression_error.hpp"

namespace gridmill::algebra {

namespace {

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_word_char(char c) {
    return is_letter(c) || is_digit(c) || c == '_' || c == '.';
}

// compare stops at the end of the text, so a lone trailing '0' simply does not match.
bool is_hex_prefix(const std::string& text, size_t at) {
    return text.compare(at, 2, "0x") == 0 || text.compare(at, 2, "0X") == 0;
}

// Expects a digit or '.' at begin, so a sign is never the first character and text[end - 1] stays
// inside the token.
size_t number_end(const std::string& text, size_t begin) {
    const bool hex = is_hex_prefix(text, begin);
    size_t end = begin;
    while (end < text.size()) {
        const char c = text[end];
        // In hex 'e' is a digit, so '0x1e+2' splits into '0x1e', '+' and '2', whereas decimal
        // '1e+2' stays one number.
        const bool exponent_sign =
            !hex && (c == '+' || c == '-') && (text[end - 1] == 'e' || text[end - 1] == 'E');
        if (!is_word_char(c) && !exponent_sign) {
            break;
        }
        ++end;
    }
    return end;
}

size_t word_end(const std::string& text, size_t begin) {
    size_t end = begin;
    while (end < text.size() && is_word_char(text[end])) {
        ++end;
    }
    return end;
}

// Length of the operator, bracket or comma that starts with c (followed by next); 0 for none.
size_t symbol_length(char c, char next) {
    if (c == '<' || c == '>') {
        return next == '=' ? 2 : 1;
    }
    if (c == '=' || c == '!') {
        return next == '=' ? 2 : 0;
    }
    return std::string_view("+-*/(),").find(c) != std::string_view::npos ? 1 : 0;
}

TokenKind symbol_kind(char c) {
    switch (c) {
        case '(':
            return TokenKind::OpenParen;
        case ')':
            return TokenKind::CloseParen;
        case ',':
            return TokenKind::Comma;
        default:
            return TokenKind::Operator;
    }
}

// Printable ASCII is quoted as is; other bytes by value, so the message stays valid UTF-8.
std::string describe_character(char c) {
    if (c == '=') {
        return "unexpected '=' (equality is '==')";
    }
    if (c == '!') {
        return "unexpected '!' (inequality is '!=', negation is 'not')";
    }
    if (c >= ' ' && c <= '~') {
        return std::string("unexpected character '") + c + "'";
    }
    char hex[8];
    // Without the cast a negative char would be sign-extended and print as eight hex digits
    // instead of two.
    std::snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned char>(c));
    return std::string("unexpected byte ") + hex;
}

}  // namespace

std::vector<Token> tokenize_expression(const std::string& expression) {
    std::vector<Token> tokens;
    size_t at = 0;
    while (at < expression.size()) {
        const char c = expression[at];
        // The '\0' stands in for a missing neighbour and matches no second character, so a final
        // '<' has length 1.
        const char next = at + 1 < expression.size() ? expression[at + 1] : '\0';
        const int column = static_cast<int>(at) + 1;
        if (is_space(c)) {
            ++at;
            continue;
        }
        TokenKind kind;
        size_t end;
        if (is_digit(c) || c == '.') {
            kind = TokenKind::Number;
            end = number_end(expression, at);
        } else if (is_letter(c) || c == '_') {
            kind = TokenKind::Word;
            end = word_end(expression, at);
        } else if (const size_t length = symbol_length(c, next); length > 0) {
            kind = symbol_kind(c);
            end = at + length;
        } else {
            throw invalid_expression(describe_character(c), column);
        }
        tokens.push_back({kind, expression.substr(at, end - at), column});
        at = end;
    }
    return tokens;
}

}  // namespace gridmill::algebra

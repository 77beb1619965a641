#pragma once
// Splits a band-algebra expression into tokens, each with the column where it starts.

#include <string>
#include <vector>

namespace gridmill::algebra {

enum class TokenKind {
    Number,  // starts with a digit or '.': '2', '.5', '1e-3', '0x10' (and malformed ones: '2.5.1')
    Word,    // starts with a letter or '_': band references, function names, keywords
    Operator,    // + - * / > < >= <= == !=
    OpenParen,   // (
    CloseParen,  // )
    Comma,       // ,
};

struct Token {
    TokenKind kind;
    std::string text;
    int column;  // 1-based byte position of the token's first character
};

// Whitespace separates tokens and is dropped. Numbers and words run over letters, digits, '_'
// and '.', so that '2.5.1', 'B1.5' and 'B2x' arrive whole and are judged whole by the compiler;
// a decimal number also takes the sign after its exponent letter ('1e-3'). A lone '=' or '!' and
// any other character raise invalid_expression.
std::vector<Token> tokenize_expression(const std::string& expression);

}  // namespace gridmill::algebra

/*
 * Turns expression text into a postfix program in one recursive-descent pass with no syntax tree:
 * each parse function consumes its tokens and lets its operands emit their instructions before it
 * emits its own operator. The functions share one ParseState, which carries the token cursor, the
 * band list, the program and counters for stack depth and nesting. Control runs from the loosest
 * operators down to atoms and climbs back to the top for brackets and call arguments. Faults leave
 * as exceptions, and the caller's band list is replaced only once the whole text has parsed.
 */
#include "algebra/expression_compiler.hpp"

#include "algebra/expression_chars.hpp"

#include <algorithm>
#include <charconv>
#include <optional>
#include <span>
#include <stdexcept>
#include <string_view>

#include "algebra/expression_error.hpp"
#include "algebra/expression_tokenizer.hpp"
#include "algebra/number_literal.hpp"

namespace gridmill::algebra {

namespace {

// Bounds the parser's recursion (brackets, signs, 'not', calls) well within any thread's stack.
constexpr int kMaxNesting = 100;

struct BinaryOperator {
    std::string_view text;
    OpCode op;
};

constexpr BinaryOperator kDisjunction[] = {{"or", OP_OR}};
constexpr BinaryOperator kConjunction[] = {{"and", OP_AND}};
// Entries are compared with the whole token text, so '>' cannot match a '>=' token and the order
// within a table does not matter.
constexpr BinaryOperator kComparisons[] = {{">", OP_GT},  {"<", OP_LT},  {">=", OP_GE},
                                           {"<=", OP_LE}, {"==", OP_EQ}, {"!=", OP_NE}};
constexpr BinaryOperator kSums[] = {{"+", OP_ADD}, {"-", OP_SUB}};
constexpr BinaryOperator kProducts[] = {{"*", OP_MUL}, {"/", OP_DIV}};

struct Function {
    std::string_view name;
    OpCode op;
    int arity;
};

constexpr Function kFunctions[] = {
    {"where", OP_WHERE, 3}, {"between", OP_BETWEEN, 3}, {"clamp", OP_CLAMP, 3},
    {"min", OP_MIN, 2},     {"max", OP_MAX, 2},
};

constexpr std::string_view kKeywords[] = {"and", "or", "not"};

// The token list is filled before parsing starts and not changed afterwards, so the Token pointers
// and references passed between the parse functions stay valid while the cursor moves.
struct ParseState {
    std::vector<Token> tokens;
    size_t next = 0;     // index of the next unread token
    int end_column = 1;  // reported when a token is missing at the end
    std::vector<int32_t> bands;
    const BandNames* names = nullptr;
    std::vector<Instruction> program;
    int stack_depth = 0;  // values on the evaluation stack after the program so far
    int nesting = 0;
};

const Token* peek(const ParseState& state) {
    return state.next < state.tokens.size() ? &state.tokens[state.next] : nullptr;
}

bool is_kind(const Token* token, TokenKind kind) {
    return token && token->kind == kind;
}

// Looks at the text alone, so operators spelled as words ('and') and as symbols ('+') share one
// lookup. A null token, meaning the end, matches nothing.
bool has_text(const Token* token, std::string_view text) {
    return token && token->text == text;
}

std::string describe(const Token* token) {
    return token ? "'" + token->text + "'" : std::string("the end");
}

std::optional<OpCode> find_operator(const Token* token, std::span<const BinaryOperator> table) {
    for (const BinaryOperator& entry : table) {
        if (has_text(token, entry.text)) {
            return entry.op;
        }
    }
    return std::nullopt;
}

// Net number of values an instruction adds to the evaluation stack (every opcode puts one back).
int stack_effect(int32_t op) {
    // A push adds 1, a binary operator -1, and OP_WHERE, which takes three values and leaves one,
    // -2.
    return 1 - operand_count(op);
}

// Every instruction is appended here, so the depth limit holds after each step and not just at the
// end. Operands waiting on the left drive the depth: 'B1+B2+B3+B4' peaks at 2 entries,
// 'B1+(B2+(B3+B4))' at 4.
void emit(ParseState& state, Instruction instruction, int column) {
    state.stack_depth += stack_effect(instruction.op);
    if (state.stack_depth > kStackDepth) {
        throw invalid_expression(
            "the expression needs more than " + std::to_string(kStackDepth) + " stack entries",
            column);
    }
    state.program.push_back(instruction);
}

void emit_operation(ParseState& state, OpCode op, int column) {
    emit(state, {op, 0.0f, -1}, column);
}

void emit_constant(ParseState& state, float value, int column) {
    emit(state, {OP_PUSH_CONST, value, -1}, column);
}

// Pairs with leave_nested on the normal path. An exception skips the decrement, which does not
// matter because the ParseState is discarded with it.
void enter_nested(ParseState& state, int column) {
    if (++state.nesting > kMaxNesting) {
        throw invalid_expression("the expression is nested too deeply", column);
    }
}

void leave_nested(ParseState& state) {
    --state.nesting;
}

// 'B' and a digit announce a band reference; the rest of the word must be digits too.
bool is_band_reference(const std::string& text) {
    // 'B2x' passes and is rejected later by band_of, while 'B' and 'Blue' fail here and can still
    // be caller-given names.
    return text.size() >= 2 && text[0] == 'B' && is_digit(text[1]);
}

// The value of a number literal; the messages of a malformed or out-of-range literal stay
// parse_number_literal's, and the error names the literal's column.
float number_value(const Token& token) {
    try {
        return parse_number_literal(token.text);
    } catch (const std::out_of_range& error) {
        throw ExpressionRangeError(error.what(), token.column);
    } catch (const std::invalid_argument& error) {
        throw ExpressionError(error.what(), token.column);
    }
}

// Expects a token that passed is_band_reference, so at least one digit follows the 'B'.
int32_t band_of(const Token& token) {
    const std::string_view digits = std::string_view(token.text).substr(1);
    // This has to precede from_chars, which stops at the first non-digit and would read 'B2x' as
    // band 2.
    if (!std::all_of(digits.begin(), digits.end(), is_digit)) {
        throw invalid_expression("malformed band reference " + describe(&token), token.column);
    }
    int32_t number = 0;
    const auto converted = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (converted.ec == std::errc::result_out_of_range) {
        throw ExpressionRangeError("stoi argument out of range", token.column);
    }
    if (number == 0) {
        throw invalid_expression("no band " + describe(&token) + " (bands count from B1)",
                                 token.column);
    }
    return number - 1;
}

// Reuses the slot of a band already listed, so one band never gets two slots from here. With the
// list {4}, 'B2 + B5' appends band 1 as slot 1 and loads band 4 from slot 0.
void emit_band(ParseState& state, const Token& token, int32_t band) {
    auto slot = std::find(state.bands.begin(), state.bands.end(), band);
    if (slot == state.bands.end()) {
        // Takes the iterator that insert returns, because growing the vector can invalidate the
        // old one.
        slot = state.bands.insert(slot, band);
    }
    emit(state, {OP_LOAD_BAND, 0.0f, static_cast<int32_t>(slot - state.bands.begin())},
         token.column);
}

ExpressionError unknown_name(const Token& token) {
    const bool lower_case_band =
        token.text[0] == 'b' && token.text.size() >= 2 && is_digit(token.text[1]);
    return invalid_expression(
        "unknown name " + describe(&token) +
            (lower_case_band ? " (band references are written with a capital 'B')" : ""),
        token.column);
}

// Declared ahead because groups and call arguments recurse to the loosest level.
void parse_expression(ParseState& state);

// Called with the cursor still on the '('. Brackets emit nothing of their own: the order of the
// postfix program already expresses the grouping.
void parse_group(ParseState& state, const Token& open) {
    ++state.next;
    enter_nested(state, open.column);
    parse_expression(state);
    const Token* close = peek(state);
    if (!close) {
        throw invalid_expression("unclosed '('", open.column);
    }
    if (close->kind != TokenKind::CloseParen) {
        throw invalid_expression("expected an operator or ')', found " + describe(close),
                                 close->column);
    }
    ++state.next;
    leave_nested(state);
}

// Called with the cursor still on the name. Each argument leaves one value on the stack, in
// written order, and the function's opcode then consumes them all.
void parse_call(ParseState& state, const Token& name, const Function& function) {
    ++state.next;
    const Token* open = peek(state);
    if (!is_kind(open, TokenKind::OpenParen)) {
        throw invalid_expression(
            "expected '(' after " + describe(&name) + ", found " + describe(open),
            open ? open->column : state.end_column);
    }
    ++state.next;
    enter_nested(state, open->column);
    int arguments = 0;
    // 'min()' skips the loop and is reported as 0 arguments. In 'min(1,)' the comma forces another
    // parse_expression, which fails on the ')'.
    bool more = !is_kind(peek(state), TokenKind::CloseParen);
    while (more) {
        parse_expression(state);
        ++arguments;
        more = is_kind(peek(state), TokenKind::Comma);
        if (more) {
            ++state.next;
        }
    }
    const Token* close = peek(state);
    if (!close) {
        throw invalid_expression("unclosed '('", open->column);
    }
    if (close->kind != TokenKind::CloseParen) {
        throw invalid_expression("expected an operator, ',' or ')', found " + describe(close),
                                 close->column);
    }
    ++state.next;
    leave_nested(state);
    // Must come before the emit: the opcode takes a fixed number of values, so a wrong count would
    // leave the tracked stack depth out of step with the arguments.
    if (arguments != function.arity) {
        throw invalid_expression(describe(&name) + " takes " + std::to_string(function.arity) +
                                     " arguments, found " + std::to_string(arguments),
                                 name.column);
    }
    emit_operation(state, function.op, name.column);
}

// The lookup order decides clashes: a band reference wins over a caller's name, and a caller's
// name wins over a function. Matching is case-sensitive.
void parse_word(ParseState& state, const Token& word) {
    if (is_band_reference(word.text)) {
        emit_band(state, word, band_of(word));
        ++state.next;
        return;
    }
    for (const auto& [name, band] : *state.names) {
        if (word.text == name) {
            emit_band(state, word, band);
            ++state.next;
            return;
        }
    }
    for (const Function& function : kFunctions) {
        if (word.text == function.name) {
            parse_call(state, word, function);
            return;
        }
    }
    // Reached when a keyword stands where an operand belongs, as in '1 + not B1': 'not' is handled
    // above the sums, so it cannot start the right side of '+'.
    if (std::find(std::begin(kKeywords), std::end(kKeywords), word.text) != std::end(kKeywords)) {
        throw invalid_expression("expected an operand, found " + describe(&word), word.column);
    }
    throw unknown_name(word);
}

void parse_atom(ParseState& state) {
    const Token* token = peek(state);
    if (!token) {
        throw invalid_expression("expected an operand, found the end", state.end_column);
    }
    switch (token->kind) {
        case TokenKind::Number:
            emit_constant(state, number_value(*token), token->column);
            ++state.next;
            return;
        case TokenKind::Word:
            parse_word(state, *token);
            return;
        case TokenKind::OpenParen:
            parse_group(state, *token);
            return;
        default:
            throw invalid_expression("expected an operand, found " + describe(token),
                                     token->column);
    }
}

// -x is x × -1: unlike 0 - x it gives -0 for +0, as NumPy does. A number operand is negated in
// place instead, which gives the same value.
void emit_negation(ParseState& state, size_t operand_start, int column) {
    Instruction& last = state.program.back();
    // A single instruction since operand_start means the operand is just a literal, perhaps
    // bracketed or already signed. '--2' pushes 2, which the inner sign turns into -2 and the
    // outer one back into 2.
    if (state.program.size() == operand_start + 1 && last.op == OP_PUSH_CONST) {
        last.value = -last.value;
        return;
    }
    emit_constant(state, -1.0f, column);
    emit_operation(state, OP_MUL, column);
}

// Signs bind tighter than '*' and may repeat, each one costing a nesting level. A '+' is consumed
// without emitting anything.
void parse_signed(ParseState& state) {
    const Token* sign = peek(state);
    const bool minus = has_text(sign, "-");
    if (!minus && !has_text(sign, "+")) {
        parse_atom(state);
        return;
    }
    ++state.next;
    enter_nested(state, sign->column);
    // Noted before the operand is parsed, so that emit_negation can tell how many instructions the
    // operand produced.
    const size_t operand_start = state.program.size();
    parse_signed(state);
    leave_nested(state);
    if (minus) {
        emit_negation(state, operand_start, sign->column);
    }
}

// operand (operator operand)*, each operator emitted after its right operand.
void parse_left_associative(ParseState& state, void (*parse_operand)(ParseState&),
                            std::span<const BinaryOperator> operators) {
    // 'B1 - B2 - B3' becomes B1 B2 - B3 -, which subtracts from left to right.
    parse_operand(state);
    while (const Token* token = peek(state)) {
        const std::optional<OpCode> op = find_operator(token, operators);
        if (!op) {
            // A token from another level is left unread for the callers, and in the end for
            // compile_expression, to accept or reject.
            return;
        }
        ++state.next;
        parse_operand(state);
        emit_operation(state, *op, token->column);
    }
}

void parse_product(ParseState& state) {
    parse_left_associative(state, parse_signed, kProducts);
}

void parse_sum(ParseState& state) {
    parse_left_associative(state, parse_product, kSums);
}

void parse_comparison(ParseState& state) {
    parse_sum(state);
    const Token* token = peek(state);
    const std::optional<OpCode> op = find_operator(token, kComparisons);
    if (!op) {
        return;
    }
    ++state.next;
    parse_sum(state);
    emit_operation(state, *op, token->column);
    // Without this check '1 < 2 < 3' would still fail, but only with a general message about a
    // missing operator. Here the second '<', at column 7, is named along with the remedy.
    const Token* chained = peek(state);
    if (find_operator(chained, kComparisons)) {
        throw invalid_expression(
            "chained comparison " + describe(chained) + " (join comparisons with 'and')",
            chained->column);
    }
}

// 'not' binds looser than a comparison: 'not B1 > 2' emits B1, 2, OP_GT, OP_NOT.
void parse_negation(ParseState& state) {
    const Token* token = peek(state);
    if (!has_text(token, "not")) {
        parse_comparison(state);
        return;
    }
    ++state.next;
    enter_nested(state, token->column);
    parse_negation(state);
    leave_nested(state);
    emit_operation(state, OP_NOT, token->column);
}

void parse_conjunction(ParseState& state) {
    parse_left_associative(state, parse_negation, kConjunction);
}

void parse_expression(ParseState& state) {
    parse_left_associative(state, parse_conjunction, kDisjunction);
}

}  // namespace

std::vector<Instruction> compile_expression(const std::string& expression,
                                            std::vector<int32_t>& bands, const BandNames& names) {
    ParseState state;
    state.names = &names;
    state.tokens = tokenize_expression(expression);
    if (state.tokens.empty()) {
        return {};
    }
    // One past the last byte: 'B1 +' has 4 bytes, so its missing operand is reported at column 5.
    state.end_column = static_cast<int>(expression.size()) + 1;
    // Parsing appends to a copy, so an exception leaves the caller's list as it was.
    state.bands = bands;
    parse_expression(state);
    // parse_expression stops at the first token it cannot use without raising an error, so
    // leftovers such as the second number in '1 2' have to be caught here.
    if (const Token* rest = peek(state)) {
        if (rest->kind == TokenKind::CloseParen) {
            throw invalid_expression("unmatched ')'", rest->column);
        }
        throw invalid_expression("expected an operator, found " + describe(rest), rest->column);
    }
    bands = std::move(state.bands);
    return std::move(state.program);
}

// Keeps band names within what parse_word can resolve to them. A '.' is refused although the
// tokenizer allows it inside words, and 'B2x' is refused because parse_word would treat it as a
// band reference.
std::optional<std::string> band_name_obstacle(const std::string& name) {
    const bool word = !name.empty() && (is_letter(name[0]) || name[0] == '_') &&
                      std::all_of(name.begin(), name.end(),
                                  [](char c) { return is_letter(c) || is_digit(c) || c == '_'; });
    if (!word) {
        return "is not a word of letters, digits and underscores";
    }
    for (const Function& function : kFunctions) {
        if (name == function.name) {
            return "is the name of a function";
        }
    }
    if (std::find(std::begin(kKeywords), std::end(kKeywords), name) != std::end(kKeywords)) {
        return "is a keyword";
    }
    if (is_band_reference(name)) {
        return "is a band reference";
    }
    return std::nullopt;
}

}  // namespace gridmill::algebra

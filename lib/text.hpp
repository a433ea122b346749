// Byte classes, numbers read from text and numbers written as text, shared by every stage.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace korval {

/// White space is exactly blank, tab, line feed, carriage return and form feed;
/// never vertical tab, never a byte above 127.
constexpr bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
constexpr bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool is_alnum(char c) { return is_letter(c) || is_digit(c); }

/// Length of the longest leading decimal number of `text` after its leading white
/// space (sign, digits, optional point with digits, optional exponent), counted from
/// the start of `text`; 0 when there is none.
std::size_t leading_number_end(std::string_view text);

/// The numeric value of a text field: its longest leading decimal number, correctly
/// rounded to a double ('.5' is 0.5, '5.' is 5, '1e999' is infinity); no hexadecimal,
/// no inf or nan; 0 when the text has no leading number.
double numeric_value(std::string_view text);

/// A computed number as it appears inside a text: 15 significant digits, trailing
/// zeros dropped (as printf's %.15g), so 0.05 + 0.1 is written 0.15.
std::string number_as_text(double value);

/// Fixed-point text with `places` digits after the decimal point (printf's %.*f):
/// no exponent, and a minus sign kept on a negative value that rounds to zero.
std::string format_fixed(double value, int places);

/// The same text appended to `out`, without printf for the usual numbers (a profile writes
/// two a residue).
void append_fixed(std::string& out, double value, int places);

/// Writes the whole number `scaled` as a decimal number with its last `places` digits after
/// the point ("0.05" for 5 to 2 places; no sign), so that it ends just before `end`; returns
/// where it starts. At most 21 + `places` characters.
char* write_decimal_before(char* end, std::uint64_t scaled, int places);

/// The next field of `line` at or after `pos`, runs of white space skipped; `pos` moves
/// past the field. The empty view when the line holds no further field.
std::string_view next_field(std::string_view line, std::size_t& pos);

/// Cuts a line into fields at runs of white space; no field is empty.
std::vector<std::string_view> split_fields(std::string_view line);

/// True when every byte of `text` is a decimal digit (and there is at least one).
bool all_digits(std::string_view text);

/// The length (2 to 4) of the valid multi-byte UTF-8 sequence at the start of `s`, or 0 when
/// it starts with an ASCII byte or with no valid sequence (overlong forms, surrogates and
/// values past U+10FFFF are not valid).
std::size_t utf8_sequence(std::string_view s);

/// A number given as text, as a command-line value is: the text as typed, which a program may
/// show back as it was given, and its numeric value (numeric_value), read once when the text
/// is set. Made from text without ceremony, so that a default reads as the text it stands for.
struct TypedNumber {
    TypedNumber(std::string typed);
    TypedNumber(const char* typed) : TypedNumber(std::string(typed)) {}
    std::string text;
    double value;
};

/// The same text: what a test of a command line compares.
inline bool operator==(const TypedNumber& number, std::string_view text) { return std::string_view(number.text) == text; }

/// Writes the text as typed.
std::ostream& operator<<(std::ostream& out, const TypedNumber& number);

/// The number of places after the decimal point that E and Z are printed with, from a -d value
/// that passed its checks: the integer part of its numeric value ('04' is 4, '2.5' is 2), at
/// most max_digits.
int digits_places(double digits);
int digits_places(const std::string& digits);

/// The largest accepted number of places.
inline constexpr int max_digits = 10000;

/// A message made one line: its lines trimmed and joined by single blanks (the form of a
/// fatal message in a table row or after a program's name).
std::string one_line(std::string_view message);

}  // namespace korval

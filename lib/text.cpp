// Byte classes, numbers read from text and numbers written as text.
#include "text.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <ostream>

namespace korval {

std::size_t leading_number_end(std::string_view text) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n && is_space(text[i])) ++i;
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t int_digits = 0;
    while (i + int_digits < n && is_digit(text[i + int_digits])) ++int_digits;
    i += int_digits;
    std::size_t frac_digits = 0;
    if (i < n && text[i] == '.') {
        while (i + 1 + frac_digits < n && is_digit(text[i + 1 + frac_digits])) ++frac_digits;
        // '5.' keeps its point; a lone '.' is no number.
        if (int_digits > 0 || frac_digits > 0) i += 1 + frac_digits;
    }
    if (int_digits == 0 && frac_digits == 0) return 0;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < n && (text[j] == '+' || text[j] == '-')) ++j;
        std::size_t exp_digits = 0;
        while (j + exp_digits < n && is_digit(text[j + exp_digits])) ++exp_digits;
        if (exp_digits > 0) i = j + exp_digits;
    }
    return i;
}

double numeric_value(std::string_view text) {
    const std::size_t end = leading_number_end(text);
    if (end == 0) return 0.0;
    // strtod in the C locale rounds correctly; the extent is checked above, so it
    // never sees hexadecimal, inf or nan.
    const std::string number(text.substr(0, end));
    return std::strtod(number.c_str(), nullptr);
}

std::string number_as_text(double value) {
    char buffer[64];
    const int len = std::snprintf(buffer, sizeof buffer, "%.15g", value);
    return std::string(buffer, static_cast<std::size_t>(len));
}

std::string format_fixed(double value, int places) {
    const int len = std::snprintf(nullptr, 0, "%.*f", places, value);
    std::string out(static_cast<std::size_t>(len) + 1, '\0');
    std::snprintf(out.data(), out.size(), "%.*f", places, value);
    out.resize(static_cast<std::size_t>(len));
    return out;
}

void append_fixed(std::string& out, double value, int places) {
    // The usual case, a moderate number to a few places, from the number scaled to a whole
    // one. The scaled product is off the exact one by at most |scaled| x 2^-53, so its
    // rounding is the exact one's unless its fraction lies that close to a half: such a
    // number, like every other, goes through std::to_chars (correctly rounded, ties to even,
    // as printf), and printf itself when the text would not fit.
    static constexpr double powers[] = {1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
    if (places >= 0 && places <= 9 && std::fabs(value) < 1e6) {
        const double scaled = std::fabs(value) * powers[places];
        std::uint64_t whole = static_cast<std::uint64_t>(scaled);
        const double fraction = scaled - static_cast<double>(whole);  // exact below 2^53
        if (std::fabs(fraction - 0.5) > scaled * 0x1p-51) {
            if (fraction > 0.5) ++whole;
            char digits[32];
            char* p = write_decimal_before(digits + sizeof digits, whole, places);
            if (std::signbit(value)) *--p = '-';
            out.append(p, digits + sizeof digits);
            return;
        }
    }
    char text[64];
    const std::to_chars_result result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, places);
    if (result.ec == std::errc())
        out.append(text, result.ptr);
    else
        out += format_fixed(value, places);
}

char* write_decimal_before(char* end, std::uint64_t scaled, int places) {
    // The digits from the right, two at a time: `places` decimals, the point, the whole part.
    static constexpr char pairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    char* p = end;
    int k = 0;
    for (; k + 2 <= places; k += 2) {
        p -= 2;
        std::memcpy(p, pairs + 2 * (scaled % 100), 2);
        scaled /= 100;
    }
    if (k < places) {
        *--p = static_cast<char>('0' + scaled % 10);
        scaled /= 10;
    }
    if (places > 0) *--p = '.';
    while (scaled >= 100) {
        p -= 2;
        std::memcpy(p, pairs + 2 * (scaled % 100), 2);
        scaled /= 100;
    }
    if (scaled >= 10) {
        p -= 2;
        std::memcpy(p, pairs + 2 * scaled, 2);
    } else {
        *--p = static_cast<char>('0' + scaled);
    }
    return p;
}

std::string_view next_field(std::string_view line, std::size_t& pos) {
    const std::size_t n = line.size();
    while (pos < n && is_space(line[pos])) ++pos;
    const std::size_t begin = pos;
    while (pos < n && !is_space(line[pos])) ++pos;
    return line.substr(begin, pos - begin);
}

std::vector<std::string_view> split_fields(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t pos = 0;
    for (std::string_view field = next_field(line, pos); !field.empty(); field = next_field(line, pos))
        fields.push_back(field);
    return fields;
}

bool all_digits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (!is_digit(c)) return false;
    return true;
}

std::size_t utf8_sequence(std::string_view s) {
    if (s.empty()) return 0;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char b0 = byte(0);
    std::size_t n = 0;
    std::uint32_t code = 0;
    if (b0 >= 0xc2 && b0 <= 0xdf) {
        n = 2;
        code = b0 & 0x1fu;
    } else if (b0 >= 0xe0 && b0 <= 0xef) {
        n = 3;
        code = b0 & 0x0fu;
    } else if (b0 >= 0xf0 && b0 <= 0xf4) {
        n = 4;
        code = b0 & 0x07u;
    } else {
        return 0;
    }
    if (s.size() < n) return 0;
    for (std::size_t i = 1; i < n; ++i) {
        if ((byte(i) & 0xc0u) != 0x80u) return 0;
        code = (code << 6) | (byte(i) & 0x3fu);
    }
    // No overlong forms, no surrogates, nothing past U+10FFFF.
    if ((n == 3 && code < 0x800) || (n == 4 && (code < 0x10000 || code > 0x10ffff)) ||
        (code >= 0xd800 && code <= 0xdfff))
        return 0;
    return n;
}

std::string one_line(std::string_view message) {
    std::string out;
    std::size_t pos = 0;
    while (pos <= message.size()) {
        std::size_t end = message.find('\n', pos);
        if (end == std::string_view::npos) end = message.size();
        std::string_view piece = message.substr(pos, end - pos);
        while (!piece.empty() && (piece.front() == ' ' || piece.front() == '\t' || piece.front() == '\r'))
            piece.remove_prefix(1);
        while (!piece.empty() && (piece.back() == ' ' || piece.back() == '\t' || piece.back() == '\r'))
            piece.remove_suffix(1);
        if (!piece.empty()) {
            if (!out.empty()) out += ' ';
            out += piece;
        }
        pos = end + 1;
    }
    return out;
}

TypedNumber::TypedNumber(std::string typed) : text(std::move(typed)), value(numeric_value(text)) {}

std::ostream& operator<<(std::ostream& out, const TypedNumber& number) { return out << number.text; }

int digits_places(const std::string& digits) { return digits_places(numeric_value(digits)); }

int digits_places(double value) {
    // Digits only ('04' is 4) or any other text that passed the tests ('2.5', '+3', ' 4'):
    // the integer part of its numeric value.
    if (!(value > 0)) return 0;
    if (value >= max_digits) return max_digits;
    return static_cast<int>(std::trunc(value));
}

}  // namespace korval

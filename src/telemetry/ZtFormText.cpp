/*
 * Escapes and decodes form text, prints numbers, and measures or trims strings, with no state
 * between calls. Both General overloads answer non-finite values and zero directly, then print the
 * magnitude in scientific notation; SplitScientific reduces that to bare digits and an exponent,
 * from which Compose builds the final text. Escape is AppendEscaped on a fresh string, and
 * Unescape reverses it.
 */
#include "telemetry/ZtFormText.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <cstdlib>
#include <system_error>

namespace Zt::FormText {
namespace {

// Explicit ASCII ranges, unlike isalnum, do not depend on the C locale.
bool Unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
           c == '~';
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Expects a non-finite value, since any positive number yields "Infinity". NaN is tested first
// because it fails every comparison and would come out as "-Infinity".
const char* NonFinite(double value) {
    if (std::isnan(value)) return "NaN";
    return value > 0 ? "Infinity" : "-Infinity";
}

// Digits "d.ddd" and a decimal exponent into the general form's text, trailing zeros dropped.
std::string Compose(bool negative, std::string digits, int exponent, int switchAt) {
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    std::string out = negative ? "-" : "";
    if (exponent < -4 || exponent >= switchAt) {
        out += digits[0];
        if (digits.size() > 1) {
            out += '.';
            out.append(digits, 1);
        }
        char e[16];
        std::snprintf(e, sizeof e, "E%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
        out += e;
        return out;
    }
    // 0.05 arrives as digits "5" and exponent -2, so one zero follows the point: "0.05".
    if (exponent < 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        out += digits;
        return out;
    }
    // The integer part has exponent + 1 digits. 1500 arrives as "15" with exponent 3 and is padded
    // to "1500"; 12.5 arrives as "125" with exponent 1 and is split after two digits.
    const auto whole = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= whole) {
        out += digits;
        out.append(whole - digits.size(), '0');
    } else {
        out.append(digits, 0, whole);
        out += '.';
        out.append(digits, whole);
    }
    return out;
}

// Splits "d.ddde±X" (printf or to_chars scientific) into its digits without the point and the
// exponent.
void SplitScientific(std::string_view text, std::string& digits, int& exponent) {
    // The text must contain an exponent, as both callers' formats do.
    const auto e = text.find_first_of("eE");
    digits.clear();
    for (char c : text.substr(0, e)) {
        if (c >= '0' && c <= '9') digits += c;
    }
    exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
}

}  // namespace

void AppendEscaped(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (char ch : text) {
        // Unsigned, so that the shift below gives a table index from 0 to 15 for bytes above 0x7F
        // too: 0xE4 becomes "%E4".
        const auto c = static_cast<unsigned char>(ch);
        if (Unreserved(c)) {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
}

std::string Escape(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 2);
    AppendEscaped(out, text);
    return out;
}

std::string Unescape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both hex digits must lie inside the text; a cut-off or malformed escape is copied as it
        // stands. Decoded output is not scanned again, so "%2541" gives "%41", not "A".
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = HexValue(text[i + 1]);
            const int lo = HexValue(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

std::string Fixed(double value, int decimals) {
    if (!std::isfinite(value)) return NonFinite(value);
    // The largest double has 309 integer digits, so with sign, point and terminator there is room
    // for up to 88 decimals.
    char buffer[400];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    std::string out = buffer;
    // "-0.00": a negative value that rounds to zero is written without its sign.
    if (out[0] == '-' && out.find_first_of("123456789") == std::string::npos) out.erase(0, 1);
    return out;
}

std::string General(double value, int precision) {
    if (!std::isfinite(value)) return NonFinite(value);
    if (value == 0.0) return "0";
    if (precision < 1) precision = 1;
    char buffer[64];
    // One digit precedes the point, hence precision - 1 decimals. Rounding happens before the
    // exponent is read, so a carry is seen: 9999.6 at precision 4 prints "1.000e+04" and ends as
    // "1E+04".
    std::snprintf(buffer, sizeof buffer, "%.*e", precision - 1, std::fabs(value));
    std::string digits;
    int exponent = 0;
    SplitScientific(buffer, digits, exponent);
    return Compose(value < 0, std::move(digits), exponent, precision);
}

std::string General(float value) {
    if (!std::isfinite(value)) return NonFinite(value);
    if (value == 0.0f) return "0";
    char buffer[64];
    // The float overload matters: widened to double, 0.1f would print its many extra digits.
    // to_chars writes no terminator, so the view below is bounded by result.ptr.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value), std::chars_format::scientific);
    std::string digits;
    int exponent = 0;
    SplitScientific(std::string_view(buffer, static_cast<std::size_t>(result.ptr - buffer)), digits, exponent);
    return Compose(value < 0, std::move(digits), exponent, 15);
}

std::size_t Utf16Length(std::string_view utf8) {
    std::size_t units = 0;
    std::size_t i = 0;
    while (i < utf8.size()) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        std::size_t length = 1;
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
        }
        // A sequence cut off by the end or lacking a continuation byte advances one byte only. F0
        // 9F 98 80 counts as 2 units, while F0 9F 98 alone counts as 3.
        bool valid = length > 1 && i + length <= utf8.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            valid = (static_cast<unsigned char>(utf8[i + k]) & 0xC0) == 0x80;
        }
        if (!valid) length = 1;
        units += length == 4 ? 2 : 1;
        i += length;
    }
    return units;
}

std::string Trim(std::string_view text) {
    const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
    const auto first = std::find_if_not(text.begin(), text.end(), blank);
    // The backward search stops at first, so an all-blank text gives an empty range instead of
    // crossing over.
    const auto last = std::find_if_not(text.rbegin(), std::make_reverse_iterator(first), blank).base();
    return std::string(first, last);
}

}  // namespace Zt::FormText

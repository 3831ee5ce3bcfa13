#pragma once
// Text forms of the telemetry reports: RFC 3986 escaping of form keys and values and the
// invariant number formats ("." as the decimal point, never grouped). Pure functions; any thread.
//
//   Escape        the unreserved characters A-Z a-z 0-9 - . _ ~ stay; every other byte of the
//                 UTF-8 text is written "%XX" with upper-case hex. Bytes are escaped as they
//                 are, so invalid UTF-8 comes back whole when the text is decoded.
//   Fixed(v, n)   fixed-point with n decimals, correctly rounded from the exact binary value
//                 (a tie of the exact value goes to the even digit): F1..F4.
//   General(v, p) the general format with at most p significant digits (G9, G4): trailing
//                 zeros dropped; the exponent form "d.dddE+XX" (sign, at least two digits) when
//                 the decimal exponent is -5 or below, or at least p.
//   General(f)    a float's shortest text that reads back to the same float, with the same
//                 exponent rule at 15 digits ("1E+15"; 100000 stays "100000").
//   NaN and the infinities are "NaN", "Infinity" and "-Infinity".

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace Zt::FormText {

void AppendEscaped(std::string& out, std::string_view text);
std::string Escape(std::string_view text);
// Decodes "%XX" escapes (the inverse of Escape; other characters are kept).
std::string Unescape(std::string_view text);

std::string Fixed(double value, int decimals);
std::string General(double value, int precision);
std::string General(float value);

// The length of a UTF-8 text in UTF-16 code units (a byte that starts no valid sequence counts
// as one unit).
std::size_t Utf16Length(std::string_view utf8);
// The text without white space at either end.
std::string Trim(std::string_view text);

}  // namespace Zt::FormText

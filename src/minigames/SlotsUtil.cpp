/*
 * Turns float amounts into display text, either shortened with a suffix from K to Q or written out
 * in full. The number formatters share one path: Shortest breaks the float into decimal digits,
 * Round may cut them, and Fixed lays them out, so rounding works on the printed digits and not on
 * the binary value. The two currency functions sit on top and pick a unit by size, one rounding to
 * one or two decimals, the other cutting to whole units by a table. No state is kept between
 * calls.
 */
#include "minigames/SlotsUtil.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <system_error>

namespace {

// A decimal number as digits: value = 0.digits x 10^point (point digits before the decimal point).
struct Decimal {
    bool negative = false;
    std::string digits;  // no leading zeros; empty for 0
    int point = 0;
};

// Takes the shortest digits that read back as the same float: 1500 prints as 1.5e+03, which gives
// digits 15 and point 4, that is 0.15 x 10^4.
Decimal Shortest(float value) {
    Decimal d;
    d.negative = std::signbit(value);
    const float a = std::fabs(value);
    if (a == 0.0f) return d;
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::scientific);
    static_cast<void>(ec);
    const std::string text(buf, end);  // "d.ddde+XX"
    const auto e = text.find('e');
    std::string mantissa = text.substr(0, e);
    const int exponent = std::stoi(text.substr(e + 1));
    for (char c : mantissa) {
        if (c != '.') d.digits.push_back(c);
    }
    while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
    d.point = exponent + 1;
    return d;
}

// Rounds to `decimals` places, halves away from zero.
void Round(Decimal& d, int decimals) {
    // Counts the leading digits that survive. For 1.25 at one decimal this is 2 of the digits 125,
    // and the 5 after them rounds the result up to 1.3. A negative count means the value is too
    // small to round up, so it becomes 0.
    const int keep = d.point + decimals;
    if (keep >= static_cast<int>(d.digits.size())) return;
    if (keep < 0) {
        d.digits.clear();
        return;
    }
    const bool up = d.digits[static_cast<size_t>(keep)] >= '5';
    d.digits.resize(static_cast<size_t>(keep));
    if (up) {
        int i = keep - 1;
        while (i >= 0 && d.digits[static_cast<size_t>(i)] == '9') {
            d.digits[static_cast<size_t>(i)] = '0';
            --i;
        }
        // The carry ran through all the nines: 9.96 at one decimal goes from 99 to 00, and the new
        // leading 1 moves the point, giving 10.
        if (i < 0) {
            d.digits.insert(d.digits.begin(), '1');
            ++d.point;
        } else {
            ++d.digits[static_cast<size_t>(i)];
        }
    }
    while (!d.digits.empty() && d.digits.back() == '0') d.digits.pop_back();
    if (d.digits.empty()) d.point = 0;
}

// Fixed layout: the whole part (grouped by three when asked) and the fraction digits present.
std::string Fixed(const Decimal& d, bool group) {
    std::string whole;
    std::string fraction;
    const int n = static_cast<int>(d.digits.size());
    for (int i = 0; i < std::max(d.point, 0); ++i) whole.push_back(i < n ? d.digits[static_cast<size_t>(i)] : '0');
    if (whole.empty()) whole = "0";
    for (int i = std::max(d.point, 0); i < n; ++i) {
        if (i < 0) continue;
        fraction.push_back(d.digits[static_cast<size_t>(i)]);
    }
    // Restores the zeros after the decimal point: 0.05 has digit 5 and point -1, so one zero goes
    // in front.
    if (d.point < 0 && !fraction.empty()) fraction.insert(0, static_cast<size_t>(-d.point), '0');
    if (group && whole.size() > 3) {
        std::string grouped;
        const size_t first = whole.size() % 3 == 0 ? 3 : whole.size() % 3;
        grouped = whole.substr(0, first);
        for (size_t i = first; i < whole.size(); i += 3) grouped += "," + whole.substr(i, 3);
        whole = std::move(grouped);
    }
    // The sign needs a remaining digit, so -0.001 rounded to two decimals reads 0 and not -0.
    std::string out = (d.negative && !d.digits.empty()) ? "-" : "";
    out += whole;
    if (!fraction.empty()) out += "." + fraction;
    return out;
}

std::string NonFinite(float value) {
    if (std::isnan(value)) return "NaN";
    return value < 0 ? "-Infinity" : "Infinity";
}

// A range bound: compared in single precision unless marked double.
struct Bound {
    double value;
    bool asDouble;
};

bool AtLeast(float v, Bound b) {
    return b.asDouble ? static_cast<double>(v) >= b.value : v >= static_cast<float>(b.value);
}

bool Below(float v, Bound b) { return b.asDouble ? static_cast<double>(v) < b.value : v < static_cast<float>(b.value); }

struct Row {
    double whole;  // upper bound of the whole-number range (0: none)
    Bound bounds[6];  // K lower, M lower, B lower, T lower, Q lower, Q upper
};

constexpr Bound F(double v) { return {v, false}; }
constexpr Bound D(double v) { return {v, true}; }

// Within a row, each bound closes one suffix range and opens the next, so the values must rise.
// Later rows switch units later and so show more digits.
const Row kRows[5] = {
    {0.0, {F(1e3), F(1e6), F(1e9), F(1e12), F(1e15), F(1e18)}},
    {1e4, {F(1e4), F(1e7), F(1e9), F(1e12), F(1e15), F(1e18)}},
    {1e5, {F(1e5), F(1e8), F(1e11), F(1e14), F(1e17), D(1e20)}},
    {1e6, {F(1e6), F(1e10), F(1e13), F(1e16), F(1e19), D(1e22)}},
    {1e8, {F(1e8), F(1e12), F(1e15), F(1e18), D(1e21), D(1e24)}},
};

const float kDivisors[5] = {1e3f, 1e6f, 1e9f, 1e12f, 1e15f};
const char* const kSuffixes[5] = {"K", "M", "B", "T", "Q"};

}  // namespace

std::string SlotsUtil::DefaultText(float value) {
    if (!std::isfinite(value)) return NonFinite(value);
    Decimal d = Shortest(value);
    if (d.digits.empty()) return "0";
    const int exponent = d.point - 1;
    if (exponent >= 15 || exponent < -5) {
        std::string out = d.negative ? "-" : "";
        out.push_back(d.digits[0]);
        if (d.digits.size() > 1) out += "." + d.digits.substr(1);
        const int e = std::abs(exponent);
        out += exponent < 0 ? "E-" : "E+";
        if (e < 10) out.push_back('0');
        out += std::to_string(e);
        return out;
    }
    return Fixed(d, false);
}

std::string SlotsUtil::FormatDecimals(float value, int decimals) {
    if (!std::isfinite(value)) return NonFinite(value);
    Decimal d = Shortest(value);
    Round(d, decimals);
    return Fixed(d, false);
}

std::string SlotsUtil::FormatN0(float value) {
    if (!std::isfinite(value)) return NonFinite(value);
    Decimal d = Shortest(value);
    Round(d, 0);
    return Fixed(d, true);
}

std::string SlotsUtil::GetCureency(float val) {
    // The unit is chosen without the sign, which is put back at the end. 1234 gives 1.23K and
    // 12345 gives 12.3K, as quotients from 10 up get one decimal.
    const float a = std::fabs(val);
    std::string text;
    if (a >= 1e9f) {
        const float q = a / 1e9f;
        text = FormatDecimals(q, q >= 10.0f ? 1 : 2) + "B";
    } else if (a >= 1e6f) {
        const float q = a / 1e6f;
        text = FormatDecimals(q, q >= 10.0f ? 1 : 2) + "M";
    } else if (a >= 1e3f) {
        const float q = a / 1e3f;
        text = FormatDecimals(q, q >= 10.0f ? 1 : 2) + "K";
    } else {
        text = DefaultText(a);
    }
    return val < 0.0f ? "-" + text : text;
}

std::string SlotsUtil::GetStaticLengthCureency(float val, int numLen) {
    // Written as a negated test so that NaN also gets the plain text, like amounts under 1000.
    if (!(val >= 1000.0f) || numLen > 10) return DefaultText(val);
    // Lengths share rows in pairs: up to 2 uses row 0, 3 and 4 row 1, and so on to 9 and 10 in row
    // 4.
    const int rowIndex = numLen <= 2 ? 0 : (numLen - 1) / 2;
    const Row& row = kRows[rowIndex];
    if (row.whole > 0.0 && AtLeast(val, F(1e3)) && Below(val, F(row.whole))) return FormatN0(val);
    for (int i = 0; i < 5; ++i) {
        if (!AtLeast(val, row.bounds[i]) || !Below(val, row.bounds[i + 1])) continue;
        // Cuts instead of rounding: 2999999 with numLen 4 falls in the K range of row 1 and gives
        // 2999K.
        const float quotient = std::floor(val / kDivisors[i]);
        // The cap is the largest float below 2^31, which keeps the cast within 32 bits.
        const auto q = static_cast<std::int32_t>(std::min(quotient, 2147483520.0f));
        const std::string digits = rowIndex == 0 ? FormatN0(static_cast<float>(q)) : std::to_string(q);
        return digits + kSuffixes[i];
    }
    return DefaultText(val);
}

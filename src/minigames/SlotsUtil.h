#pragma once
// Amount texts of the slot screens: large numbers shortened with K, M, B, T and Q.
//
// Texts are the same whatever the device's culture: a point for decimals and "," between groups
// of three digits. A float's default text is its shortest round-trip decimal text with a point
// ("999.5", "1234", "0.001"); values of 1e15 or more, or below 1e-5 (in magnitude, 0 aside), are
// written in the exponent form "2E+18" / "1.5E-07". "0.#" and "0.##" round halves away from
// zero and drop trailing zeros ("1.23", "12.3", "1000"); "N0" rounds halves away from zero to a
// whole number and groups by three ("9,999"). Rounding works on the decimal digits of that
// shortest text, so 1.005 is a half.

#include <string>

class SlotsUtil {
public:
    SlotsUtil() = delete;

    // One or two decimals after dividing by 1e9 ("B"), 1e6 ("M") or 1e3 ("K"): a quotient of 10
    // or more with "0.#", a smaller one with "0.##"; below 1e3 the default text. A negative
    // value gets "-" in front. 1234 gives "1.23K", -1500 "-1.5K", 999999 "1000K".
    static std::string GetCureency(float val);
    // Whole numbers only, sized by numLen (2 or less, 3-4, 5-6, 7-8, 9-10; above 10, and any
    // value below 1000, gives the default text): the value "N0" in its row's whole-number range,
    // else the quotient by the range's divisor, rounded down, with its suffix ("N0" for numLen 2
    // or less, plain digits for the others). A value outside every range of its row gives the
    // default text. Bounds are compared in single precision (1e12 is 999999995904 there),
    // 1e20, 1e21, 1e22 and 1e24 in double precision.
    static std::string GetStaticLengthCureency(float val, int numLen);

    // ---- the number texts above ----
    static std::string DefaultText(float value);
    // "0.#" (decimals 1) and "0.##" (decimals 2).
    static std::string FormatDecimals(float value, int decimals);
    static std::string FormatN0(float value);
};

/*
 * Turns Unix seconds into date text through ICU. A culture name is first checked and made into a
 * locale, the locale supplies a pattern, and the pattern is then applied in the device's time
 * zone. The public functions expose these stages singly or chained, so an unknown culture throws
 * before anything is formatted. The two local-time functions at the end use the C library instead
 * and take no culture. Nothing is cached between calls.
 */
#include "core/DateUtils.h"

#include <unicode/dtfmtsym.h>
#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/ures.h>

#include <memory>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

namespace {

std::string Utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// The culture of a name such as "pt-BR"; a name ICU has no data for throws.
icu::Locale Culture(const std::string& areaName) {
    if (areaName.empty()) {
        throw std::invalid_argument("DateUtils: the culture name is empty");
    }
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale locale = icu::Locale::forLanguageTag(areaName, status);
    // A tag such as "und" parses without an error but leaves the language empty, so the language
    // is tested as well as the status.
    if (U_FAILURE(status) || locale.isBogus() || std::string(locale.getLanguage()).empty()) {
        throw std::invalid_argument(fmt::format("DateUtils: \"{}\" is not a culture name", areaName));
    }
    // Culture data must exist for the language at least (a fall-back to the root data means the
    // culture is unknown).
    status = U_ZERO_ERROR;
    // A null package name opens ICU's own locale data. Falling back from a region to its language
    // gives a different warning and is accepted; only U_USING_DEFAULT_WARNING or a failure counts
    // as unknown. The bundle is a raw handle, so it is closed before the throw below.
    UResourceBundle* bundle = ures_open(nullptr, locale.getName(), &status);
    const bool known = U_SUCCESS(status) && status != U_USING_DEFAULT_WARNING;
    if (bundle != nullptr) {
        ures_close(bundle);
    }
    if (!known) {
        throw std::invalid_argument(fmt::format("DateUtils: the culture \"{}\" is unknown", areaName));
    }
    return locale;
}

// The pattern of the culture's short date style.
icu::UnicodeString ShortPattern(const icu::Locale& locale) {
    std::unique_ptr<icu::DateFormat> format(icu::DateFormat::createDateInstance(icu::DateFormat::kShort, locale));
    // Only SimpleDateFormat can give its pattern back. The cast of a null format is null too, so a
    // failed creation ends in the same exception.
    auto* simple = dynamic_cast<icu::SimpleDateFormat*>(format.get());
    if (simple == nullptr) {
        throw std::runtime_error(fmt::format("DateUtils: no short date pattern for \"{}\"", locale.getName()));
    }
    icu::UnicodeString pattern;
    simple->toPattern(pattern);
    return pattern;
}

// The culture's pattern of a month name and a day ("MMMM d" in en-US).
icu::UnicodeString MonthDay(const icu::Locale& locale) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateTimePatternGenerator> generator(icu::DateTimePatternGenerator::createInstance(locale, status));
    if (U_FAILURE(status)) {
        throw std::runtime_error(fmt::format("DateUtils: no month-day pattern for \"{}\"", locale.getName()));
    }
    // "MMMMd" names the wanted fields, not their order: the generator arranges them and adds the
    // culture's own punctuation, as in "d. MMMM" for German.
    icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString("MMMMd"), status);
    if (U_FAILURE(status)) {
        throw std::runtime_error(fmt::format("DateUtils: no month-day pattern for \"{}\"", locale.getName()));
    }
    return pattern;
}

// Formats the stamp with an explicit ICU pattern; the locale decides names and digits. The
// formatter takes ownership of the time zone it adopts, so nothing is deleted here.
std::string Format(std::int32_t timeStamp, const std::string& pattern, const icu::Locale& locale) {
    UErrorCode status = U_ZERO_ERROR;
    icu::SimpleDateFormat format(icu::UnicodeString::fromUTF8(pattern), locale, status);
    if (U_FAILURE(status)) {
        throw std::runtime_error(fmt::format("DateUtils: cannot format with \"{}\": {}", pattern, u_errorName(status)));
    }
    // The device's local time zone.
    format.adoptTimeZone(icu::TimeZone::createDefault());
    icu::UnicodeString out;
    // UDate is a double counting milliseconds. The cast comes before the multiplication because
    // 1700000000 * 1000 would not fit in 32 bits.
    format.format(static_cast<UDate>(timeStamp) * 1000.0, out);
    return Utf8(out);
}

}  // namespace

// Copies the pattern left to right and skips both letters of a replaced pair, so "dd/MM/yy"
// becomes "dd/MM/yyyy". The early return keeps an existing "yyyy" from being doubled to eight
// letters. A lone "y" is left as it is.
std::string DateUtils::FixYear(std::string pattern) {
    if (pattern.empty() || pattern.find("yyyy") != std::string::npos) {
        return pattern;
    }
    std::string out;
    out.reserve(pattern.size() + 4);
    for (std::size_t i = 0; i < pattern.size();) {
        if (pattern.compare(i, 2, "yy") == 0) {
            out += "yyyy";
            i += 2;
        } else {
            out += pattern[i];
            ++i;
        }
    }
    return out;
}

std::string DateUtils::ShortDatePattern(const std::string& areaName) {
    return FixYear(Utf8(ShortPattern(Culture(areaName))));
}

std::string DateUtils::MonthDayPattern(const std::string& areaName) { return Utf8(MonthDay(Culture(areaName))); }

std::string DateUtils::TimeStamp2YMD(std::int32_t timeStamp, bool includeYear, const std::string& areaName) {
    const icu::Locale locale = Culture(areaName);
    // The month-day pattern is requested without a year, so it needs no year fix.
    const std::string pattern = includeYear ? FixYear(Utf8(ShortPattern(locale))) : Utf8(MonthDay(locale));
    return Format(timeStamp, pattern, locale);
}

std::string DateUtils::TimeStamp2ShortDate(std::int32_t timeStamp, const std::string& areaName) {
    const std::string pattern = ShortDatePattern(areaName);
    return Format(timeStamp, pattern, icu::Locale::getDefault());
}

std::string DateUtils::GetMonthNames(const std::string& areaName) {
    const icu::Locale locale = Culture(areaName);
    UErrorCode status = U_ZERO_ERROR;
    icu::DateFormatSymbols symbols(locale, status);
    if (U_FAILURE(status)) {
        throw std::runtime_error(fmt::format("DateUtils: no month names for \"{}\"", areaName));
    }
    int32_t count = 0;
    // The array belongs to symbols and must not be freed or used after it. FORMAT asks for the
    // form used inside a date, which differs from the standalone name in some languages.
    const icu::UnicodeString* months = symbols.getMonths(count, icu::DateFormatSymbols::FORMAT, icu::DateFormatSymbols::WIDE);
    std::string out;
    for (int32_t i = 0; i < count && i < 12; ++i) {
        if (i > 0) out += ',';
        out += Utf8(months[i]);
    }
    return out;
}

std::tm DateUtils::LocalTime(std::chrono::system_clock::time_point when) {
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm tm{};
    // localtime_r fills the caller's struct, whereas localtime would use a static buffer shared
    // between calls.
    localtime_r(&t, &tm);
    return tm;
}

std::string DateUtils::LocalText(std::chrono::system_clock::time_point when, const char* pattern, bool millis) {
    const std::tm local = LocalTime(when);
    char text[64];
    const std::size_t length = std::strftime(text, sizeof text, pattern, &local);
    // On a result of 0 the buffer's contents are unspecified, so they must not be read.
    if (length == 0) return "";
    std::string result(text, length);
    if (millis) {
        // The remainder takes the sign of the count: 250 ms before 1970 gives -250, which becomes
        // 750. The width of 3 pads 7 to "007".
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count() % 1000;
        result += fmt::format(".{:03}", ms < 0 ? ms + 1000 : ms);
    }
    return result;
}

// DateUtils: dates of time stamps by culture, in the device's time zone, with the year fix, and
// the local calendar fields and texts of a moment.

#include <unicode/locid.h>
#include <unicode/timezone.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/DateUtils.h"

namespace {

// 2023-11-14 22:13:20 UTC.
constexpr std::int32_t kStamp = 1700000000;

// ICU's default zone and locale belong to the whole process, so the fixture saves both, pins them
// to UTC and en-US, and puts them back after each test. Expected texts then don't depend on the
// machine, and a test may change either default itself without undoing it.
class DateUtilsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // createDefault returns a copy that the caller owns, so the saved zone outlives the change
        // below.
        previousZone_.reset(icu::TimeZone::createDefault());
        previousLocale_ = icu::Locale::getDefault();
        // adoptDefault takes ownership of the new zone, so nothing here deletes it.
        icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("UTC"));
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale("en", "US"), status);
    }
    void TearDown() override {
        // setDefault copies the zone it is given. adoptDefault would take over a pointer that
        // previousZone_ still frees.
        icu::TimeZone::setDefault(*previousZone_);
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(previousLocale_, status);
    }
    std::unique_ptr<icu::TimeZone> previousZone_;
    icu::Locale previousLocale_;
};

TEST_F(DateUtilsTest, YearFix) {
    // Only a run of exactly two y's grows to four, and each such run does, as "yy/yy" shows. A
    // single y stays, and "yyyy" must not be read as two pairs and become eight.
    const std::pair<const char*, const char*> cases[] = {
        {"M/d/yy", "M/d/yyyy"}, {"dd.MM.yy", "dd.MM.yyyy"}, {"dd/MM/y", "dd/MM/y"}, {"yyyy-MM-dd", "yyyy-MM-dd"},
        {"yy/yy", "yyyy/yyyy"}, {"", ""},                   {"d MMM", "d MMM"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(DateUtils::FixYear(in), out) << in;
}

struct DateCase {
    const char* culture;
    bool includeYear;
    const char* expected;
};

class DateFormatTest : public DateUtilsTest, public ::testing::WithParamInterface<DateCase> {};

TEST_P(DateFormatTest, TimeStamp2YMD) {
    const DateCase& c = GetParam();
    EXPECT_EQ(DateUtils::TimeStamp2YMD(kStamp, c.includeYear, c.culture), c.expected);
}

// The month-day cases also show that the words around the day come from the culture, as "de" does
// in "14 de novembro".
INSTANTIATE_TEST_SUITE_P(Cultures, DateFormatTest,
                         ::testing::Values(DateCase{"en-US", true, "11/14/2023"},  // short pattern has "yy"
                                           DateCase{"en-US", false, "November 14"},
                                           DateCase{"pt-BR", true, "14/11/2023"},
                                           DateCase{"pt-BR", false, "14 de novembro"},
                                           DateCase{"es-MX", true, "14/11/2023"},
                                           DateCase{"de-DE", true, "14.11.2023"},
                                           DateCase{"id-ID", true, "14/11/2023"}),
                         [](const auto& tp) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, and they must be unique. "pt-BR" with the year becomes
                             // "pt_BR_year", and the suffix keeps the two cases of one culture
                             // apart.
                             std::string name = std::string(tp.param.culture) + (tp.param.includeYear ? "_year" : "_monthday");
                             for (char& c : name) c = c == '-' ? '_' : c;
                             return name;
                         });

TEST_F(DateUtilsTest, ShortPatternsAfterTheYearFix) {
    EXPECT_EQ(DateUtils::ShortDatePattern("en-US"), "M/d/yyyy");
    EXPECT_EQ(DateUtils::MonthDayPattern("en-US"), "MMMM d");
}

TEST_F(DateUtilsTest, LocalTimeZoneDecidesTheDay) {
    // 22:13:20 UTC plus nine hours is 07:13:20 on the 15th; in São Paulo, three hours behind UTC,
    // it is 19:13:20 on the 14th. The same stamp and culture give both days, so the default zone
    // has to be read anew at each call.
    icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("Asia/Tokyo"));  // already the 15th there
    EXPECT_EQ(DateUtils::TimeStamp2YMD(kStamp, true, "pt-BR"), "15/11/2023");
    icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("America/Sao_Paulo"));
    EXPECT_EQ(DateUtils::TimeStamp2YMD(kStamp, true, "pt-BR"), "14/11/2023");
}

TEST_F(DateUtilsTest, NegativeAndExtremeStamps) {
    EXPECT_EQ(DateUtils::TimeStamp2YMD(0, true, "en-US"), "1/1/1970");
    // One day before the epoch: a negative stamp must count backwards, not wrap to a large
    // unsigned value.
    EXPECT_EQ(DateUtils::TimeStamp2YMD(-86400, true, "en-US"), "12/31/1969");
    // The largest 32-bit stamp, 03:14:07 UTC on that day.
    EXPECT_EQ(DateUtils::TimeStamp2YMD(2147483647, true, "en-US"), "1/19/2038");
}

TEST_F(DateUtilsTest, ShortDateUsesTheCulturesPatternInTheCurrentCulture) {
    // The pattern of pt-BR (day first), the digits and separators as written in the pattern.
    EXPECT_EQ(DateUtils::TimeStamp2ShortDate(kStamp, "pt-BR"), "14/11/2023");
    EXPECT_EQ(DateUtils::TimeStamp2ShortDate(kStamp, "en-US"), "11/14/2023");
    // The current culture's digits: Arabic (Egypt) writes Arabic-Indic digits.
    UErrorCode status = U_ZERO_ERROR;
    // Only the default locale changes here; the pattern is still asked of en-US, so a difference
    // in the text comes from the digits.
    icu::Locale::setDefault(icu::Locale("ar", "EG"), status);
    const std::string arabic = DateUtils::TimeStamp2ShortDate(kStamp, "en-US");
    EXPECT_NE(arabic, "11/14/2023");
    EXPECT_NE(arabic.find("\xD9\xA2"), std::string::npos) << arabic;  // ARABIC-INDIC DIGIT TWO
}

TEST_F(DateUtilsTest, MonthNames) {
    // The names are joined by commas without spaces, January first, and keep the culture's own
    // casing: capitals in English, lower case in Portuguese and Spanish.
    EXPECT_EQ(DateUtils::GetMonthNames("en-US"),
              "January,February,March,April,May,June,July,August,September,October,November,December");
    EXPECT_EQ(DateUtils::GetMonthNames("pt-BR"),
              "janeiro,fevereiro,março,abril,maio,junho,julho,agosto,setembro,outubro,novembro,dezembro");
    EXPECT_EQ(DateUtils::GetMonthNames("es-ES"),
              "enero,febrero,marzo,abril,mayo,junio,julio,agosto,septiembre,octubre,noviembre,diciembre");
}

TEST_F(DateUtilsTest, UnknownCulturesAreErrors) {
    // ICU falls back to other locale data for names it doesn't know, so a wrong culture would
    // quietly give plausible dates unless it is refused. The list covers an empty name,
    // well-formed but unknown ones and a malformed one.
    for (const char* bad : {"", "zz-ZZ", "not a culture", "xx"}) {
        EXPECT_THROW(DateUtils::TimeStamp2YMD(kStamp, true, bad), std::invalid_argument) << bad;
        EXPECT_THROW(DateUtils::GetMonthNames(bad), std::invalid_argument) << bad;
        EXPECT_THROW(DateUtils::TimeStamp2ShortDate(kStamp, bad), std::invalid_argument) << bad;
    }
}

// The C library's local zone follows TZ; this sets it for one test and puts it back.
class LocalZone {
public:
    explicit LocalZone(const char* zone) {
        // The value is copied because the setenv below may invalidate the pointer from getenv.
        if (const char* old = std::getenv("TZ")) previous_ = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    // An absent TZ is removed again rather than set to an empty text, as the C library can treat
    // those two differently. tzset must follow for the change to take effect.
    ~LocalZone() {
        if (previous_) {
            ::setenv("TZ", previous_->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }
    // A copy would restore the zone a second time, possibly over a later one.
    LocalZone(const LocalZone&) = delete;
    LocalZone& operator=(const LocalZone&) = delete;

private:
    std::optional<std::string> previous_;
};

TEST(DateUtilsLocal, CalendarFieldsAndTextsOfAMomentInTheLocalZone) {
    const auto moment = std::chrono::system_clock::from_time_t(kStamp) + std::chrono::milliseconds(250);
    {
        // The inner block ends this zone before the next LocalZone is made, so each one saves and
        // restores the original TZ.
        LocalZone zone("UTC0");
        const std::tm tm = DateUtils::LocalTime(moment);
        // std::tm counts years from 1900 and months from 0, so 2023 is held as 123 and November as
        // 10.
        EXPECT_EQ(tm.tm_year + 1900, 2023);
        EXPECT_EQ(tm.tm_mon + 1, 11);
        EXPECT_EQ(tm.tm_mday, 14);
        EXPECT_EQ(tm.tm_hour, 22);
        EXPECT_EQ(DateUtils::LocalText(moment, "%Y-%m-%d %H:%M:%S"), "2023-11-14 22:13:20");
        // The last argument appends the milliseconds after a point: the 250 added to the moment
        // become ".250".
        EXPECT_EQ(DateUtils::LocalText(moment, "%Y%m%d_%H%M%S", true), "20231114_221320.250");
        EXPECT_EQ(DateUtils::LocalText(moment, ""), "") << "a pattern that gives nothing";
        // Text that doesn't fit comes back empty, not cut short.
        EXPECT_EQ(DateUtils::LocalText(moment, "%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y%Y"), "") << "longer than the buffer";
    }
    // POSIX zone texts give the offset west of UTC, so the minus sign means east: 22:13 becomes
    // 01:13 on the 15th.
    LocalZone zone("XYZ-3");  // three hours east of UTC
    EXPECT_EQ(DateUtils::LocalTime(moment).tm_mday, 15);
    EXPECT_EQ(DateUtils::LocalText(moment, "%d %H:%M", true), "15 01:13.250");
}

}  // namespace

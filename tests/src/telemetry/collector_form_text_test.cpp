// The report's text forms (escaping and number formats) and the tracking-event payload.

#include <gtest/gtest.h>

#include <string>

#include "telemetry/RuRidevadizMgr.h"
#include "telemetry/ZtFormText.h"

namespace {

namespace FormText = Zt::FormText;

// Each row is escaped and then unescaped, so a byte that escapes well but does not come back also
// fails.
TEST(FormText, EscapesEveryByteButTheUnreservedOnes) {
    struct Case {
        // A std::string, because the last row holds a zero byte at which a C string would end; the
        // escaped form is plain ASCII, so a pointer is enough there.
        std::string in;
        const char* out;
    } cases[] = {
        {"AZaz09-._~", "AZaz09-._~"},
        {"a b", "a%20b"},
        {"é", "%C3%A9"},
        {"\xF0\x9F\x98\x80", "%F0%9F%98%80"},
        {"&=+/?%", "%26%3D%2B%2F%3F%25"},
        {std::string("\0\xff", 2), "%00%FF"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FormText::Escape(c.in), c.out);
        EXPECT_EQ(FormText::Unescape(FormText::Escape(c.in)), c.in);
    }
    // A long value comes out whole (the pieces of 30,000 units join to the same text).
    std::string long_value;
    // Each of these characters is four bytes and two UTF-16 units, so 35,000 of them make 70,000
    // units and cross the piece limit more than once.
    for (int i = 0; i < 35000; ++i) long_value += "\xF0\x9F\x98\x80";
    const std::string escaped = FormText::Escape(long_value);
    // No byte here is unreserved, so each becomes three characters: 140,000 bytes give 420,000.
    EXPECT_EQ(escaped.size(), long_value.size() * 3);
    EXPECT_EQ(FormText::Unescape(escaped), long_value);
    EXPECT_EQ(FormText::Utf16Length(long_value), 70000u);
}

TEST(FormText, NumberFormats) {
    struct Fixed {
        double v;
        int decimals;
        const char* out;
    } fixed[] = {
        {0.125, 2, "0.12"},  // an exact tie goes to the even digit
        {0.1251, 2, "0.13"},
        {64.6142857f, 2, "64.61"},
        {100.1f, 2, "100.10"},
        {1.0 / 7.0, 4, "0.1429"},
        {-0.0001, 2, "0.00"},
        {0.0, 3, "0.000"},
        {30.0f, 1, "30.0"},
    };
    // The float rows are widened to double first, so 100.1f is slightly under 100.1 and still
    // rounds to "100.10". A negative value that rounds to zero loses its sign.
    for (const Fixed& f : fixed) EXPECT_EQ(FormText::Fixed(f.v, f.decimals), f.out) << f.v;

    struct General {
        double v;
        int precision;
        const char* out;
    } general[] = {
        {0.0, 9, "0"},
        {123456789.0, 9, "123456789"},
        {1234567890.0, 9, "1.23456789E+09"},
        {0.0001, 9, "0.0001"},
        {0.00001, 9, "1E-05"},
        {1.5e-7, 9, "1.5E-07"},
        {-2.5, 9, "-2.5"},
        {static_cast<double>(3.14159274f), 9, "3.14159274"},
        {9.80665, 4, "9.807"},
        {12345.6, 4, "1.235E+04"},
    };
    // Precision counts significant digits. 12345.6 at 4 digits has exponent 4, which is not below
    // the precision, so it turns to "1.235E+04"; 0.0001 stays plain, while 0.00001 does not.
    for (const General& g : general) EXPECT_EQ(FormText::General(g.v, g.precision), g.out) << g.v;

    // Nine digits would show 0.1f as 0.100000001, so the float form without a precision has to use
    // fewer.
    EXPECT_EQ(FormText::General(0.1f), "0.1");
    EXPECT_EQ(FormText::General(45.5f), "45.5");
    EXPECT_EQ(FormText::General(-1.0f), "-1");
    EXPECT_EQ(FormText::General(100000.0f), "100000");
    EXPECT_EQ(FormText::General(1e15f), "1E+15");
    EXPECT_EQ(FormText::General(60.0f), "60");

    // One unit for the letter, one for the two-byte character, two for the four-byte one and one
    // for the stray byte 0xFF.
    EXPECT_EQ(FormText::Utf16Length("a\xC3\xA9\xF0\x9F\x98\x80\xFF"), 5u);
}

class TrackingQueue : public ::testing::Test {
protected:
    // The queue is static and outlives a test, so it is emptied on both sides to keep events from
    // leaking between tests.
    void SetUp() override { Zt::RuRidevadizMgr::ResetForTests(); }
    void TearDown() override { Zt::RuRidevadizMgr::ResetForTests(); }
};

TEST_F(TrackingQueue, KeepsTheNewest200AndCutsThePayloadAtAnEvent) {
    using M = Zt::RuRidevadizMgr;
    EXPECT_EQ(M::TakeTrackingEventsPayload(), "");
    M::AppendTrackingEventJson("");
    EXPECT_EQ(M::PendingTrackingEventCount(), 0u);
    // The loop adds 201 events, 0 to 200, so exactly one is pushed out: the oldest, number 0.
    for (int i = 0; i <= 200; ++i) M::AppendTrackingEventJson("{\"n\":" + std::to_string(i) + "}");
    EXPECT_EQ(M::PendingTrackingEventCount(), 200u);
    const std::string payload = M::TakeTrackingEventsPayload();
    EXPECT_EQ(payload.rfind("[{\"n\":1},{\"n\":2},", 0), 0u);
    EXPECT_EQ(payload.substr(payload.size() - 11), ",{\"n\":200}]");
    EXPECT_EQ(M::PendingTrackingEventCount(), 0u);

    // "[" + text + "]" must fit in 524,288 units: 524,286 does, 524,287 does not.
    M::AppendTrackingEventJson(std::string(524286, 'x'));
    EXPECT_EQ(M::TakeTrackingEventsPayload().size(), 524288u);
    M::AppendTrackingEventJson(std::string(524287, 'x'));
    // With nothing that fits, the result is an empty text, not "[]".
    EXPECT_EQ(M::TakeTrackingEventsPayload(), "");
    // The list ends at the first text that does not fit; the later ones go with it.
    M::AppendTrackingEventJson("{\"a\":1}");
    // With the 7 characters before it, this text needs 1 + 7 + 1 + 524,280 + 1 = 524,290 units,
    // two too many, although it would fit alone.
    M::AppendTrackingEventJson(std::string(524280, 'y'));
    M::AppendTrackingEventJson("{\"b\":2}");
    EXPECT_EQ(M::TakeTrackingEventsPayload(), "[{\"a\":1}]");
    // Units, not bytes: 131,071 four-byte characters are 262,142 units.
    std::string emoji;
    for (int i = 0; i < 131071; ++i) emoji += "\xF0\x9F\x98\x80";
    M::AppendTrackingEventJson(emoji);
    EXPECT_EQ(M::TakeTrackingEventsPayload().size(), emoji.size() + 2);
}

}  // namespace

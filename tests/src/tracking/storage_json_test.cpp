/*
 * Checks OvraJsonParser in both directions: text read into JsonObject values, and values or event
 * records written out as text. Small helpers turn a parse into its error text, build nested input
 * and write a single value, so the tests can compare plain strings. Error texts and output are
 * compared in full, so a change of wording, digit count or member order in the parser breaks a
 * test. Some parsed objects are written back, which lets one expectation cover reader and writer
 * together.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tracking/OvraJsonParser.h"

using namespace Wexo_SDK;

namespace {
// Gives "" for text that parses, so success and failure are compared the same way. Only
// JsonFormatError is caught; another exception type escapes and fails the test.
std::string ErrorOf(const std::string& json, int depth = OvraJsonParser::DefaultMaxDepth) {
    try {
        OvraJsonParser::Deserialize(json, depth);
    } catch (const JsonFormatError& e) {
        return e.what();
    }
    return "";
}
// The levels are counted below the root object, which is added on top of them. Nested(2, '{', '}')
// gives {"a":{"k":{"k":1}}}. The caller must pass the closing sign that matches the opening one.
std::string Nested(int levels, char open, char close) {
    std::string s = "{\"a\":";
    for (int i = 0; i < levels; ++i) s += open == '[' ? "[" : "{\"k\":";
    s += "1";
    for (int i = 0; i < levels; ++i) s += close;
    return s + "}";
}
std::string Write(const JsonValue& v) {
    std::string b;
    OvraJsonParser::SerializeValue(v, b);
    return b;
}
}  // namespace

TEST(TrackingJson, GrammarErrorsCarryTheTexts) {
    const std::pair<std::string, std::string> cases[] = {
        {"[1]", "JSON 必须以根对象 '{' 开始。"},
        {"\"s\"", "JSON 必须以根对象 '{' 开始。"},
        {"{\"a\":1", "对象未闭合（遇到 EOF）。"},
        {"{,}", "字符串应以双引号开始。"},
        {"{\"a\" 1}", "键名之后应为 ':'（实际 '1'）。"},
        {"{\"a\"", "键名之后应为 ':'（实际 EOF）。"},
        {"{\"a\":1 2}", "对象成员之后应为 ',' 或 '}'。"},
        {"{\"a\":[1 2]}", "数组元素之后应为 ',' 或 ']'。"},
        {"{\"a\":[1", "数组未闭合（遇到 EOF）。"},
        {"{\"a\":,}", "此处需要 JSON 值，遇到了分隔符。"},
        {"{\"a\":", "在需要值的位置遇到 EOF。"},
        {"{\"a\":\"\\u12G4\"}", "\\u 后必须为 4 位十六进制数字。"},
        {"{\"a\":\"x\\", "字符串在转义序列中截断（EOF）。"},
        {"{\"a\":\"x", "字符串未闭合（遇到 EOF）。"},
        {"{\"a\":+1}", "无法识别的 JSON 字面量：\"+1\""},
        {"{\"a\":1.2.3}", "无效的 JSON 数字：\"1.2.3\""},
        {"{\"a\":tru}", "无法识别的 JSON 字面量：\"tru\""},
        {"{} x", "根对象闭合后仍存在非空白字符。"},
    };
    // The input is printed on a mismatch, since several cases expect the same text and the text
    // alone would not tell which one failed.
    for (const auto& [json, text] : cases) EXPECT_EQ(ErrorOf(json), text) << json;
    // Empty text counts as an empty object, not as a missing root.
    EXPECT_TRUE(OvraJsonParser::Deserialize("").empty());
    EXPECT_TRUE(OvraJsonParser::Deserialize(" {} ").empty());
    JsonObject out;
    EXPECT_FALSE(OvraJsonParser::TryDeserialize("[", out));
    // One trailing comma is accepted in arrays and objects, unlike the leading comma of "{,}"
    // above, and leaves no extra element when written back.
    EXPECT_TRUE(OvraJsonParser::TryDeserialize("{\"a\":[1,],\"b\":2,}", out));
    EXPECT_EQ(OvraJsonParser::SerializeDictionary(out), "{\"a\":[1],\"b\":2}");
}

TEST(TrackingJson, DepthLimits) {
    // The root itself is not counted: 64 arrays inside it still fit the default limit of 64, and
    // the 65th breaks it.
    EXPECT_EQ(ErrorOf(Nested(64, '[', ']')), "");
    EXPECT_EQ(ErrorOf(Nested(65, '[', ']')), "超过最大嵌套深度 64（对象或数组层级）。");
    // A limit of 0 acts as 1, which is also the number named in the message. One level below the
    // root therefore passes and two fail.
    EXPECT_EQ(ErrorOf(Nested(2, '{', '}'), 0), "超过最大嵌套深度 1（对象或数组层级）。");
    EXPECT_EQ(ErrorOf(Nested(1, '{', '}'), 0), "");
    // Outside text never runs the reader out of stack: "unlimited" stops at 1,000 levels.
    EXPECT_EQ(ErrorOf(Nested(1000, '[', ']'), OvraJsonParser::UnlimitedDepth), "");
    EXPECT_EQ(ErrorOf(Nested(100000, '[', ']'), OvraJsonParser::UnlimitedDepth), "超过最大嵌套深度 1000（对象或数组层级）。");
    // The check for a root object comes first, so this input fails at its first character and not
    // by its depth.
    EXPECT_EQ(ErrorOf(std::string(100000, '['), OvraJsonParser::UnlimitedDepth), "JSON 必须以根对象 '{' 开始。");
}

TEST(TrackingJson, NumbersReadInOrder) {
    JsonObject o = OvraJsonParser::Deserialize(
        "{\"a\":2147483647,\"b\":2147483648,\"c\":9223372036854775808,\"d\":1.5,\"e\":1e3,\"f\":007,\"g\":-Infinity,\"h\":1e400}");
    // A whole number takes the narrowest type that holds it: 2147483647 is the largest 32-bit
    // value, one more needs 64 bits, and 9223372036854775808 is one past the largest 64-bit value
    // and becomes a double.
    EXPECT_TRUE(o.Find("a")->is<std::int32_t>());
    EXPECT_TRUE(o.Find("b")->is<std::int64_t>());
    EXPECT_TRUE(o.Find("c")->is<double>());
    EXPECT_EQ(*o.Find("d")->get_if<double>(), 1.5);
    EXPECT_EQ(*o.Find("e")->get_if<double>(), 1000.0);
    // Leading zeros, which strict JSON forbids, are accepted and read as decimal.
    EXPECT_EQ(*o.Find("f")->get_if<std::int32_t>(), 7);
    EXPECT_TRUE(std::isinf(*o.Find("g")->get_if<double>()));
    // 1e400 is beyond the range of a double and becomes infinity instead of an error.
    EXPECT_TRUE(std::isinf(*o.Find("h")->get_if<double>()));
    // Written back: whole doubles without a point; non-finite values, which JSON cannot carry, as null.
    EXPECT_EQ(OvraJsonParser::SerializeDictionary(o),
              "{\"a\":2147483647,\"b\":2147483648,\"c\":9.2233720368547758E+18,\"d\":1.5,\"e\":1000,\"f\":7,\"g\":null,\"h\":null}");
}

TEST(TrackingJson, DoublesWithFifteenOrSeventeenDigits) {
    const std::pair<double, const char*> cases[] = {
        {1.0, "1"}, {1000.0, "1000"}, {0.1, "0.1"}, {1e20, "1E+20"}, {1e-7, "1E-07"}, {0.30000000000000004, "0.30000000000000004"},
        {-2.5, "-2.5"}, {123456789012345.0, "123456789012345"}, {1e15, "1E+15"}, {0.0001, "0.0001"}, {0.00001, "1E-05"},
        {std::numeric_limits<double>::quiet_NaN(), "null"}, {std::numeric_limits<double>::infinity(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
    };
    // Fifteen digits are used when they give the same double back, otherwise seventeen, as for
    // 0.30000000000000004. The exponent form starts at 1E+15 on the large side and at 1E-05 on the
    // small side, with at least two exponent digits.
    for (const auto& [d, text] : cases) EXPECT_EQ(Write(d), text) << d;
    // A float must keep its own precision: widened to double first, it would be written as
    // 0.10000000149011612.
    EXPECT_EQ(Write(0.1f), "0.1");
    EXPECT_EQ(Write(JsonValue(std::int64_t{-9})), "-9");
}

TEST(TrackingJson, StringsEscapeAndUnicode) {
    // Quote, backslash and control characters are escaped, while the slash and non-ASCII bytes
    // pass unchanged.
    EXPECT_EQ(Write(std::string("a\tb\"c\\d\x01/é")), "\"a\\tb\\\"c\\\\d\\u0001/é\"");
    JsonObject o = OvraJsonParser::Deserialize(R"({"p":"\ud83d\ude00","l":"\ud83dx","r":"\ude00","e":"\/\q\n"})");
    // The two surrogate halves join into one code point, U+1F600, stored as four UTF-8 bytes.
    EXPECT_EQ(*o.Find("p")->get_if<std::string>(), "\xF0\x9F\x98\x80");
    // A high half without its partner becomes U+FFFD, and the character after it is kept.
    EXPECT_EQ(*o.Find("l")->get_if<std::string>(), "\xEF\xBF\xBDx");
    EXPECT_EQ(*o.Find("r")->get_if<std::string>(), "\xEF\xBF\xBD");
    // An unknown escape such as \q yields the character itself instead of an error.
    EXPECT_EQ(*o.Find("e")->get_if<std::string>(), "/q\n");
    // A repeated key replaces the value in its place.
    EXPECT_EQ(OvraJsonParser::SerializeDictionary(OvraJsonParser::Deserialize(R"({"a":1,"b":2,"a":3})")), R"({"a":3,"b":2})");
}

TEST(TrackingJson, EventObjectsAndBatches) {
    EventData e;
    e.event_name = "n";
    e.event_timestamp = 1700000000;
    // An empty object is written as {}, whereas properties left unset are written as null.
    e.event_properties = JsonObject();
    e.snum = 1;
    EXPECT_EQ(OvraJsonParser::SerializeEventData(&e),
              R"({"uuid":null,"event_name":"n","event_timestamp":1700000000,"public_properties":null,"event_properties":{},"snum":1,"_type":"event"})");
    SessionEventData s;
    s.uuid = "u1";
    s.event_name = "start_session";
    // Properties given as a string stay a string: the expected output below holds them quoted and
    // escaped, not as a nested object.
    s.public_properties = R"({"k":"v"})";
    std::vector<TrackingRecord> batch{std::make_shared<const SessionEventData>(s), std::make_shared<const EventData>(e)};
    EXPECT_EQ(OvraJsonParser::SerializeEventList(batch),
              R"([{"uuid":"u1","event_name":"start_session","event_timestamp":0,"public_properties":"{\"k\":\"v\"}","event_properties":null,"snum":0,"_type":"session"},)"
              R"({"uuid":null,"event_name":"n","event_timestamp":1700000000,"public_properties":null,"event_properties":{},"snum":1,"_type":"event"}])");
    EXPECT_EQ(OvraJsonParser::SerializeDictionary(std::optional<JsonObject>()), "null");
}

TEST(TrackingJson, UserPropertiesAndTruncation) {
    // The payload is the parsed object written again, which is why the spaces inside it vanish as
    // well.
    auto ok = OvraJsonParser::PrepareUserPropertiesSetInput(std::string("  { \"a\" : [ 1 , 2 ] }  "));
    EXPECT_EQ(ok.Outcome, UserPropertiesSetPrepareOutcome::Ok);
    EXPECT_EQ(*ok.JsonPayload, "{\"a\":[1,2]}");
    EXPECT_EQ(OvraJsonParser::PrepareUserPropertiesSetInput(std::string("[1]")).Outcome, UserPropertiesSetPrepareOutcome::InvalidJson);
    // Blank text is treated like no input at all, and not as invalid JSON.
    EXPECT_EQ(OvraJsonParser::PrepareUserPropertiesSetInput(std::string(" \t")).Outcome, UserPropertiesSetPrepareOutcome::NoPayload);
    EXPECT_EQ(OvraJsonParser::PrepareUserPropertiesSetInput(std::nullopt).Outcome, UserPropertiesSetPrepareOutcome::NoPayload);
    const std::string text(1030, 'x');
    EXPECT_EQ(OvraJsonParser::TruncateForDiagnostics(text, 1024), std::string(1024, 'x') + "…(+6 chars)");
    // A text exactly as long as the limit is returned whole, without the suffix.
    EXPECT_EQ(OvraJsonParser::TruncateForDiagnostics(text, 1030), text);
    // A character outside the basic plane counts two units.
    EXPECT_EQ(OvraJsonParser::TruncateForDiagnostics("ab\xF0\x9F\x98\x80" "cd", 4), "ab\xF0\x9F\x98\x80…(+2 chars)");
}

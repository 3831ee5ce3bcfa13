/*
 * Turns JSON text into JsonObject trees and trees or event records back into text. Deserialize
 * gives each text its own Reader, a recursive descent parser that moves one position forward
 * through the text and throws JsonFormatError at the first mistake; TryDeserialize turns that
 * exception into false. The writing side appends to one string owned by the caller, with
 * SerializeValue, SerializeList and SerializeDictionaryInternal calling each other for nested
 * values. JsonObject keeps its members in a sequence and adds a hash index once it grows, so small
 * objects stay cheap.
 */
#include "tracking/OvraJsonParser.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "core/Utf8.h"

namespace Wexo_SDK {

// ---- JsonObject ----

std::ptrdiff_t JsonObject::IndexOf(std::string_view key) const {
    // The index maps a key to its position in members_, so both lookups return the same number;
    // code that moves or removes members must keep the two in step.
    if (index_) {
        auto it = index_->find(std::string(key));
        return it == index_->end() ? -1 : static_cast<std::ptrdiff_t>(it->second);
    }
    // Up to 16 members are scanned in order; Set builds the index when the 17th arrives.
    for (std::size_t i = 0; i < members_.size(); ++i) {
        if (members_[i].first == key) return static_cast<std::ptrdiff_t>(i);
    }
    return -1;
}

// Adds a member or, for a key already present, replaces the value where it stands. Reading
// {"a":1,"b":2,"a":3} therefore gives a=3 first and b=2 second.
void JsonObject::Set(std::string key, JsonValue value) {
    const std::ptrdiff_t i = IndexOf(key);
    if (i >= 0) {
        members_[static_cast<std::size_t>(i)].second = std::move(value);
        return;
    }
    // Must run before the append: members_.size() is still the position the new member will take,
    // and key is moved away on the next line.
    if (index_) index_->emplace(key, members_.size());
    members_.emplace_back(std::move(key), std::move(value));
    // The first build indexes all members, including the one just added; from then on the line
    // above the append keeps the index current.
    if (!index_ && members_.size() > 16) {
        index_ = std::make_unique<std::unordered_map<std::string, std::size_t>>();
        for (std::size_t j = 0; j < members_.size(); ++j) index_->emplace(members_[j].first, j);
    }
}

// Returns null for an absent key. The pointer leads into members_, so do not keep it across a Set,
// which may append.
const JsonValue* JsonObject::Find(std::string_view key) const {
    const std::ptrdiff_t i = IndexOf(key);
    return i < 0 ? nullptr : &members_[static_cast<std::size_t>(i)].second;
}

namespace {

// ---- reader ----

class Reader {
public:
    // Holds only a view, so the text must outlive the reader.
    Reader(std::string_view text, int maxDepth) : s_(text), maxDepth_(maxDepth) {}

    // Consumes the root brace itself instead of going through ParseValue, so the root does not
    // count towards the depth: with a limit of 1, {"a":{}} is read and {"a":{"b":{}}} fails.
    JsonObject ReadRoot() {
        SkipWhitespace();
        if (AtEnd() || s_[pos_] != '{') throw JsonFormatError("JSON 必须以根对象 '{' 开始。");
        ++pos_;
        JsonObject root = ParseObjectAfterOpeningBrace();
        SkipWhitespace();
        // One text holds one object; a second value after the closing brace is an error, not
        // ignored.
        if (!AtEnd()) throw JsonFormatError("根对象闭合后仍存在非空白字符。");
        return root;
    }

private:
    bool AtEnd() const { return pos_ >= s_.size(); }

    void SkipWhitespace() {
        while (pos_ < s_.size()) {
            const char c = s_[pos_];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
            ++pos_;
        }
    }

    void RequireColon() {
        SkipWhitespace();
        if (AtEnd()) throw JsonFormatError("键名之后应为 ':'（实际 EOF）。");
        if (s_[pos_] != ':') throw JsonFormatError("键名之后应为 ':'（实际 '" + std::string(CharAt(pos_)) + "'）。");
        ++pos_;
    }

    // The whole UTF-8 character at i, for messages.
    std::string_view CharAt(std::size_t i) const {
        // The lead byte tells the length of the sequence (110xxxxx two bytes, 1110xxxx three,
        // 11110xxx four). A stray byte counts as one, and the length is capped at the end of the
        // text.
        const unsigned char c = static_cast<unsigned char>(s_[i]);
        std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        return s_.substr(i, std::min(n, s_.size() - i));
    }

    // Expects pos_ just past the '{' and leaves it just past the matching '}'.
    JsonObject ParseObjectAfterOpeningBrace() {
        JsonObject obj;
        for (;;) {
            SkipWhitespace();
            if (AtEnd()) throw JsonFormatError("对象未闭合（遇到 EOF）。");
            // Tested at the top of each round, so it ends an empty object as well as one with a
            // comma before the brace, such as {"a":1,}.
            if (s_[pos_] == '}') {
                ++pos_;
                return obj;
            }
            std::string key = ParseJsonString();
            RequireColon();
            SkipWhitespace();
            JsonValue value = ParseValue();
            obj.Set(std::move(key), std::move(value));
            SkipWhitespace();
            if (AtEnd()) throw JsonFormatError("对象未闭合（遇到 EOF）。");
            const char c = s_[pos_++];
            if (c == '}') return obj;
            if (c != ',') throw JsonFormatError("对象成员之后应为 ',' 或 '}'。");
        }
    }

    // Works like the object loop: [] and [1,] end at the test for ']' at the top, while [,]
    // reaches ParseValue and fails there on the delimiter.
    JsonArray ParseArrayAfterOpeningBracket() {
        JsonArray list;
        for (;;) {
            SkipWhitespace();
            if (AtEnd()) throw JsonFormatError("数组未闭合（遇到 EOF）。");
            if (s_[pos_] == ']') {
                ++pos_;
                return list;
            }
            list.push_back(ParseValue());
            SkipWhitespace();
            if (AtEnd()) throw JsonFormatError("数组未闭合（遇到 EOF）。");
            const char c = s_[pos_++];
            if (c == ']') return list;
            if (c != ',') throw JsonFormatError("数组元素之后应为 ',' 或 ']'。");
        }
    }

    // Takes one level off depth_ when ParseValue leaves, by return or by exception, so siblings do
    // not add up: [[],[]] inside the root reaches depth 2, not 3.
    struct DepthGuard {
        int& depth;
        ~DepthGuard() {
            if (depth > 0) --depth;
        }
    };

    // Chooses the reader by the first character. Only objects and arrays recurse, so they alone
    // are counted against maxDepth_.
    JsonValue ParseValue() {
        SkipWhitespace();
        if (AtEnd()) throw JsonFormatError("在需要值的位置遇到 EOF。");
        const char c = s_[pos_];
        if (c == '"') return ParseJsonString();
        if (c == ',' || c == ']' || c == '}') throw JsonFormatError("此处需要 JSON 值，遇到了分隔符。");
        if (c == '{' || c == '[') {
            ++depth_;
            DepthGuard guard{depth_};
            // Checked before descending, which bounds the recursion; the guard already exists, so
            // the throw undoes the increment too.
            if (depth_ > maxDepth_) throw JsonFormatError(fmt::format("超过最大嵌套深度 {0}（对象或数组层级）。", maxDepth_));
            ++pos_;
            if (c == '{') return ParseObjectAfterOpeningBrace();
            return ParseArrayAfterOpeningBracket();
        }
        return ParsePrimitive();
    }

    static int Hex(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    std::uint32_t ReadUnicodeEscapedCodeUnit() {
        std::uint32_t unit = 0;
        for (int i = 0; i < 4; ++i) {
            if (AtEnd()) throw JsonFormatError("字符串在转义序列中截断（EOF）。");
            const int h = Hex(s_[pos_]);
            if (h < 0) throw JsonFormatError("\\u 后必须为 4 位十六进制数字。");
            unit = unit * 16 + static_cast<std::uint32_t>(h);
            ++pos_;
        }
        return unit;
    }

    static void AppendUtf8(std::string& out, std::uint32_t cp) { Corlanix::AppendUtf8(out, cp); }

    // Returns the decoded content and leaves pos_ past the closing quote. Object keys come here
    // directly, so a key without quotes fails on the first check.
    std::string ParseJsonString() {
        if (AtEnd() || s_[pos_] != '"') throw JsonFormatError("字符串应以双引号开始。");
        ++pos_;
        std::string out;
        for (;;) {
            // Copy the plain run at once.
            const std::size_t start = pos_;
            while (pos_ < s_.size() && s_[pos_] != '"' && s_[pos_] != '\\') ++pos_;
            out.append(s_.data() + start, pos_ - start);
            if (AtEnd()) throw JsonFormatError("字符串未闭合（遇到 EOF）。");
            const char c = s_[pos_++];
            if (c == '"') return out;
            if (AtEnd()) throw JsonFormatError("字符串在转义序列中截断（EOF）。");
            const char e = s_[pos_++];
            switch (e) {
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                std::uint32_t unit = ReadUnicodeEscapedCodeUnit();
                if (unit >= 0xD800 && unit <= 0xDBFF) {
                    // A high surrogate joins the low one that follows as one code point.
                    if (pos_ + 1 < s_.size() && s_[pos_] == '\\' && s_[pos_ + 1] == 'u') {
                        const std::size_t save = pos_;
                        pos_ += 2;
                        const std::uint32_t low = ReadUnicodeEscapedCodeUnit();
                        if (low >= 0xDC00 && low <= 0xDFFF) {
                            AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                            break;
                        }
                        pos_ = save;
                    }
                    unit = 0xFFFD;
                } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
                    unit = 0xFFFD;
                }
                AppendUtf8(out, unit);
                break;
            }
            default: out += e; break;  // '"', '/', '\\' and any other character as itself
            }
        }
    }

    // Setting bit 0x20 folds ASCII case. It is exact only when one side is made of letters, as
    // both callers' literals are; among other characters it would equate pairs such as '@' and
    // '`'.
    static bool IEquals(std::string_view a, std::string_view b) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if ((a[i] | 0x20) != (b[i] | 0x20)) return false;
        }
        return true;
    }

    // Takes everything up to white space or a delimiter as one token and then requires the whole
    // token to match, so 12abc is an error rather than 12 with something left over. The three
    // words are case-sensitive.
    JsonValue ParsePrimitive() {
        const std::size_t start = pos_;
        while (pos_ < s_.size()) {
            const char c = s_[pos_];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',' || c == ']' || c == '}') break;
            ++pos_;
        }
        const std::string_view token = s_.substr(start, pos_ - start);
        if (token == "true") return true;
        if (token == "false") return false;
        if (token == "null") return nullptr;
        if (token.empty()) throw JsonFormatError("此处需要 JSON 字面量（布尔、null 或数字）。");
        const char first = token.front();
        // Infinity and NaN are therefore accepted only with a leading minus; without one they end
        // in the unknown-literal error below.
        if (first == '-' || (first >= '0' && first <= '9')) {
            const char* b = token.data();
            const char* e = token.data() + token.size();
            std::int32_t i32 = 0;
            // The narrowest type that fits wins: 2147483647 stays int32, 2147483648 fails the
            // range test and becomes int64, 9223372036854775808 becomes a double. For 1.5 the
            // integer parse stops at the point, so r.ptr is not e and the number falls through.
            if (auto r = std::from_chars(b, e, i32); r.ec == std::errc() && r.ptr == e) return i32;
            std::int64_t i64 = 0;
            if (auto r = std::from_chars(b, e, i64); r.ec == std::errc() && r.ptr == e) return i64;
            // A minus followed by neither digit nor point can only be a word. It must not reach
            // the double parse below, since from_chars also accepts forms such as "-inf".
            if (token.size() > 1 && first == '-' && !(token[1] >= '0' && token[1] <= '9') && token[1] != '.') {
                // Only the invariant culture's own symbols, not every spelling the C library knows.
                const std::string_view rest = token.substr(1);
                if (IEquals(rest, "infinity")) return -std::numeric_limits<double>::infinity();
                if (IEquals(rest, "nan")) return std::numeric_limits<double>::quiet_NaN();
            } else {
                double d = 0;
                auto r = std::from_chars(b, e, d);
                if (r.ptr == e && r.ec == std::errc()) return d;
                // The token is well formed but from_chars stored nothing in d, so d cannot be
                // returned here. 1e999 takes this path.
                if (r.ptr == e && r.ec == std::errc::result_out_of_range) {
                    // Too large or too small for a double: infinity or zero, as the number reads.
                    return std::strtod(std::string(token).c_str(), nullptr);
                }
            }
            throw JsonFormatError("无效的 JSON 数字：\"" + std::string(token) + "\"");
        }
        throw JsonFormatError("无法识别的 JSON 字面量：\"" + std::string(token) + "\"");
    }

    std::string_view s_;
    // Index of the next unread byte; every parse step advances it and only the surrogate check
    // moves it back.
    std::size_t pos_ = 0;
    int depth_ = 0;
    int maxDepth_;
};

// Brings any requested depth into 1 to MaxReaderDepth: 0 becomes 1, and UnlimitedDepth becomes
// 1000.
int EffectiveDepth(int maxDepth) {
    if (maxDepth < 1) return 1;
    return std::min(maxDepth, OvraJsonParser::MaxReaderDepth);
}

// Counts UTF-16 units of a UTF-8 text; with limit, also the byte offset where `limit` units end.
std::size_t Utf16Units(std::string_view s, std::size_t limit, std::size_t* cut) {
    // Without cut, limit has no effect and the function only counts.
    std::size_t units = 0;
    std::size_t i = 0;
    bool cutSet = false;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        // Characters of four UTF-8 bytes lie above U+FFFF and take a surrogate pair in UTF-16,
        // hence two units.
        const std::size_t w = len == 4 ? 2 : 1;
        // The cut falls before the first character that would pass the limit, never inside it.
        // With limit 2, "a" followed by an emoji counts 1 + 2 units, so the cut is at byte 1.
        if (cut && !cutSet && units + w > limit) {
            *cut = i;
            cutSet = true;
        }
        units += w;
        i += std::min(len, s.size() - i);
    }
    if (cut && !cutSet) *cut = s.size();
    return units;
}

// Formats in scientific notation first, then rebuilds the text from its digits and exponent. The
// calculation runs in T, so a float is compared as a float and 0.1f comes out as 0.1.
template <class T>
void WriteFloating(T v, int shortDigits, int longDigits, std::string& out) {
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    char buf[64];
    int digits = shortDigits;
    std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, shortDigits - 1);
    T back{};
    std::from_chars(buf, r.ptr, back);
    // The short form lost information, so use the long one. 0.1 survives 15 digits; 1.0/3 does not
    // and becomes 0.33333333333333331.
    if (back != v) {
        digits = longDigits;
        r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, longDigits - 1);
    }
    // buf: [-]d.ddddde[+-]XX
    std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
    const bool negative = sci.front() == '-';
    if (negative) sci.remove_prefix(1);
    const std::size_t epos = sci.find('e');
    std::string mant;
    for (char c : sci.substr(0, epos)) {
        if (c != '.') mant += c;
    }
    int exp = 0;
    // from_chars rejects a leading '+', so it is stepped over; a '-' is left for it to read.
    std::from_chars(sci.data() + epos + 1 + (sci[epos + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp);
    while (mant.size() > 1 && mant.back() == '0') mant.pop_back();
    if (negative) out += '-';
    // Plain notation covers exponents from -4 up to digits - 1. 1e14 is written out in full and
    // 1e15 becomes 1E+15, yet 1234567890123456 stays plain because it needed 17 digits, which
    // raises the bound.
    if (exp > -5 && exp < digits) {
        if (exp >= 0) {
            // Number of digits before the point. 1234.5 has mant 12345 and exp 3, so four digits,
            // the point and then 5; a shorter mant is filled up with zeros.
            const std::size_t whole = static_cast<std::size_t>(exp) + 1;
            if (mant.size() <= whole) {
                out += mant;
                out.append(whole - mant.size(), '0');
            } else {
                out.append(mant, 0, whole);
                out += '.';
                out.append(mant, whole, std::string::npos);
            }
        } else {
            out += "0.";
            // 0.00012 has mant 12 and exp -4, so three zeros go between the point and the digits.
            out.append(static_cast<std::size_t>(-exp - 1), '0');
            out += mant;
        }
    } else {
        out += mant[0];
        if (mant.size() > 1) {
            out += '.';
            out.append(mant, 1, std::string::npos);
        }
        out += exp < 0 ? "E-" : "E+";
        const int a = exp < 0 ? -exp : exp;
        if (a < 10) out += '0';
        out += std::to_string(a);
    }
}

// Shared by both record types, which differ here only in the "_type" text. That text is appended
// without escaping, so it must not contain quotes, backslashes or control characters.
template <class Record>
void WriteEvent(const Record& data, const char* type, std::string& b) {
    b += "{\"uuid\":";
    if (data.uuid) OvraJsonParser::SerializeString(*data.uuid, b);
    else b += "null";
    b += ",\"event_name\":";
    if (data.event_name) OvraJsonParser::SerializeString(*data.event_name, b);
    else b += "null";
    b += ",\"event_timestamp\":";
    b += std::to_string(data.event_timestamp);
    b += ",\"public_properties\":";
    // Written as a JSON string, with any quotes inside it escaped, whereas event_properties below
    // is written as a nested object.
    if (data.public_properties) OvraJsonParser::SerializeString(*data.public_properties, b);
    else b += "null";
    b += ",\"event_properties\":";
    if (data.event_properties) OvraJsonParser::SerializeDictionaryInternal(*data.event_properties, b);
    else b += "null";
    b += ",\"snum\":";
    b += std::to_string(data.snum);
    b += ",\"_type\":\"";
    b += type;
    b += "\"}";
}

}  // namespace

// ---- reading ----

JsonObject OvraJsonParser::Deserialize(std::string_view jsonString, int maxDepth) {
    // Empty text counts as an empty object, while text of white space alone reaches the reader and
    // throws.
    if (jsonString.empty()) return {};
    Reader reader(jsonString, EffectiveDepth(maxDepth));
    return reader.ReadRoot();
}

bool OvraJsonParser::TryDeserialize(std::string_view json, JsonObject& result, int maxDepth) {
    try {
        result = Deserialize(json, maxDepth);
        return true;
    } catch (const JsonFormatError&) {
        // Drops whatever the caller had in result, so a failure leaves an empty object. Exceptions
        // other than JsonFormatError pass through.
        result = JsonObject();
        return false;
    }
}

// Checks the caller's JSON and returns it rewritten in the writer's compact form, so " {"a":1,
// "a":2} " yields {"a":2}.
UserPropertiesSetPrepareResult OvraJsonParser::PrepareUserPropertiesSetInput(const std::optional<std::string>& userPropertiesJson) {
    if (!userPropertiesJson) return UserPropertiesSetPrepareResult::Fail(UserPropertiesSetPrepareOutcome::NoPayload);
    std::string_view t = *userPropertiesJson;
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (!t.empty() && space(t.front())) t.remove_prefix(1);
    while (!t.empty() && space(t.back())) t.remove_suffix(1);
    // Needed before parsing: Deserialize would accept the empty text and the result would be Ok
    // with "{}".
    if (t.empty()) return UserPropertiesSetPrepareResult::Fail(UserPropertiesSetPrepareOutcome::NoPayload);
    JsonObject map;
    if (!TryDeserialize(t, map, UnlimitedDepth)) return UserPropertiesSetPrepareResult::Fail(UserPropertiesSetPrepareOutcome::InvalidJson);
    return {UserPropertiesSetPrepareOutcome::Ok, SerializeDictionary(map)};
}

std::string OvraJsonParser::TruncateForDiagnostics(const std::string& s, int maxChars) {
    // A negative limit means no truncation.
    if (s.empty() || maxChars < 0) return s;
    std::size_t cut = 0;
    const std::size_t units = Utf16Units(s, static_cast<std::size_t>(maxChars), &cut);
    if (units <= static_cast<std::size_t>(maxChars)) return s;
    // Counted again because the cut may fall short of maxChars when a pair did not fit. For "ab",
    // an emoji and "cd" with a limit of 3, two units are kept and the suffix reports 4.
    const std::size_t kept = Utf16Units(std::string_view(s).substr(0, cut), 0, nullptr);
    return s.substr(0, cut) + fmt::format("…(+{0} chars)", units - kept);
}

// ---- writing ----

void OvraJsonParser::SerializeString(std::string_view s, std::string& b) {
    static constexpr char kHex[] = "0123456789abcdef";
    b += '"';
    std::size_t run = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        b.append(s.data() + run, i - run);
        run = i + 1;
        switch (c) {
        case '\b': b += "\\b"; break;
        case '\t': b += "\\t"; break;
        case '\n': b += "\\n"; break;
        case '\f': b += "\\f"; break;
        case '\r': b += "\\r"; break;
        case '"': b += "\\\""; break;
        case '\\': b += "\\\\"; break;
        default:
            b += "\\u00";
            b += kHex[c >> 4];
            b += kHex[c & 0xF];
            break;
        }
    }
    b.append(s.data() + run, s.size() - run);
    b += '"';
}

// 17 significant digits identify any double and 9 any float, so the long form reads back to the
// same value.
void OvraJsonParser::SerializeDouble(double d, std::string& b) { WriteFloating(d, 15, 17, b); }
void OvraJsonParser::SerializeSingle(float f, std::string& b) { WriteFloating(f, 7, 9, b); }

void OvraJsonParser::SerializeValue(const JsonValue& value, std::string& b) {
    std::visit(
        [&](const auto& v) {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, std::nullptr_t>) b += "null";
            else if constexpr (std::is_same_v<V, bool>) b += v ? "true" : "false";
            else if constexpr (std::is_same_v<V, std::int32_t> || std::is_same_v<V, std::int64_t>) {
                // Large enough for the longest int64, which has 19 digits and a sign; to_chars
                // adds no terminator, so the length comes from r.ptr.
                char buf[24];
                auto r = std::to_chars(buf, buf + sizeof buf, v);
                b.append(buf, r.ptr);
            } else if constexpr (std::is_same_v<V, double>) SerializeDouble(v, b);
            else if constexpr (std::is_same_v<V, float>) SerializeSingle(v, b);
            else if constexpr (std::is_same_v<V, std::string>) SerializeString(v, b);
            else if constexpr (std::is_same_v<V, JsonArray>) SerializeList(v, b);
            else SerializeDictionaryInternal(v, b);
        },
        value.storage());
}

void OvraJsonParser::SerializeList(const JsonArray& list, std::string& b) {
    b += '[';
    bool first = true;
    for (const JsonValue& v : list) {
        if (!first) b += ',';
        first = false;
        SerializeValue(v, b);
    }
    b += ']';
}

// Keys go through the same escaping as values; an empty map gives "{}".
void OvraJsonParser::SerializeDictionaryInternal(const JsonObject& map, std::string& b) {
    b += '{';
    bool first = true;
    for (const auto& [k, v] : map) {
        if (!first) b += ',';
        first = false;
        SerializeString(k, b);
        b += ':';
        SerializeValue(v, b);
    }
    b += '}';
}

std::string OvraJsonParser::SerializeDictionary(const JsonObject& map) {
    std::string b;
    // Two braces plus a guess of 32 bytes a member; it only saves reallocations and sets no limit.
    b.reserve(2 + 32 * map.size());
    SerializeDictionaryInternal(map, b);
    return b;
}

std::string OvraJsonParser::SerializeDictionary(const std::optional<JsonObject>& map) {
    // An absent map is the JSON word null, distinct from "{}" for an empty one.
    if (!map) return "null";
    return SerializeDictionary(*map);
}

void OvraJsonParser::SerializeSessionEventData(const SessionEventData& data, std::string& b) { WriteEvent(data, "session", b); }
void OvraJsonParser::SerializeEventData(const EventData& data, std::string& b) { WriteEvent(data, "event", b); }

std::string OvraJsonParser::SerializeSessionEventData(const SessionEventData* data) {
    if (!data) return "null";
    std::string b;
    b.reserve(256);
    SerializeSessionEventData(*data, b);
    return b;
}

std::string OvraJsonParser::SerializeEventData(const EventData* data) {
    if (!data) return "null";
    std::string b;
    b.reserve(256);
    SerializeEventData(*data, b);
    return b;
}

std::string OvraJsonParser::SerializeEventList(const std::vector<TrackingRecord>& list) {
    std::string b;
    b.reserve(2 + 256 * list.size());
    b += '[';
    bool first = true;
    for (const TrackingRecord& item : list) {
        if (!first) b += ',';
        first = false;
        if (const auto* s = std::get_if<std::shared_ptr<const SessionEventData>>(&item)) {
            // A null pointer in the list still takes its place as null, so the other elements keep
            // their positions.
            if (*s) SerializeSessionEventData(**s, b);
            else b += "null";
        } else if (const auto* e = std::get_if<std::shared_ptr<const EventData>>(&item)) {
            if (*e) SerializeEventData(**e, b);
            else b += "null";
        }
    }
    b += ']';
    return b;
}

}  // namespace Wexo_SDK

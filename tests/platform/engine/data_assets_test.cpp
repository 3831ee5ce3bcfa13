// Asset decoding from file bytes: text assets, data objects (plain and typed), textures and WAVE
// audio, with the errors a malformed file gives.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/Assets.h"

using engine::AudioClip;
using engine::DataObject;
using engine::ResourceError;
using engine::TextAsset;
using engine::Texture2D;
using ::testing::HasSubstr;

namespace {

// ---- builders of test files ----

std::string Le16(unsigned v) { return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)}; }
// Lowest byte first, whatever the machine's own order: 0x3f000000 becomes 00 00 00 3f.
std::string Le32(std::uint32_t v) {
    return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF), static_cast<char>((v >> 16) & 0xFF),
            static_cast<char>((v >> 24) & 0xFF)};
}

// Builds a whole WAVE file in memory without checking that the arguments agree, so the same
// function makes both valid files and ones with a single wrong field. A negative blockAlign means
// "work it out"; 0 or more is written as given.
std::string Wav(unsigned format, unsigned channels, std::uint32_t rate, unsigned bits, const std::string& data,
                int blockAlign = -1, bool extensible = false, const std::string& extraChunkBefore = {}) {
    // Bytes per frame, for example 2 channels of 16 bits give 4. The division rounds down, so 12
    // bits count as one byte.
    const unsigned align = blockAlign >= 0 ? static_cast<unsigned>(blockAlign) : channels * (bits / 8);
    // In the extensible form this field holds the marker 0xFFFE and the real format moves to the
    // extension added below.
    std::string fmt = Le16(extensible ? 0xFFFE : format) + Le16(channels) + Le32(rate) + Le32(rate * align) +
                      Le16(align) + Le16(bits);
    // The 22 counts the bytes after it: 2 for valid bits, 4 for the speaker mask and 16 for the
    // subformat, whose first two bytes are the real format. The last 14 are filler, and the
    // decoder accepts them.
    if (extensible) fmt += Le16(22) + Le16(bits) + Le32(0) + Le16(format) + std::string(14, '\x01');
    std::string body = "WAVE";
    body += "fmt " + Le32(static_cast<std::uint32_t>(fmt.size())) + fmt;
    // Inserted as given, so the caller supplies its id, size and padding byte.
    body += extraChunkBefore;
    body += "data" + Le32(static_cast<std::uint32_t>(data.size())) + data;
    // RIFF chunks start at even offsets. The padding byte is left out of the chunk's own size but
    // counted in the RIFF size below.
    if (data.size() % 2) body += '\0';
    return "RIFF" + Le32(static_cast<std::uint32_t>(body.size())) + body;
}

// A given header replaces the one made from w and h, which are then ignored. The pixel count is
// not checked against either, so a test can make them disagree.
std::string Tex(int w, int h, const std::string& pixels, const std::string& header = {}) {
    std::string head = header.empty() ? "{\"width\":" + std::to_string(w) + ",\"height\":" + std::to_string(h) +
                                            ",\"format\":\"RGBA32\"}"
                                      : header;
    // The first line takes 7 bytes, which is why errors about the header line speak of byte 7.
    return "RTEX 1\n" + head + "\n" + pixels;
}

// Turns a thrown ResourceError into its text for matching. If nothing is thrown, the returned text
// matches no expected message and the check fails; other exceptions pass through to the test.
std::string ErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const ResourceError& e) {
        return e.what();
    }
    return "(no error)";
}

// ---- text ----

TEST(TextAssetTest, BytesKeptTextWithoutByteOrderMark) {
    TextAsset plain("a", "plain");
    EXPECT_EQ(plain.text(), "plain");
    // The length is given because the text holds a zero byte, at which a plain literal would end:
    // 3 bytes of mark, then "hi", the zero and "x" make 7.
    TextAsset bom("b", std::string("\xEF\xBB\xBF" "hi\0x", 7));
    EXPECT_EQ(bom.bytes().size(), 7u);
    // The three mark bytes are gone from the text but still counted in bytes(), and the zero byte
    // does not cut the text short.
    EXPECT_EQ(bom.text(), std::string_view("hi\0x", 4));
    EXPECT_EQ(bom.name(), "b");
    EXPECT_EQ(bom.TypeName(), "TextAsset");
}

TEST(AssetNameTest, LastSegmentWithoutExtensions) {
    EXPECT_EQ(engine::AssetNameFromPath("UI/Reservation/Prefab/Loading"), "Loading");
    // The name ends at the first dot of the last segment, so both endings go. Dots in earlier
    // segments, as in "a.b/c", play no part.
    EXPECT_EQ(engine::AssetNameFromPath("UI/Prefab/Loading.prefab.json"), "Loading");
    EXPECT_EQ(engine::AssetNameFromPath("ChannelData"), "ChannelData");
    EXPECT_EQ(engine::AssetNameFromPath("a.b/c"), "c");
}

// ---- data objects ----

struct ChannelRecord : DataObject {
    // As compares this with the file's "$type"; a data object declaring another type is not
    // converted.
    std::string TypeName() const override { return "Halcyra.ChannelData"; }
    // The JSON argument goes unused because ReadField is given just the key and the target and
    // finds the value by itself. It also reports a wrong type together with the field's place.
    void Deserialize(const nlohmann::json&) override {
        ReadField("ChannelID", channelId);
        ReadField("Svn", svn);
        ReadField("Weights", weights);
    }
    // These values remain when the file lacks the field, so an absent field is not an error.
    std::string channelId = "none";
    int svn = -1;
    std::vector<float> weights;
};

TEST(DataObjectTest, FieldsAndDeclaredType) {
    auto d = DataObject::Parse(R"({"$type":"Halcyra.ChannelData","ChannelID":"2001","Svn":120,"Weights":[0.5,1]})",
                               "ChannelData", "Data/ChannelData.asset.json");
    EXPECT_EQ(d->name(), "ChannelData");
    EXPECT_EQ(d->dataType(), "Halcyra.ChannelData");
    EXPECT_EQ(d->TypeName(), "Halcyra.ChannelData");
    // The type name is taken out of the fields and is reached through dataType() instead.
    EXPECT_FALSE(d->fields().contains("$type"));
    EXPECT_EQ(d->fields().at("Svn"), 120);

    auto typed = DataObject::As<ChannelRecord>(d);
    ASSERT_TRUE(typed);
    EXPECT_EQ(typed->channelId, "2001");
    EXPECT_EQ(typed->svn, 120);
    // The second weight is written as the integer 1, so whole numbers are accepted where a float
    // is wanted.
    EXPECT_EQ(typed->weights, (std::vector<float>{0.5f, 1.0f}));
    EXPECT_EQ(typed->name(), "ChannelData");
    EXPECT_EQ(DataObject::As<ChannelRecord>(typed), typed);  // already typed: the same object

    // Without a declared type any typed view is allowed; absent fields keep their defaults.
    auto untyped = DataObject::Parse(R"({"Svn":7})", "X", "X.asset.json");
    // With no declared type the class's own name is reported.
    EXPECT_EQ(untyped->TypeName(), "DataObject");
    auto t2 = DataObject::As<ChannelRecord>(untyped);
    ASSERT_TRUE(t2);
    EXPECT_EQ(t2->svn, 7);
    EXPECT_EQ(t2->channelId, "none");

    // Declared as another type: not a ChannelRecord.
    auto other = DataObject::Parse(R"({"$type":"Other.Type","Svn":7})", "Y", "Y.asset.json");
    EXPECT_EQ(DataObject::As<ChannelRecord>(other), nullptr);
    // A null input gives null, the same answer as a type mismatch, so results can be chained
    // without a check in between. Wrong field types throw instead, as tested further down.
    EXPECT_EQ(DataObject::As<ChannelRecord>(nullptr), nullptr);
}

TEST(DataObjectTest, MalformedFilesNameFileAndPosition) {
    // Lines and columns count from 1. In the first row the second line has 11 characters, so the
    // input ends at column 12; in the second row the stray brace is the 8th character. The 300
    // nested brackets are well-formed JSON and fail on depth alone.
    const struct {
        std::string text;
        std::vector<std::string> expected;
    } cases[] = {
        {"{\"ChannelID\": \"2001\",\n  \"Svn\": 12", {"D.asset.json: line 2, column 12", "unexpected end of input"}},
        {"{\"a\":1,}", {"D.asset.json: line 1, column 8"}},
        {"", {"D.asset.json: line 1, column 1"}},
        {"{\"a\": 1e999}", {"D.asset.json: ", "number overflow"}},
        {"[1,2]", {"D.asset.json: a data object must be a JSON object, found an array"}},
        {"\"text\"", {"found a string"}},
        {R"({"$type": 5})", {"at /$type: expected a non-empty string, found the integer 5"}},
        {"{\"a\":\"\xff\"}", {"D.asset.json: line 1", "UTF-8"}},
        {std::string(300, '[') + std::string(300, ']'), {"nested deeper than 256 levels"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string err = ErrorOf([&] { DataObject::Parse(c.text, "D", "D.asset.json"); });
        // Each listed part must occur, so a row can check the position and the reason without
        // fixing the words between them.
        for (const auto& e : c.expected) EXPECT_THAT(err, HasSubstr(e));
    }
}

TEST(DataObjectTest, WrongFieldTypesGiveClearErrors) {
    // The numbers sit just outside what fits: 4294967296 is 2^32, which would become 0 if cut to
    // 32 bits, and -2147483649 is one below the smallest int. A fault inside an array names the
    // element, so /Weights/1 is the second one.
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {R"({"Svn":"120"})", "C.asset.json: at /Svn: expected a 32-bit integer, found a string"},
        {R"({"Svn":1.5})", "at /Svn: expected a 32-bit integer, found the number 1.5"},
        {R"({"Svn":4294967296})", "at /Svn: expected a 32-bit integer, found the integer 4294967296"},
        {R"({"Svn":-2147483649})", "at /Svn: expected a 32-bit integer"},
        {R"({"ChannelID":2001})", "at /ChannelID: expected a string, found the integer 2001"},
        {R"({"Weights":[1,"x"]})", "at /Weights/1: expected a number, found a string"},
        {R"({"Weights":{}})", "at /Weights: expected an array, found an object"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Parsing succeeds for every row, since the JSON itself is valid. The field types matter
        // only once As runs Deserialize.
        auto d = DataObject::Parse(c.text, "C", "C.asset.json");
        EXPECT_THAT(ErrorOf([&] { DataObject::As<ChannelRecord>(d); }), HasSubstr(c.expected));
    }
    // The edges of the range are fine.
    auto d = DataObject::Parse(R"({"Svn":-2147483648})", "C", "C.asset.json");
    EXPECT_EQ(DataObject::As<ChannelRecord>(d)->svn, -2147483648);
}

// ---- textures ----

TEST(TextureTest, DecodesRgbaRowsTopFirst) {
    // Two rows of two pixels, four bytes each. None of the bytes is zero, because a string built
    // from a plain literal would stop there.
    const std::string px = "\x01\x02\x03\x04"
                           "\x05\x06\x07\x08"
                           "\x09\x0a\x0b\x0c"
                           "\xff\xfe\xfd\xfc";
    auto t = Texture2D::Decode(Tex(2, 2, px), "Icon", "Icon.tex");
    EXPECT_EQ(t->width(), 2);
    EXPECT_EQ(t->height(), 2);
    EXPECT_EQ(t->name(), "Icon");
    ASSERT_EQ(t->pixels().size(), 16u);
    // Pixel (x, y) starts at (y * width + x) * 4, so index 4 is the red byte of the top row's
    // second pixel and index 15 the alpha of the last pixel.
    EXPECT_EQ(t->pixels()[4], 5);
    EXPECT_EQ(t->pixels()[15], 0xfc);
    // Header members in any order, an empty texture.
    auto e = Texture2D::Decode(Tex(0, 0, "", R"({"format":"RGBA32","height":0,"width":0})"), "E", "E.tex");
    EXPECT_EQ(e->width(), 0);
    // A size of 0 by 0 is valid and needs no pixel bytes.
    EXPECT_TRUE(e->pixels().empty());
}

TEST(TextureTest, BadHeadersAndSizesAreRefused) {
    // Exactly the data a 1 x 1 texture needs, so rows using it fail on their header and not on the
    // size.
    const std::string four(4, 'x');
    // The header ends at the first line break, so the row broken after "width":1, fails at column
    // 12, just past its 11 characters. Sizes from 0 to 16384 are allowed; the last row is the
    // largest, 16384 * 16384 * 4 = 1073741824 bytes, and is refused for its missing data.
    const struct {
        std::string bytes;
        const char* expected;
    } cases[] = {
        {"", "T.tex: byte 0: not a texture file"},
        {"\x89PNG\r\n\x1a\n", "byte 0: not a texture file"},
        {"RTEX 2\n{}\n", "byte 0: not a texture file"},
        {"RTEX 1\n{\"width\":1", "byte 7: the texture header line is missing"},
        {"RTEX 1\n" + std::string(5000, ' ') + "\n", "longer than 4096 bytes"},
        {"RTEX 1\n{\"width\":1,\n" + four, "texture header, line 1, column 12"},
        {Tex(1, 1, four, "[1]"), "texture header: expected a JSON object, found an array"},
        {Tex(1, 1, four, R"({"height":1,"format":"RGBA32"})"), "at /width: expected an integer 0..16384, found nothing"},
        {Tex(1, 1, four, R"({"width":-1,"height":1,"format":"RGBA32"})"), "at /width: expected an integer 0..16384"},
        {Tex(1, 1, four, R"({"width":1,"height":16385,"format":"RGBA32"})"), "at /height: expected an integer 0..16384"},
        {Tex(1, 1, four, R"({"width":1,"height":"1","format":"RGBA32"})"), "found a string"},
        {Tex(1, 1, four, R"({"width":1,"height":1,"format":"RGB24"})"), "at /format: expected \"RGBA32\", found \"RGB24\""},
        {Tex(2, 2, std::string(15, 'p')), "a 2 x 2 RGBA32 texture needs 16 pixel bytes, found 15"},
        {Tex(1, 1, std::string(5, 'p')), "needs 4 pixel bytes, found 5"},
        {Tex(16384, 16384, ""), "needs 1073741824 pixel bytes, found 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_THAT(ErrorOf([&] { Texture2D::Decode(c.bytes, "T", "T.tex"); }), HasSubstr(c.expected));
    }
}

TEST(TextureTest, ConstructedTexturesCheckTheirSize) {
    Texture2D blank(3, 2);
    // Without pixel data the texture is filled with zeros: 3 * 2 * 4 = 24 bytes.
    EXPECT_EQ(blank.pixels(), std::vector<std::uint8_t>(24, 0));
    // Wrong arguments from code throw invalid_argument, whereas the same faults in a file throw
    // ResourceError. This one needs 16 bytes and gets 3.
    EXPECT_THROW(Texture2D(2, 2, std::vector<std::uint8_t>(3)), std::invalid_argument);
    EXPECT_THROW(Texture2D(-1, 2), std::invalid_argument);
    EXPECT_THROW(Texture2D(1, Texture2D::kMaxSize + 1), std::invalid_argument);
}

// ---- audio ----

TEST(AudioClipTest, DecodesEveryPcmWidthAndFloat) {
    // Integer samples are divided by half their range, so -1 can be reached but +1 cannot: 16-bit
    // 0x7fff gives 32767 / 32768. Only 8-bit samples are unsigned, with 0x80 as silence. The
    // 24-bit bytes 00 00 c0 read as 0xC00000, a negative number, and give -0.5.
    const struct {
        const char* what;
        std::string wav;
        int rate;
        // Values stay interleaved as in the file: left, right, left, right for stereo.
        std::vector<float> expected;
        int channels;
    } cases[] = {
        {"8-bit unsigned", Wav(1, 1, 8000, 8, std::string("\x80\xff\x00", 3)), 8000, {0.0f, 127 / 128.0f, -1.0f}, 1},
        {"16-bit stereo", Wav(1, 2, 44100, 16, Le16(0x4000) + Le16(0x8000) + Le16(0x7fff) + Le16(0)), 44100, {0.5f, -1.0f, 32767 / 32768.0f, 0.0f}, 2},
        {"24-bit", Wav(1, 1, 48000, 24, std::string("\x00\x00\xc0\x00\x00\x40", 6)), 48000, {-0.5f, 0.5f}, 1},
        {"32-bit int", Wav(1, 1, 8000, 32, Le32(0x80000000u) + Le32(0x40000000u)), 8000, {-1.0f, 0.5f}, 1},
        {"32-bit float", Wav(3, 1, 8000, 32, Le32(0x3f000000u) + Le32(0xbf800000u)), 8000, {0.5f, -1.0f}, 1},
        {"extensible 16-bit", Wav(1, 1, 16000, 16, Le16(0x2000), -1, true), 16000, {0.25f}, 1},
        {"extra chunk before data", Wav(1, 1, 8000, 16, Le16(0x4000), -1, false, "LIST" + Le32(3) + "abc" + std::string(1, '\0')), 8000, {0.5f}, 1},
        {"empty data", Wav(1, 1, 8000, 16, ""), 8000, {}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto clip = AudioClip::DecodeWav(c.wav, "xiaolaohu", "InitSceneAudio/xiaolaohu.wav");
        EXPECT_EQ(clip->name(), "xiaolaohu");
        EXPECT_EQ(clip->channels(), c.channels);
        EXPECT_EQ(clip->frequency(), c.rate);
        // Counts frames and not single values: the stereo row has 4 values and therefore 2
        // samples.
        EXPECT_EQ(clip->samples(), static_cast<int>(c.expected.size()) / c.channels);
        // Fatal, so the loop below cannot read past a clip that came out too short.
        ASSERT_EQ(clip->data().size(), c.expected.size());
        for (size_t i = 0; i < c.expected.size(); ++i) EXPECT_FLOAT_EQ(clip->data()[i], c.expected[i]) << i;
    }
    auto second = AudioClip::DecodeWav(Wav(1, 2, 8000, 16, std::string(8000 * 4, '\0')), "s", "s.wav");
    // 32000 bytes at 4 bytes per frame make 8000 frames, one second at 8000 Hz. Counting both
    // channels would wrongly give two.
    EXPECT_FLOAT_EQ(second->length(), 1.0f);
}

TEST(AudioClipTest, BadHeadersAreRefusedWithTheirPosition) {
    std::string good = Wav(1, 1, 8000, 16, Le16(1) + Le16(2));
    // The full file is a 44-byte header plus 4 data bytes. Dropping one leaves 47 while the chunk
    // still claims 4.
    std::string truncated = good.substr(0, good.size() - 1);
    // Made by hand since Wav writes a "data" chunk every time. The format chunk is complete, so
    // its absence is the one fault.
    std::string noData = "RIFF" + Le32(28) + "WAVEfmt " + Le32(16) + Le16(1) + Le16(1) + Le32(8000) + Le32(16000) +
                         Le16(2) + Le16(16);
    std::string noFmt = "RIFF" + Le32(12) + "WAVEdata" + Le32(0);
    // The sizes agree with the bytes present, so the format chunk is refused for being too short
    // and not for running past the end.
    std::string shortFmt = "RIFF" + Le32(20) + "WAVEfmt " + Le32(8) + std::string(8, '\0');
    // Adding this size to the data's offset in 32 bits would wrap round: 20 + 0xFFFFFFF0 becomes
    // 4, which looks like it fits. The bounds check has to survive that.
    std::string hugeChunk = "RIFF" + Le32(20) + "WAVEdata" + Le32(0xFFFFFFF0u) + "abcd";
    // Positions point at the field at fault: the first chunk starts at byte 12 and its contents at
    // 20, with the format at 20, channels at 22, sample rate at 24 and block size at 32. With a
    // 16-byte format chunk the next chunk starts at 36.
    const struct {
        std::string bytes;
        const char* expected;
    } cases[] = {
        {"", "a.wav: byte 0: not a WAVE file"},
        {"RIFF" + Le32(4) + "AVI ", "byte 0: not a WAVE file"},
        {truncated, "byte 36: chunk \"data\" of 4 bytes runs past the end of the file (47 bytes)"},
        {hugeChunk, "byte 12: chunk \"data\" of 4294967280 bytes runs past the end"},
        {noData, "no \"data\" chunk"},
        {noFmt, "no \"fmt \" chunk"},
        {shortFmt, "byte 12: \"fmt \" chunk of 8 bytes, at least 16 needed"},
        {Wav(2, 1, 8000, 4, "ab"), "byte 20: unsupported sample format 2 with 4 bits"},
        {Wav(1, 1, 8000, 12, "ab"), "unsupported sample format 1 with 12 bits"},
        {Wav(3, 1, 8000, 64, std::string(8, '\0')), "unsupported sample format 3 with 64 bits"},
        {Wav(1, 0, 8000, 16, "ab", 2), "byte 22: 0 channels"},
        {Wav(1, 1, 0, 16, "ab"), "byte 24: sample rate 0 out of range"},
        {Wav(1, 2, 8000, 16, "abcd", 2), "byte 32: block size 2 does not match 2 channels of 16 bits"},
        {Wav(1, 2, 8000, 16, "abcdef"), "byte 36: \"data\" chunk of 6 bytes is not a whole number of 4-byte frames"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_THAT(ErrorOf([&] { AudioClip::DecodeWav(c.bytes, "a", "a.wav"); }), HasSubstr(c.expected));
    }
}

TEST(AudioClipTest, ConstructedClipsCheckTheirShape) {
    // 16000 values on one channel at 16000 Hz last one second.
    AudioClip clip("voice", 1, 16000, std::vector<float>(16000, 0.25f));
    EXPECT_EQ(clip.samples(), 16000);
    EXPECT_FLOAT_EQ(clip.length(), 1.0f);
    // Zero channels or a zero rate would leave samples() and length() dividing by zero, so the
    // constructor refuses them.
    EXPECT_THROW(AudioClip("x", 0, 16000, {}), std::invalid_argument);
    EXPECT_THROW(AudioClip("x", 1, 0, {}), std::invalid_argument);
    // Three values cannot be shared out evenly over two channels.
    EXPECT_THROW(AudioClip("x", 2, 8000, std::vector<float>(3)), std::invalid_argument);
}

}  // namespace

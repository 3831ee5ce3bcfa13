/*
 * Turns raw asset bytes into text, data, texture and audio objects, and holds the in-memory
 * behaviour of those objects. The decoders check sizes and header fields before they allocate or
 * copy, then hand finished buffers to constructors that check the same basic shape again for
 * callers who build objects directly. JSON goes through one parser wrapper, used by data objects
 * and by the texture header, so that parse failures become ResourceError with a source and a
 * position where one is known. Textures keep an editable pixel buffer apart from the uploaded
 * copy, and edits reach that copy only through Apply. Audio is held as interleaved floats, and
 * reads and writes wrap round the end of the clip.
 */
#include "engine/Assets.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include <fmt/format.h>

namespace engine {
namespace {

using nlohmann::json;

// Deeper JSON than this is refused: nobody writes it, and walking it would need a deep stack.
constexpr int kMaxJsonDepth = 256;

// Thrown from the parser callback to abandon a parse midway; ParseJsonAsset turns it into a
// ResourceError, so it does not leave that function.
struct TooDeep {};

std::string LineColumn(std::string_view text, size_t byteIndex) {
    size_t end = std::min(byteIndex, text.size());
    size_t line = 1, column = 1;
    for (size_t i = 0; i < end; ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return fmt::format("line {}, column {}", line, column);
}

// The library's message without its "[json.exception...] parse error at ...: " prefix.
std::string ParseMessage(const char* what) {
    std::string_view s(what);
    if (auto p = s.find("column "); p != std::string_view::npos) {
        if (auto colon = s.find(": ", p); colon != std::string_view::npos) return std::string(s.substr(colon + 2));
    }
    // Messages without a position lose only the bracketed tag, and text that fits neither pattern
    // is returned whole.
    if (auto p = s.find("] "); p != std::string_view::npos) return std::string(s.substr(p + 2));
    return std::string(s);
}

// Little-endian: bytes 10 00 00 00 (hex) give 16. The casts through unsigned char stop bytes above
// 0x7F from being sign-extended into the higher bits. The caller must make sure that four bytes
// exist from at onwards.
std::uint32_t ReadU32(std::string_view b, size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

// Same byte order and the same duty on the caller, for two bytes.
std::uint16_t ReadU16(std::string_view b, size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}

}  // namespace

const char* ToString(ResourceType type) {
    switch (type) {
        case ResourceType::Any: return "Object";
        case ResourceType::Template: return "GameObject";
        case ResourceType::DataObject: return "DataObject";
        case ResourceType::Texture: return "Texture2D";
        case ResourceType::Audio: return "AudioClip";
        case ResourceType::Text: return "TextAsset";
        case ResourceType::Animation: return "AnimationClip";
        case ResourceType::Material: return "Material";
        case ResourceType::Shader: return "Shader";
    }
    // Reached only by a value outside the enumerators, since each of them returns above.
    return "Object";
}

void detail::ThrowJsonTypeError(const std::string& source, const std::string& pointer, std::string_view expected,
                                const nlohmann::json& found) {
    throw ResourceError(source, fmt::format("at {}: expected {}, found {}", pointer, expected, JsonTypeName(found)));
}

// The base class is initialised before the members, so the message is built from both strings
// before they are moved from. Keeping detail_ apart from the source lets a caller add context
// without repeating the source.
ResourceError::ResourceError(std::string source, std::string detail)
    : std::runtime_error(source + ": " + detail), source_(std::move(source)), detail_(std::move(detail)) {}

nlohmann::json ParseJsonAsset(std::string_view text, const std::string& source) {
    try {
        // The callback runs during the parse, so overly deep input is dropped as soon as the limit
        // is passed and not after a full tree is built. Depth 256 is accepted and 257 throws.
        // Returning true keeps the value in the result.
        return json::parse(text.begin(), text.end(), [](int depth, json::parse_event_t, json&) {
            if (depth > kMaxJsonDepth) throw TooDeep{};
            return true;
        });
    } catch (const json::parse_error& e) {
        // The library's byte position counts from 1 and LineColumn takes an index from 0, hence
        // the subtraction; a position of 0 stays 0. This handler must come before the one for
        // json::exception, which is the base class and would otherwise take parse errors too.
        throw ResourceError(source, fmt::format("{}: {}", LineColumn(text, e.byte > 0 ? e.byte - 1 : 0), ParseMessage(e.what())));
    } catch (const json::exception& e) {
        // A number too large for a double, for one.
        throw ResourceError(source, ParseMessage(e.what()));
    } catch (const TooDeep&) {
        throw ResourceError(source, fmt::format("JSON nested deeper than {} levels", kMaxJsonDepth));
    }
}

std::string JsonTypeName(const nlohmann::json& value) {
    switch (value.type()) {
        case json::value_t::null: return "null";
        case json::value_t::object: return "an object";
        case json::value_t::array: return "an array";
        case json::value_t::string: return "a string";
        case json::value_t::boolean: return "a boolean";
        case json::value_t::number_integer:
        // Numbers carry their value, so a range error can read "found the integer 70000" and not
        // just name the type.
        case json::value_t::number_unsigned: return fmt::format("the integer {}", value.dump());
        case json::value_t::number_float: return fmt::format("the number {}", value.dump());
        case json::value_t::binary: return "binary data";
        case json::value_t::discarded: return "nothing";
    }
    return "a value";
}

std::string AssetNameFromPath(std::string_view path) {
    // The directory goes first, so dots in folder names play no part: "v1.2/hero.json" gives
    // "hero".
    if (auto slash = path.find_last_of('/'); slash != std::string_view::npos) path.remove_prefix(slash + 1);
    // The cut is at the first dot, not the last: "hero.anim.json" becomes "hero", and a file name
    // that starts with a dot yields an empty name.
    if (auto dot = path.find('.'); dot != std::string_view::npos) path = path.substr(0, dot);
    return std::string(path);
}

// ---- TextAsset ----

TextAsset::TextAsset(std::string name, std::string bytes) : Object(std::move(name)), bytes_(std::move(bytes)) {}

std::string_view TextAsset::text() const {
    std::string_view t(bytes_);
    // Skips a leading UTF-8 byte order mark in the view only; bytes_ keeps it. The returned view
    // points into this asset and is valid only while the asset lives.
    if (t.substr(0, 3) == "\xEF\xBB\xBF") t.remove_prefix(3);
    return t;
}

// ---- DataObject ----

DataObject::DataObject(std::string name, nlohmann::json fields, std::string dataType, std::string source)
    : Object(std::move(name)), fields_(std::move(fields)), dataType_(std::move(dataType)), source_(std::move(source)) {
    // Tested on the member, because the parameter has already been moved from.
    if (!fields_.is_object()) throw std::invalid_argument("the fields of a data object must be a JSON object");
}

std::shared_ptr<DataObject> DataObject::Parse(std::string_view text, std::string name, const std::string& source) {
    json doc = ParseJsonAsset(text, source);
    if (!doc.is_object())
        throw ResourceError(source, fmt::format("a data object must be a JSON object, found {}", JsonTypeName(doc)));
    std::string type;
    // "$type" is taken out of the document, so the fields hold only the asset's own data. The
    // string is copied before the erase, which destroys the element that the iterator refers to.
    if (auto it = doc.find("$type"); it != doc.end()) {
        if (!it->is_string() || it->get_ref<const std::string&>().empty())
            throw ResourceError(source, fmt::format("at /$type: expected a non-empty string, found {}", JsonTypeName(*it)));
        type = it->get<std::string>();
        doc.erase(it);
    }
    return std::make_shared<DataObject>(std::move(name), std::move(doc), std::move(type), source);
}

std::string DataObject::TypeName() const { return dataType_.empty() ? "DataObject" : dataType_; }

void DataObject::Deserialize(const nlohmann::json&) {}

void DataObject::CopyFrom(const DataObject& other) {
    // The name is copied along with the contents, so the target ends up with the other object's
    // name as well.
    set_name(other.name());
    fields_ = other.fields_;
    dataType_ = other.dataType_;
    source_ = other.source_;
}

// ---- Texture2D ----

Texture2D::Texture2D(int width, int height, std::vector<std::uint8_t> pixels, std::string name)
    : Texture(std::move(name)), width_(width), height_(height), pixels_(std::move(pixels)) {
    // The range test comes before the multiplication below, since a negative size cast to size_t
    // would turn into a huge one.
    if (width < 0 || height < 0 || width > kMaxSize || height > kMaxSize)
        throw std::invalid_argument(fmt::format("texture size {} x {} outside 0..{}", width, height, kMaxSize));
    const size_t expected = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
    // An empty buffer asks for a zero-filled texture, that is, transparent black. For a texture
    // with a zero side, expected is 0 and the buffer stays empty.
    if (pixels_.empty()) pixels_.assign(expected, 0);
    if (pixels_.size() != expected)
        throw std::invalid_argument(
            fmt::format("texture of {} x {} needs {} pixel bytes, given {}", width, height, expected, pixels_.size()));
}

// Delegating with an empty buffer gives size checking and zero filling before this body runs.
Texture2D::Texture2D(int width, int height, TextureFormat format, bool mipChain, std::string name)
    : Texture2D(width, height, std::vector<std::uint8_t>{}, std::move(name)) {
    format_ = format;
    mipChain_ = mipChain;
    // RGB24 textures still use four bytes per pixel here, so the alpha bytes at 3, 7, 11 and so on
    // are set to opaque; SetPixel keeps them that way.
    if (format_ == TextureFormat::RGB24) {
        for (size_t i = 3; i < pixels_.size(); i += 4) pixels_[i] = 255;
    }
}

void Texture2D::CheckReadable() const {
    if (!readable_) throw std::logic_error("Texture2D '" + name() + "' is not readable");
}

const std::uint8_t* Texture2D::sampledPixels() const {
    // Before the first Apply the editable pixels are shown directly. From then on only the
    // uploaded copy counts, so later SetPixel calls stay invisible until the next Apply. Null
    // means that there are no pixels, as in a texture with a zero side.
    if (uploads_ > 0) return uploaded_.empty() ? nullptr : uploaded_.data();
    return pixels_.empty() ? nullptr : pixels_.data();
}

std::vector<Color> Texture2D::GetPixels() const {
    CheckReadable();
    std::vector<Color> out;
    out.reserve(static_cast<size_t>(width_) * static_cast<size_t>(height_));
    // Colours come out row by row from y = 0, the bottom row, and left to right within a row.
    // SetPixels reads the same order, so the two round-trip.
    for (int y = 0; y < height_; ++y) {
        for (int x = 0; x < width_; ++x) out.push_back(GetPixel(x, y));
    }
    return out;
}

void Texture2D::SetPixels(const std::vector<Color>& colors) {
    CheckReadable();
    const size_t count = static_cast<size_t>(width_) * static_cast<size_t>(height_);
    // The count is checked before the first write, so a rejected call leaves the texture
    // untouched.
    if (colors.size() != count)
        throw std::invalid_argument(
            fmt::format("SetPixels on a {} x {} texture needs {} colours, given {}", width_, height_, count, colors.size()));
    size_t i = 0;
    for (int y = 0; y < height_; ++y) {
        for (int x = 0; x < width_; ++x) SetPixel(x, y, colors[i++]);
    }
}

int Texture2D::mipmapCount() const {
    if (!mipChain_) return 1;
    int count = 1;
    // The larger side is halved, rounding down, until it reaches 1: an 8 x 4 texture goes 8, 4, 2,
    // 1 and has 4 levels. A size of 0 or 1 gives one level.
    for (int size = std::max(width_, height_); size > 1; size /= 2) ++count;
    return count;
}

void Texture2D::SetPixel(int x, int y, Color color) {
    CheckReadable();
    // Writes outside the texture are dropped silently, while an unreadable texture throws even for
    // such coordinates.
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
    // Values are clamped to 0..1 and rounded to the nearest byte: 0.5 becomes 127.5 and is stored
    // as 128.
    auto byte = [](float v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
    // Rows are kept from the top.
    const size_t at = (static_cast<size_t>(height_ - 1 - y) * static_cast<size_t>(width_) + static_cast<size_t>(x)) * 4;
    pixels_[at] = byte(color.r);
    pixels_[at + 1] = byte(color.g);
    pixels_[at + 2] = byte(color.b);
    pixels_[at + 3] = format_ == TextureFormat::RGB24 ? 255 : byte(color.a);
}

Color Texture2D::GetPixel(int x, int y) const {
    CheckReadable();
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return Color::clear();
    // y counts from the bottom but rows are stored from the top, so y is flipped. In a 4 x 3
    // texture, pixel (1, 0) lies in stored row 2, at byte (2 * 4 + 1) * 4 = 36. SetPixel must use
    // the same formula.
    const size_t at = (static_cast<size_t>(height_ - 1 - y) * static_cast<size_t>(width_) + static_cast<size_t>(x)) * 4;
    return {pixels_[at] / 255.0f, pixels_[at + 1] / 255.0f, pixels_[at + 2] / 255.0f, pixels_[at + 3] / 255.0f};
}

void Texture2D::Apply(bool updateMipmaps, bool makeNoLongerReadable) {
    CheckReadable();
    // A full copy, taken before pixels_ can be released below; sampledPixels depends on it once
    // uploads_ is above 0.
    uploaded_ = pixels_;
    ++uploads_;
    lastUploadMips_ = updateMipmaps && mipChain_;
    if (makeNoLongerReadable) {
        // This cannot be undone here: later pixel access, and a further Apply, throw in
        // CheckReadable. Clearing alone would keep the capacity, so shrink_to_fit asks for the
        // memory back.
        readable_ = false;
        pixels_.clear();
        pixels_.shrink_to_fit();
    }
}

// The layout is a signature line, one line of JSON header, then raw pixel bytes to the end of the
// input. Rows are taken as stored, top row first.
std::shared_ptr<Texture2D> Texture2D::Decode(std::string_view bytes, std::string name, const std::string& source) {
    static constexpr std::string_view kSignature = "RTEX 1\n";
    static constexpr size_t kMaxHeader = 4096;
    if (bytes.substr(0, kSignature.size()) != kSignature)
        throw ResourceError(source, "byte 0: not a texture file (it must start with the line \"RTEX 1\")");
    const size_t headerStart = kSignature.size();
    // The search starts after the signature's own newline, so it finds the end of the header line.
    // The pixel data is binary and may contain newlines too, but only the first one counts.
    const size_t headerEnd = bytes.find('\n', headerStart);
    if (headerEnd == std::string_view::npos || headerEnd - headerStart > kMaxHeader)
        throw ResourceError(source, fmt::format("byte {}: the texture header line is missing or longer than {} bytes",
                                                headerStart, kMaxHeader));
    json header;
    try {
        header = ParseJsonAsset(bytes.substr(headerStart, headerEnd - headerStart), source);
    } catch (const ResourceError& e) {
        // Rethrown from detail() and not what(), which would put the source into the message
        // twice.
        throw ResourceError(source, "texture header, " + e.detail());
    }
    if (!header.is_object())
        throw ResourceError(source, fmt::format("texture header: expected a JSON object, found {}", JsonTypeName(header)));
    auto intField = [&](const char* key) {
        auto it = header.find(key);
        // The order of the tests matters: the iterator is checked before it is used, and the type
        // before get. An unsigned value too large for long long turns negative and is refused as
        // well.
        if (it == header.end() || !it->is_number_integer() || it->get<long long>() < 0 || it->get<long long>() > kMaxSize)
            throw ResourceError(source, fmt::format("texture header at /{}: expected an integer 0..{}, found {}", key,
                                                    kMaxSize, it == header.end() ? "nothing" : JsonTypeName(*it)));
        return static_cast<int>(it->get<long long>());
    };
    const int width = intField("width");
    const int height = intField("height");
    auto format = header.find("format");
    if (format == header.end() || *format != "RGBA32")
        throw ResourceError(source, fmt::format("texture header at /format: expected \"RGBA32\", found {}",
                                                format == header.end() ? "nothing" : format->dump()));
    const size_t pixelStart = headerEnd + 1;
    const size_t expected = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
    // Cannot wrap below zero: the newline was found inside bytes, so pixelStart is at most
    // bytes.size().
    const size_t found = bytes.size() - pixelStart;
    // The match must be exact, so trailing bytes are refused just like missing ones. A 2 x 2
    // texture needs 16.
    if (found != expected)
        throw ResourceError(source, fmt::format("byte {}: a {} x {} RGBA32 texture needs {} pixel bytes, found {}",
                                                pixelStart, width, height, expected, found));
    std::vector<std::uint8_t> pixels(expected);
    // With no pixels, the vector's data pointer may be null, which memcpy must not be given even
    // for a length of 0.
    if (expected > 0) std::memcpy(pixels.data(), bytes.data() + pixelStart, expected);
    return std::make_shared<Texture2D>(width, height, std::move(pixels), std::move(name));
}

// ---- AudioClip ----

AudioClip::AudioClip(std::string name, int channels, int frequency, std::vector<float> samples)
    : Object(std::move(name)), channels_(channels), frequency_(frequency), data_(std::move(samples)) {
    // Must come before the remainder and division below, which would otherwise divide by zero.
    if (channels <= 0) throw std::invalid_argument("an audio clip needs at least one channel");
    if (frequency <= 0) throw std::invalid_argument("an audio clip needs a frequency above 0");
    if (data_.size() % static_cast<size_t>(channels) != 0)
        throw std::invalid_argument("audio samples must be whole frames (a multiple of the channel count)");
    // Bounds the number of frames, not of floats, so that the length in frames fits an int.
    if (data_.size() / static_cast<size_t>(channels) > static_cast<size_t>(std::numeric_limits<int>::max()))
        throw std::invalid_argument("audio clip too long");
}

std::shared_ptr<AudioClip> AudioClip::Create(std::string name, int lengthSamples, int channels, int frequency,
                                             bool stream) {
    if (lengthSamples < 0) throw std::invalid_argument("an audio clip cannot have a negative length");
    if (channels <= 0) throw std::invalid_argument("an audio clip needs at least one channel");
    // Multiplied in 64 bits, because the product of two ints can overflow, and tested before the
    // buffer is allocated. The frequency is left to the constructor's own check.
    if (static_cast<std::int64_t>(lengthSamples) * channels > kMaxCreatedSamples) {
        throw std::invalid_argument("an audio clip of " + std::to_string(lengthSamples) + " frames of " +
                                    std::to_string(channels) + " channels is longer than the engine's limit of " +
                                    std::to_string(kMaxCreatedSamples) + " samples");
    }
    auto clip = std::make_shared<AudioClip>(
        std::move(name), channels, frequency,
        std::vector<float>(static_cast<size_t>(lengthSamples) * static_cast<size_t>(channels), 0.0f));
    clip->stream_ = stream;
    return clip;
}

bool AudioClip::GetData(std::span<float> data, int offsetSamples) const {
    // The empty test also guards the remainder by total below, and it makes a destroyed or
    // zero-length clip report false.
    if (IsDestroyed() || data_.empty() || offsetSamples < 0) return false;
    const size_t total = data_.size();
    // The offset is in frames and is turned into an index of interleaved floats, wrapping if it
    // lies past the end.
    size_t at = (static_cast<size_t>(offsetSamples) * static_cast<size_t>(channels_)) % total;
    for (size_t i = 0; i < data.size();) {
        // Copies up to the end of the clip, then restarts at 0 as often as needed. With 5 mono
        // samples, offset 3 and a request for 4, the runs are samples 3 and 4, then 0 and 1.
        const size_t run = std::min(data.size() - i, total - at);
        std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(at), run, data.begin() + static_cast<std::ptrdiff_t>(i));
        i += run;
        at = 0;
    }
    return true;
}

// Mirrors GetData: input that runs past the end wraps and overwrites the start, and input longer
// than the clip overwrites its own earlier samples.
bool AudioClip::SetData(std::span<const float> data, int offsetSamples) {
    if (IsDestroyed() || data_.empty() || offsetSamples < 0) return false;
    const size_t total = data_.size();
    size_t at = (static_cast<size_t>(offsetSamples) * static_cast<size_t>(channels_)) % total;
    for (size_t i = 0; i < data.size();) {
        const size_t run = std::min(data.size() - i, total - at);
        std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(i), run, data_.begin() + static_cast<std::ptrdiff_t>(at));
        i += run;
        at = 0;
    }
    return true;
}

// Swapping with an empty vector frees the buffer at once, even if others still hold the clip
// object. GetData and SetData return false from then on.
void AudioClip::OnAssetDestroyed() { std::vector<float>().swap(data_); }

std::shared_ptr<AudioClip> AudioClip::DecodeWav(std::string_view b, std::string name, const std::string& source) {
    // Returns the error instead of throwing it, so that each call site has a visible throw.
    auto fail = [&](size_t at, const std::string& what) -> ResourceError {
        return ResourceError(source, fmt::format("byte {}: {}", at, what));
    };
    // The size field in bytes 4 to 7 is not compared with the input; chunks are bounded by the
    // actual length instead.
    if (b.size() < 12 || b.substr(0, 4) != "RIFF" || b.substr(8, 4) != "WAVE")
        throw fail(0, "not a WAVE file (it must start with \"RIFF\", a size and \"WAVE\")");

    bool haveFormat = false;
    std::uint16_t format = 0, channels = 0, blockAlign = 0, bits = 0;
    std::uint32_t rate = 0;
    size_t fmtAt = 20;
    size_t dataAt = 0, dataSize = 0;
    bool haveData = false;
    size_t pos = 12;
    // Walks the chunks, each an id of 4 bytes, a size of 4 bytes and a body. Unknown ids are
    // skipped, and fewer than 8 leftover bytes end the walk.
    while (pos + 8 <= b.size()) {
        std::string_view id = b.substr(pos, 4);
        const size_t size = ReadU32(b, pos + 4);
        const size_t body = pos + 8;
        // Written as a subtraction so that a large size cannot overflow a sum; body is at most
        // b.size() because of the loop condition. Once this passes, the reads below need only
        // check the chunk's own size.
        if (size > b.size() - body)
            throw fail(pos, fmt::format("chunk \"{}\" of {} bytes runs past the end of the file ({} bytes)",
                                        fmt::format("{}", id), size, b.size()));
        if (id == "fmt ") {
            if (haveFormat) throw fail(pos, "second \"fmt \" chunk");
            if (size < 16) throw fail(pos, fmt::format("\"fmt \" chunk of {} bytes, at least 16 needed", size));
            fmtAt = body;
            format = ReadU16(b, body);
            channels = ReadU16(b, body + 2);
            rate = ReadU32(b, body + 4);
            blockAlign = ReadU16(b, body + 12);
            bits = ReadU16(b, body + 14);
            if (format == 0xFFFE) {  // extensible: the real format is the start of the sub-format id
                if (size < 40) throw fail(pos, "extensible \"fmt \" chunk shorter than 40 bytes");
                format = ReadU16(b, body + 24);
            }
            haveFormat = true;
        } else if (id == "data") {
            if (haveData) throw fail(pos, "second \"data\" chunk");
            dataAt = body;
            dataSize = size;
            haveData = true;
        }
        pos = body + size + (size & 1);  // chunks are padded to even sizes
    }
    if (!haveFormat) throw fail(12, "no \"fmt \" chunk");
    if (!haveData) throw fail(12, "no \"data\" chunk");
    // Judged after the walk, so the \"data\" chunk may come before the \"fmt \" chunk.
    const bool intPcm = format == 1 && (bits == 8 || bits == 16 || bits == 24 || bits == 32);
    const bool floatPcm = format == 3 && bits == 32;
    if (!intPcm && !floatPcm)
        throw fail(fmtAt, fmt::format("unsupported sample format {} with {} bits (integer PCM of 8, 16, 24 or 32 bits, "
                                   "or 32-bit float, is read)",
                                   format, bits));
    if (channels == 0) throw fail(fmtAt + 2, "0 channels");
    // The upper bound is there because AudioClip takes its frequency as an int.
    if (rate == 0 || rate > static_cast<std::uint32_t>(std::numeric_limits<int>::max()))
        throw fail(fmtAt + 4, fmt::format("sample rate {} out of range", rate));
    // With channels and the sample width known to be above zero, equality here also means that
    // blockAlign is not zero, which the remainder below needs. Example: 2 channels of 16 bits need
    // 4.
    if (blockAlign != channels * (bits / 8))
        throw fail(fmtAt + 12, fmt::format("block size {} does not match {} channels of {} bits", blockAlign, channels, bits));
    if (dataSize % blockAlign != 0)
        throw fail(dataAt - 8, fmt::format("\"data\" chunk of {} bytes is not a whole number of {}-byte frames", dataSize,
                                           blockAlign));
    const size_t bytesPerSample = bits / 8;
    const size_t count = dataSize / bytesPerSample;
    if (count / channels > static_cast<size_t>(std::numeric_limits<int>::max())) throw fail(dataAt - 8, "too many samples");
    std::vector<float> samples(count);
    const char* p = b.data() + dataAt;
    for (size_t i = 0; i < count; ++i, p += bytesPerSample) {
        const auto* u = reinterpret_cast<const unsigned char*>(p);
        float v;
        if (floatPcm) {
            // The bits are assembled in file order and then copied into the float, which avoids an
            // unaligned or type-punned read. Float samples are kept as they are, even outside
            // -1..1.
            std::uint32_t raw = ReadU32(std::string_view(p, 4), 0);
            std::memcpy(&v, &raw, 4);
        } else if (bits == 8) {
            // 8-bit samples are unsigned with silence at 128: 0 gives -1.0, 128 gives 0 and 255
            // gives about 0.992. The wider integer formats below are signed.
            v = (static_cast<int>(u[0]) - 128) / 128.0f;
        } else if (bits == 16) {
            v = static_cast<std::int16_t>(u[0] | u[1] << 8) / 32768.0f;
        } else if (bits == 24) {
            // The three bytes go into the top of a 32-bit word, and the signed shift back down by
            // 8 then spreads the sign. FF FF FF becomes 0xFFFFFF00, which is -256, and shifts to
            // -1.
            std::int32_t s = static_cast<std::int32_t>(static_cast<std::uint32_t>(u[0]) << 8 |
                                                       static_cast<std::uint32_t>(u[1]) << 16 |
                                                       static_cast<std::uint32_t>(u[2]) << 24) >> 8;
            v = static_cast<float>(s) / 8388608.0f;
        } else {
            v = static_cast<float>(static_cast<std::int32_t>(ReadU32(std::string_view(p, 4), 0))) / 2147483648.0f;
        }
        samples[i] = v;
    }
    return std::make_shared<AudioClip>(std::move(name), channels, static_cast<int>(rate), std::move(samples));
}

}  // namespace engine

#pragma once
// Asset types shared by the built-in resources (engine/Resources.h) and the asset bundles:
// text assets, data objects, textures, audio clips and animation clips (engine/AnimationClip.h),
// each decoded from the bytes of its file (docs/formats.md describes the file formats). Object
// templates are in engine/Template.h.
//
// A malformed file is refused with a ResourceError that names the file and the position of the
// fault; decoding never reads past the bytes it is given.

#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/Math.h"
#include "engine/Object.h"
#include "engine/Texture.h"
#include "engine/TextureFormat.h"

namespace engine {

// The asset types, for loads by type.
enum class ResourceType { Any, Template, DataObject, Texture, Audio, Text, Animation, Material, Shader };
const char* ToString(ResourceType type);

// A resource file that cannot be read as its type. what() is "<source>: <detail>", where the
// detail starts with the position of the fault (a line and column, a byte offset, or a JSON
// pointer to the offending value) when there is one.
class ResourceError : public std::runtime_error {
public:
    ResourceError(std::string source, std::string detail);
    const std::string& source() const { return source_; }
    const std::string& detail() const { return detail_; }

private:
    std::string source_;
    std::string detail_;
};

// Parses JSON text; a syntax error becomes a ResourceError with its line and column.
nlohmann::json ParseJsonAsset(std::string_view text, const std::string& source);

// Describes a JSON value for error messages: "string", "number", "object" ...
std::string JsonTypeName(const nlohmann::json& value);

// The name an asset gets from its file: the last path segment without any extension
// ("UI/Prefab/Loading.prefab.json" gives "Loading").
std::string AssetNameFromPath(std::string_view path);

// Text or raw bytes, as stored.
class TextAsset : public Object {
public:
    TextAsset(std::string name, std::string bytes);
    std::string TypeName() const override { return "TextAsset"; }

    // The stored bytes, unchanged.
    const std::string& bytes() const { return bytes_; }
    // The bytes as UTF-8 text, without a leading byte-order mark.
    std::string_view text() const;

private:
    std::string bytes_;
};

// A data object: named fields stored as a JSON object. The file is that object; its optional
// member "$type" names the data type (the other members are the fields).
//
// Typed data objects derive from DataObject, override TypeName() with the data type's name and
// Deserialize() to read their fields (ReadField gives clear errors); DataObject::As<T> makes one
// from a loaded data object.
class DataObject : public Object {
public:
    DataObject() = default;
    DataObject(std::string name, nlohmann::json fields, std::string dataType = {}, std::string source = {});

    // Decodes a data object file. Throws ResourceError.
    static std::shared_ptr<DataObject> Parse(std::string_view text, std::string name, const std::string& source);

    // The declared data type, or "DataObject" when the file declares none.
    std::string TypeName() const override;
    // "$type" of the file ("" when absent).
    const std::string& dataType() const { return dataType_; }
    // The fields: always a JSON object.
    const nlohmann::json& fields() const { return fields_; }
    // The file it came from, for error messages.
    const std::string& source() const { return source_; }

    // Typed data objects read their fields here. Throw ResourceError (ReadField does) on a
    // field of the wrong type. The base reads nothing.
    virtual void Deserialize(const nlohmann::json& fields);

    // Sets `out` from the field when it is present (absent fields keep their value, as
    // serialised data does when a field was added later); a field of another type throws a
    // ResourceError naming the file and the field. Supported: bool, int, std::int64_t, float,
    // double, std::string, std::vector of those, nlohmann::json.
    template <class T>
    void ReadField(std::string_view field, T& out) const;

    // `data` as the typed data object T: `data` itself when it already is one; otherwise a new
    // T with its name, fields and source, deserialised. Nothing when `data` is nothing or
    // declares another data type than T's TypeName(). Throws what T::Deserialize throws.
    template <class T>
    static std::shared_ptr<T> As(const std::shared_ptr<DataObject>& data);

private:
    void CopyFrom(const DataObject& other);

    nlohmann::json fields_ = nlohmann::json::object();
    std::string dataType_;
    std::string source_;
};

// How a texture is sampled; kept as data (there is no renderer).
enum class FilterMode { Point = 0, Bilinear = 1, Trilinear = 2 };

// A 2-D texture of 32-bit RGBA pixels, rows from top to bottom.
//
// Textures made in code (the constructor with a format) start transparent, those in RGB24
// opaque black: an RGB24 texture has no alpha, every pixel written to it reads back with alpha
// 1. SetPixel changes the readable copy and Apply uploads it (counted in uploadCount, the
// pixels the GPU would see in uploadedPixels). Apply with makeNoLongerReadable drops the
// readable copy: SetPixel, GetPixel, SetPixels and GetPixels then throw std::logic_error. A
// 0 x 0 texture is allowed and has no pixel to set.
class Texture2D : public Texture {
public:
    static constexpr int kMaxSize = 16384;

    // A texture made in code. Throws std::invalid_argument on a negative or too large size.
    Texture2D(int width, int height, TextureFormat format, bool mipChain, std::string name = {});
    TextureFormat format() const { return format_; }
    bool mipChain() const { return mipChain_; }
    // 1 without a mip chain, else down to 1 x 1.
    int mipmapCount() const;
    bool isReadable() const { return readable_; }
    // (x, y) from the bottom-left pixel; outside the texture nothing happens (GetPixel gives clear).
    void SetPixel(int x, int y, Color color);
    Color GetPixel(int x, int y) const;
    // Every pixel, row by row from the bottom-left one (width * height colours).
    std::vector<Color> GetPixels() const;
    // Replaces every pixel from a list in GetPixels' order; a list of another length throws
    // std::invalid_argument and changes nothing.
    void SetPixels(const std::vector<Color>& colors);
    void Apply(bool updateMipmaps = true, bool makeNoLongerReadable = false);
    int uploadCount() const { return uploads_; }
    bool lastUploadUpdatedMipmaps() const { return lastUploadMips_; }
    const std::vector<std::uint8_t>& uploadedPixels() const { return uploaded_; }

    // Sampling settings, kept as set: anisotropic level (clamped to 0..16), filter mode.
    int anisoLevel() const { return anisoLevel_; }
    void set_anisoLevel(int level);
    FilterMode filterMode() const { return filterMode_; }
    void set_filterMode(FilterMode mode) { filterMode_ = mode; }

    // Replaces size and pixels with those of an encoded PNG or JPEG image (engine/ImageDecoding.h);
    // format, mip chain and sampling settings stay. False, with the texture unchanged and the
    // reason in `error` when given, for bytes that are not such an image, are malformed or
    // larger than the image budget (ImageBudget in ImageDecoding.h, at most kMaxSize a side).
    bool LoadImage(std::string_view bytes, std::string* error = nullptr);

    // `pixels` is empty (a transparent texture) or width * height * 4 bytes. Throws
    // std::invalid_argument on a negative or too large size or a wrong pixel count.
    Texture2D(int width, int height, std::vector<std::uint8_t> pixels = {}, std::string name = {});
    std::string TypeName() const override { return "Texture2D"; }

    // Decodes the texture file format. Throws ResourceError.
    static std::shared_ptr<Texture2D> Decode(std::string_view bytes, std::string name, const std::string& source);

    int width() const override { return width_; }
    int height() const override { return height_; }
    const std::vector<std::uint8_t>& pixels() const { return pixels_; }

    // The texture as a baseline JPEG file (alpha is dropped). `quality` runs from 1 to 100 and
    // is clamped to that range. A texture without pixels (0 wide or high) cannot be encoded:
    // std::invalid_argument.
    std::vector<std::uint8_t> EncodeToJPG(int quality = 75) const;
    // The texture as an 8-bit RGBA PNG file. A texture without pixels: std::invalid_argument.
    std::vector<std::uint8_t> EncodeToPNG() const;

protected:
    const std::uint8_t* sampledPixels() const override;

private:
    void CheckReadable() const;
    int width_;
    int height_;
    std::vector<std::uint8_t> pixels_;
    TextureFormat format_ = TextureFormat::RGBA32;
    bool mipChain_ = false;
    bool readable_ = true;
    int uploads_ = 0;
    bool lastUploadMips_ = false;
    std::vector<std::uint8_t> uploaded_;
    int anisoLevel_ = 1;
    FilterMode filterMode_ = FilterMode::Bilinear;
};

// Sound as float samples in -1..1, channels interleaved.
class AudioClip : public Object {
public:
    // `samples` holds whole frames (a multiple of `channels`). Throws std::invalid_argument on
    // channels or frequency not above 0, or a partial frame.
    AudioClip(std::string name, int channels, int frequency, std::vector<float> samples);
    std::string TypeName() const override { return "AudioClip"; }

    // Decodes a RIFF/WAVE file of integer PCM (8, 16, 24 or 32 bits) or 32-bit float samples.
    // Throws ResourceError.
    static std::shared_ptr<AudioClip> DecodeWav(std::string_view bytes, std::string name, const std::string& source);

    int channels() const { return channels_; }
    int frequency() const { return frequency_; }
    // Samples per channel.
    int samples() const { return static_cast<int>(data_.size() / static_cast<size_t>(channels_)); }
    // Seconds.
    float length() const { return static_cast<float>(samples()) / static_cast<float>(frequency_); }
    const std::vector<float>& data() const { return data_; }
    // Whether the clip would be streamed from its source (recorded only; every clip here is in
    // memory).
    bool stream() const { return stream_; }

    // The most samples (frames x channels) a clip made by Create may hold: ten minutes of
    // 48 kHz stereo (230 MB of samples). A length worked out from outside input (a script's
    // seconds, a capture limit) above it is refused instead of taking the memory.
    static constexpr std::int64_t kMaxCreatedSamples = 48000LL * 600 * 2;

    // A silent clip of lengthSamples frames. Throws std::invalid_argument on a length below 0,
    // channels or frequency not above 0, or more than kMaxCreatedSamples samples in all.
    static std::shared_ptr<AudioClip> Create(std::string name, int lengthSamples, int channels, int frequency,
                                             bool stream);
    // Reads data.size() values (interleaved frames) from frame offsetSamples on, wrapping
    // around the clip's end. False, and nothing read, for a destroyed or empty clip or a
    // negative offset.
    bool GetData(std::span<float> data, int offsetSamples) const;
    // Writes the values from frame offsetSamples on, wrapping around the clip's end; with more
    // values than the clip holds the later ones overwrite the earlier. False, and nothing
    // written, for a destroyed or empty clip or a negative offset.
    bool SetData(std::span<const float> data, int offsetSamples);
    // engine::DestroyImmediate(clip) (or Destroy, at the end of the frame) marks the clip
    // destroyed and frees its samples: it then has 0 samples and GetData/SetData fail.

protected:
    void OnAssetDestroyed() override;

private:
    int channels_;
    int frequency_;
    std::vector<float> data_;
    bool stream_ = false;
};

// ---- templates of DataObject ----

namespace detail {

[[noreturn]] void ThrowJsonTypeError(const std::string& source, const std::string& pointer, std::string_view expected,
                                     const nlohmann::json& found);

// Reads a JSON value as T (bool, int, std::int64_t, float, double, std::string, std::vector of
// those, nlohmann::json); another type throws ResourceError(source, "at <pointer>: ...").
template <class T>
void ReadJsonValue(const nlohmann::json& v, T& out, const std::string& source, const std::string& pointer) {
    if constexpr (std::is_same_v<T, nlohmann::json>) {
        out = v;
    } else if constexpr (std::is_same_v<T, bool>) {
        if (!v.is_boolean()) ThrowJsonTypeError(source, pointer, "a boolean", v);
        out = v.get<bool>();
    } else if constexpr (std::is_same_v<T, int> || std::is_same_v<T, std::int64_t>) {
        constexpr const char* kExpected = std::is_same_v<T, int> ? "a 32-bit integer" : "a 64-bit integer";
        if (!v.is_number_integer()) ThrowJsonTypeError(source, pointer, kExpected, v);
        if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
            ThrowJsonTypeError(source, pointer, kExpected, v);
        auto n = v.get<std::int64_t>();
        if (n < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
            n > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
            ThrowJsonTypeError(source, pointer, kExpected, v);
        out = static_cast<T>(n);
    } else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
        if (!v.is_number()) ThrowJsonTypeError(source, pointer, "a number", v);
        out = static_cast<T>(v.get<double>());
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (!v.is_string()) ThrowJsonTypeError(source, pointer, "a string", v);
        out = v.get<std::string>();
    } else {
        static_assert(std::is_same_v<T, std::vector<typename T::value_type>>, "unsupported field type");
        if (!v.is_array()) ThrowJsonTypeError(source, pointer, "an array", v);
        T result;
        size_t i = 0;
        for (const auto& item : v) {
            typename T::value_type e{};
            ReadJsonValue(item, e, source, pointer + "/" + std::to_string(i++));
            result.push_back(std::move(e));
        }
        out = std::move(result);
    }
}

}  // namespace detail

template <class T>
void DataObject::ReadField(std::string_view field, T& out) const {
    auto it = fields_.find(std::string(field));
    if (it == fields_.end()) return;
    detail::ReadJsonValue(*it, out, source_.empty() ? name() : source_, "/" + std::string(field));
}

template <class T>
std::shared_ptr<T> DataObject::As(const std::shared_ptr<DataObject>& data) {
    static_assert(std::is_base_of_v<DataObject, T>, "As<T> needs a data object type");
    if (!data) return nullptr;
    if (auto same = std::dynamic_pointer_cast<T>(data)) return same;
    auto typed = std::make_shared<T>();
    if (!data->dataType().empty() && data->dataType() != typed->TypeName()) return nullptr;
    typed->CopyFrom(*data);
    typed->Deserialize(typed->fields());
    return typed;
}

}  // namespace engine

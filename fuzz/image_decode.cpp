// Fuzzes the image decoder (downloaded textures, picked images) with both formats: any bytes
// either decode to a whole image within the limits or are refused with a reason. It runs at the
// limits the app ships with (the default image budget), so what it finds is what a download can
// do. A decoded image also goes through the PNG encoder (saved and shared pictures) and must
// decode back to the same pixels.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/Assets.h"
#include "engine/ImageDecoding.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const engine::ImageLimits limits = engine::ImageBudget();
    engine::DecodedImage image;
    std::string error;
    if (engine::DecodeImage(bytes, image, error)) {
        if (image.width <= 0 || image.height <= 0 || image.width > limits.maxSide || image.height > limits.maxSide)
            __builtin_trap();
        if (image.rgba.size() != static_cast<std::size_t>(image.width) * image.height * 4) __builtin_trap();
        if (image.format != engine::DetectImageFormat(bytes)) __builtin_trap();
        const engine::Texture2D texture(image.width, image.height, image.rgba);
        const std::vector<std::uint8_t> png = texture.EncodeToPNG();
        engine::DecodedImage back;
        const std::string_view encoded(reinterpret_cast<const char*>(png.data()), png.size());
        if (!engine::DecodeImage(encoded, back, error)) __builtin_trap();
        if (back.width != image.width || back.height != image.height || back.rgba != image.rgba) __builtin_trap();
    } else {
        if (error.empty() || !image.rgba.empty() || image.width != 0) __builtin_trap();
    }
    return 0;
}

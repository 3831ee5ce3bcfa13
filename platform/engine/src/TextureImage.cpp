// Textures loaded from encoded image files, and their sampling settings.

#include <algorithm>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "engine/Assets.h"
#include "engine/ImageDecoding.h"

namespace engine {

void Texture2D::set_anisoLevel(int level) { anisoLevel_ = std::clamp(level, 0, 16); }

bool Texture2D::LoadImage(std::string_view bytes, std::string* error) {
    DecodedImage image;
    std::string why;
    ImageLimits limits = ImageBudget();
    limits.maxSide = std::min(limits.maxSide, kMaxSize);
    if (!DecodeImage(bytes, image, why, limits)) {
        if (error) *error = std::move(why);
        return false;
    }
    width_ = image.width;
    height_ = image.height;
    pixels_ = std::move(image.rgba);
    // Loading an image puts it on the GPU as it is.
    if (uploads_ > 0) uploaded_ = pixels_;
    if (error) error->clear();
    return true;
}

}  // namespace engine

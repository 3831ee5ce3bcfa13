#pragma once
// Pixel formats of textures: those a texture made in code is created in (every one keeps 32-bit
// RGBA pixels here) and those a device may sample (SystemInfo::SupportsTextureFormat).

namespace engine {

enum class TextureFormat { Alpha8 = 1, RGB24 = 3, RGBA32 = 4, ARGB32 = 5, ETC2_RGBA8, ASTC_4x4, ASTC_6x6 };

}  // namespace engine

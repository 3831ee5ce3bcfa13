// JPEG encoding of textures, through libjpeg.

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include <jpeglib.h>

#include "engine/Assets.h"

namespace engine {
namespace {

// libjpeg reports a fatal error by calling error_exit, which must not return: it jumps back
// to the encoder's set-up point with the library's message.
struct JpegErrors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

extern "C" void JpegErrorExit(j_common_ptr info) {
    auto* errors = reinterpret_cast<JpegErrors*>(info->err);
    (*info->err->format_message)(info, errors->message);
    std::longjmp(errors->jump, 1);
}

// Warnings are not printed: a texture either encodes or fails with a message.
extern "C" void JpegQuiet(j_common_ptr) {}

// Compresses RGBA rows (alpha ignored) into a buffer that libjpeg allocates (*out, released
// with free by the caller also on failure). Only plain data lives in this frame, so the jump
// back from an error skips no destructor.
bool Compress(const std::uint8_t* pixels, int width, int height, int quality, unsigned char** out,
              unsigned long* outSize, char* message) {
    jpeg_compress_struct info;
    JpegErrors errors;
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = JpegErrorExit;
    errors.manager.output_message = JpegQuiet;
    errors.message[0] = '\0';
    if (setjmp(errors.jump)) {
        std::snprintf(message, JMSG_LENGTH_MAX, "%s", errors.message);
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, out, outSize);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = 4;
    info.in_color_space = JCS_EXT_RGBX;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    const std::size_t stride = static_cast<std::size_t>(width) * 4;
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(pixels + stride * info.next_scanline);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

}  // namespace

std::vector<std::uint8_t> Texture2D::EncodeToJPG(int quality) const {
    if (width_ <= 0 || height_ <= 0) {
        throw std::invalid_argument("Texture2D.EncodeToJPG: the texture \"" + name() + "\" has no pixels (" +
                                    std::to_string(width_) + " x " + std::to_string(height_) + ")");
    }
    quality = std::clamp(quality, 1, 100);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    char message[JMSG_LENGTH_MAX] = {};
    bool ok = Compress(pixels_.data(), width_, height_, quality, &buffer, &size, message);
    std::vector<std::uint8_t> bytes;
    if (ok && buffer != nullptr) bytes.assign(buffer, buffer + size);
    std::free(buffer);
    if (!ok) throw std::runtime_error("Texture2D.EncodeToJPG: " + std::string(message));
    return bytes;
}

}  // namespace engine

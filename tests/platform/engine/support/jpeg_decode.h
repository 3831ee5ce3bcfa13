#pragma once
// Decodes JPEG bytes with libjpeg for tests that check encoded textures.

#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace testjpeg {

struct Decoded {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;  // 3 bytes a pixel, rows from the top
    std::string error;              // empty when the bytes decoded
    int at(int x, int y, int channel) const { return rgb[(static_cast<std::size_t>(y) * width + x) * 3 + channel]; }
};

namespace detail {

struct Errors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

inline void ErrorExit(j_common_ptr info) { std::longjmp(reinterpret_cast<Errors*>(info->err)->jump, 1); }
inline void Quiet(j_common_ptr) {}

// Only plain data in the frame that the error jump returns to; *rgb is malloc'd (free it also
// after a failure).
inline bool DecodeInto(const std::uint8_t* bytes, std::size_t size, int* width, int* height, std::uint8_t** rgb) {
    jpeg_decompress_struct info;
    Errors errors;
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = ErrorExit;
    errors.manager.output_message = Quiet;
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, bytes, static_cast<unsigned long>(size));
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    *width = static_cast<int>(info.output_width);
    *height = static_cast<int>(info.output_height);
    const std::size_t stride = static_cast<std::size_t>(info.output_width) * 3;
    *rgb = static_cast<std::uint8_t*>(std::malloc(stride * info.output_height + 1));
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = *rgb + stride * info.output_scanline;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

}  // namespace detail

inline Decoded Decode(const std::vector<std::uint8_t>& jpeg) {
    Decoded d;
    std::uint8_t* rgb = nullptr;
    if (jpeg.empty() || !detail::DecodeInto(jpeg.data(), jpeg.size(), &d.width, &d.height, &rgb)) {
        d.error = "not a decodable JPEG";
    } else {
        d.rgb.assign(rgb, rgb + static_cast<std::size_t>(d.width) * static_cast<std::size_t>(d.height) * 3);
    }
    std::free(rgb);
    return d;
}

}  // namespace testjpeg

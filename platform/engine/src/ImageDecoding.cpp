// PNG (libpng) and JPEG (libjpeg-turbo) decoding into RGBA pixels.
//
// Both libraries report a fatal error by jumping back to a set-up point. Every function that
// arms such a point keeps only plain data in its own frame, so the jump skips no destructor;
// the pixel buffer belongs to the caller and grows row by row as the rows are decoded.

#include "engine/ImageDecoding.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include <jpeglib.h>
#include <jerror.h>
#include <png.h>

namespace engine {
namespace {

constexpr std::size_t kMessageSize = 200;

std::mutex& BudgetMutex() {
    static std::mutex m;
    return m;
}

ImageLimits& Budget() {
    static ImageLimits limits;
    return limits;
}

// Room for `rows` more rows of `stride` bytes: the buffer grows with the rows decoded, never to
// the size the header claims before the rows are there.
void GrowForRow(std::vector<std::uint8_t>& pixels, std::size_t row, std::size_t stride) {
    pixels.resize((row + 1) * stride);
}

bool SizeAllowed(std::uint64_t width, std::uint64_t height, const ImageLimits& limits, std::string& error,
                 const char* format) {
    if (width == 0 || height == 0) {
        error = std::string(format) + ": the image has no pixels";
        return false;
    }
    if (width > static_cast<std::uint64_t>(limits.maxSide) || height > static_cast<std::uint64_t>(limits.maxSide) ||
        width * height > limits.maxPixels) {
        error = std::string(format) + ": the image of " + std::to_string(width) + " x " + std::to_string(height) +
                " pixels is larger than the texture limit of " + std::to_string(limits.maxSide) + " x " +
                std::to_string(limits.maxSide);
        return false;
    }
    return true;
}

// ---- PNG ----

struct PngInput {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t offset;
};

struct PngContext {
    std::jmp_buf jump;
    char message[kMessageSize];
};

extern "C" void PngRead(png_structp png, png_bytep out, png_size_t length) {
    auto* input = static_cast<PngInput*>(png_get_io_ptr(png));
    if (length > input->size - input->offset) png_error(png, "the file ends early");
    std::memcpy(out, input->data + input->offset, length);
    input->offset += length;
}

extern "C" void PngError(png_structp png, png_const_charp message) {
    auto* context = static_cast<PngContext*>(png_get_error_ptr(png));
    std::snprintf(context->message, kMessageSize, "%s", message ? message : "malformed file");
    std::longjmp(context->jump, 1);
}

extern "C" void PngWarning(png_structp, png_const_charp) {}

enum class PngStep { Done, Failed, TooLarge };

// Reads the header and, for a size within the limits, sets the transforms that give 8-bit RGBA
// rows (which allocates the row buffers).
PngStep PngHeader(png_structp png, png_infop info, PngContext& context, const ImageLimits& limits, png_uint_32& width,
                  png_uint_32& height, int& passes, std::uint64_t& rawBytes) {
    if (setjmp(context.jump)) return PngStep::Failed;
    png_read_info(png, info);
    width = png_get_image_width(png, info);
    height = png_get_image_height(png, info);
    if (width > static_cast<std::uint64_t>(limits.maxSide) || height > static_cast<std::uint64_t>(limits.maxSide) ||
        static_cast<std::uint64_t>(width) * height > limits.maxPixels) {
        return PngStep::TooLarge;
    }
    const int colorType = png_get_color_type(png, info);
    const int bitDepth = png_get_bit_depth(png, info);
    // The filtered data the file must inflate to: a filter byte and the packed samples a row.
    rawBytes = static_cast<std::uint64_t>(height) *
               (1 + (static_cast<std::uint64_t>(width) * png_get_channels(png, info) * static_cast<unsigned>(bitDepth) + 7) / 8);
    if (bitDepth == 16) png_set_strip_16(png);
    if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    if (!(colorType & PNG_COLOR_MASK_ALPHA) && !png_get_valid(png, info, PNG_INFO_tRNS)) {
        png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    }
    passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != static_cast<png_size_t>(width) * 4) png_error(png, "unexpected row layout");
    return PngStep::Done;
}

// An image read one pass: each row decoded into a buffer grown for it.
bool PngRowByRow(png_structp png, PngContext& context, std::vector<std::uint8_t>& pixels, png_uint_32 width,
                 png_uint_32 height) {
    if (setjmp(context.jump)) return false;
    const std::size_t stride = static_cast<std::size_t>(width) * 4;
    for (png_uint_32 y = 0; y < height; ++y) {
        GrowForRow(pixels, y, stride);
        png_read_row(png, pixels.data() + y * stride, nullptr);
    }
    png_read_end(png, nullptr);
    return true;
}

// An interlaced image: every pass writes into every row, so the rows exist from the start.
bool PngWhole(png_structp png, PngContext& context, png_bytepp rows) {
    if (setjmp(context.jump)) return false;
    png_read_image(png, rows);
    png_read_end(png, nullptr);
    return true;
}

// The bytes of the image data chunks (IDAT) in a PNG file, walked by their lengths.
std::uint64_t PngImageDataBytes(std::string_view bytes) {
    std::uint64_t total = 0;
    std::size_t at = 8;
    while (at + 8 <= bytes.size()) {
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
        const std::uint64_t length = (std::uint64_t{p[0]} << 24) | (std::uint64_t{p[1]} << 16) | (std::uint64_t{p[2]} << 8) | p[3];
        if (std::memcmp(p + 4, "IDAT", 4) == 0) total += std::min<std::uint64_t>(length, bytes.size() - at - 8);
        if (length > bytes.size()) break;
        at += 12 + static_cast<std::size_t>(length);
    }
    return total;
}

// The most one byte of deflate data can inflate to (a run of 258 bytes per 2 bits, rounded up).
constexpr std::uint64_t kDeflateMaxRatio = 1032;

struct PngHandles {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~PngHandles() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

bool DecodePng(std::string_view bytes, DecodedImage& out, std::string& error, const ImageLimits& limits) {
    PngContext context{};
    PngInput input{reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), 0};
    PngHandles handles;
    handles.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &context, PngError, PngWarning);
    if (!handles.png) {
        error = "PNG: out of memory";
        return false;
    }
    handles.info = png_create_info_struct(handles.png);
    if (!handles.info) {
        error = "PNG: out of memory";
        return false;
    }
    png_set_read_fn(handles.png, &input, PngRead);
    // The size is checked against the limits right after the header; libpng's own limit is the
    // format's, and what an ancillary chunk (text, colour profile) may take is bounded.
    png_set_user_limits(handles.png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_set_chunk_malloc_max(handles.png, 8u << 20);
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int passes = 1;
    std::uint64_t rawBytes = 0;
    const PngStep step = PngHeader(handles.png, handles.info, context, limits, width, height, passes, rawBytes);
    if (step == PngStep::Failed) {
        error = std::string("PNG: ") + context.message;
        return false;
    }
    if (!SizeAllowed(width, height, limits, error, "PNG")) return false;
    std::vector<std::uint8_t> pixels;
    if (passes <= 1) {
        if (!PngRowByRow(handles.png, context, pixels, width, height)) {
            error = std::string("PNG: ") + context.message;
            return false;
        }
    } else {
        if (PngImageDataBytes(bytes) * kDeflateMaxRatio < rawBytes) {
            error = "PNG: not enough image data for " + std::to_string(width) + " x " + std::to_string(height) + " pixels";
            return false;
        }
        pixels.resize(static_cast<std::size_t>(width) * height * 4);
        std::vector<png_bytep> rows(height);
        for (png_uint_32 y = 0; y < height; ++y) rows[y] = pixels.data() + static_cast<std::size_t>(y) * width * 4;
        if (!PngWhole(handles.png, context, rows.data())) {
            error = std::string("PNG: ") + context.message;
            return false;
        }
    }
    out.width = static_cast<int>(width);
    out.height = static_cast<int>(height);
    out.format = ImageFormat::Png;
    out.rgba = std::move(pixels);
    return true;
}

// ---- JPEG ----

struct JpegContext {
    jpeg_error_mgr manager;
    jpeg_progress_mgr progress;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// A progressive file may hold any number of scans, each a pass over the whole image; a real
// image has a few dozen at most.
constexpr int kMaxScans = 1000;

extern "C" void JpegFail(j_common_ptr info) {
    auto* context = reinterpret_cast<JpegContext*>(info->err);
    (*info->err->format_message)(info, context->message);
    std::longjmp(context->jump, 1);
}

// A truncated file is a failure, not a picture padded with grey; other warnings pass.
extern "C" void JpegMessage(j_common_ptr info, int level) {
    if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF) JpegFail(info);
}

extern "C" void JpegProgress(j_common_ptr info) {
    if (info->is_decompressor) {
        auto* d = reinterpret_cast<j_decompress_ptr>(info);
        if (d->input_scan_number > kMaxScans) {
            auto* context = reinterpret_cast<JpegContext*>(info->err);
            std::snprintf(context->message, JMSG_LENGTH_MAX, "more than %d scans", kMaxScans);
            std::longjmp(context->jump, 1);
        }
    }
}

bool JpegHeader(jpeg_decompress_struct& info, JpegContext& context, const unsigned char* data, unsigned long size,
                bool& cmyk) {
    if (setjmp(context.jump)) return false;
    jpeg_mem_src(&info, data, size);
    jpeg_read_header(&info, TRUE);
    cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
    return true;
}

bool JpegRows(jpeg_decompress_struct& info, JpegContext& context, std::vector<std::uint8_t>& rgba, bool cmyk) {
    if (setjmp(context.jump)) return false;
    jpeg_start_decompress(&info);
    const std::size_t stride = static_cast<std::size_t>(info.output_width) * 4;
    if (info.output_components != 4) ERREXIT(&info, JERR_BAD_PRECISION);
    while (info.output_scanline < info.output_height) {
        GrowForRow(rgba, info.output_scanline, stride);
        JSAMPROW row = rgba.data() + stride * info.output_scanline;
        if (jpeg_read_scanlines(&info, &row, 1) != 1) ERREXIT(&info, JERR_INPUT_EMPTY);
    }
    jpeg_finish_decompress(&info);
    std::uint8_t* pixels = rgba.data();
    if (cmyk) {
        // Adobe's files store inverted CMYK; the usual product gives RGB.
        for (std::size_t i = 0; i < stride * info.output_height; i += 4) {
            const unsigned k = pixels[i + 3];
            pixels[i] = static_cast<std::uint8_t>(pixels[i] * k / 255);
            pixels[i + 1] = static_cast<std::uint8_t>(pixels[i + 1] * k / 255);
            pixels[i + 2] = static_cast<std::uint8_t>(pixels[i + 2] * k / 255);
            pixels[i + 3] = 0xFF;
        }
    }
    return true;
}

struct JpegHandle {
    jpeg_decompress_struct info{};
    bool created = false;
    ~JpegHandle() {
        if (created) jpeg_destroy_decompress(&info);
    }
};

bool DecodeJpeg(std::string_view bytes, DecodedImage& out, std::string& error, const ImageLimits& limits) {
    JpegContext context{};
    JpegHandle handle;
    handle.info.err = jpeg_std_error(&context.manager);
    context.manager.error_exit = JpegFail;
    context.manager.emit_message = JpegMessage;
    context.progress.progress_monitor = JpegProgress;
    jpeg_create_decompress(&handle.info);
    handle.created = true;
    handle.info.progress = &context.progress;
    bool cmyk = false;
    if (!JpegHeader(handle.info, context, reinterpret_cast<const unsigned char*>(bytes.data()),
                    static_cast<unsigned long>(bytes.size()), cmyk)) {
        error = std::string("JPEG: ") + context.message;
        return false;
    }
    if (!SizeAllowed(handle.info.image_width, handle.info.image_height, limits, error, "JPEG")) return false;
    // Every 8 x 8 block (of the coarsest sampling: an MCU) codes its DC value in at least one
    // bit in the first scan, and a progressive file is decoded whole before its first row.
    if (!handle.info.arith_code) {
        const std::uint64_t mcuW = 8ull * static_cast<std::uint64_t>(std::max(1, handle.info.max_h_samp_factor));
        const std::uint64_t mcuH = 8ull * static_cast<std::uint64_t>(std::max(1, handle.info.max_v_samp_factor));
        const std::uint64_t mcus = ((handle.info.image_width + mcuW - 1) / mcuW) * ((handle.info.image_height + mcuH - 1) / mcuH);
        if (static_cast<std::uint64_t>(handle.info.src->bytes_in_buffer) * 8 < mcus) {
            error = "JPEG: not enough image data for " + std::to_string(handle.info.image_width) + " x " +
                    std::to_string(handle.info.image_height) + " pixels";
            return false;
        }
    }
    // The codec's own memory (a progressive file's coefficients, 2 bytes a sample) stays within
    // what a picture at the limits needs.
    handle.info.mem->max_memory_to_use = static_cast<long>(std::min<std::uint64_t>(limits.maxPixels * 8 + (32u << 20), 1ull << 40));
    std::vector<std::uint8_t> pixels;
    if (!JpegRows(handle.info, context, pixels, cmyk)) {
        error = std::string("JPEG: ") + context.message;
        return false;
    }
    out.width = static_cast<int>(handle.info.image_width);
    out.height = static_cast<int>(handle.info.image_height);
    out.format = ImageFormat::Jpeg;
    out.rgba = std::move(pixels);
    return true;
}

// ---- the decoder table ----

struct Decoder {
    ImageFormat format;
    std::string_view signature;
    bool (*decode)(std::string_view, DecodedImage&, std::string&, const ImageLimits&);
};

constexpr Decoder kDecoders[] = {
    {ImageFormat::Png, std::string_view("\x89PNG\r\n\x1a\n", 8), DecodePng},
    {ImageFormat::Jpeg, std::string_view("\xFF\xD8\xFF", 3), DecodeJpeg},
};

}  // namespace

const char* ToString(ImageFormat format) {
    switch (format) {
        case ImageFormat::Png: return "PNG";
        case ImageFormat::Jpeg: return "JPEG";
        case ImageFormat::Unknown: break;
    }
    return "unknown";
}

ImageFormat DetectImageFormat(std::string_view bytes) {
    for (const Decoder& d : kDecoders) {
        if (bytes.substr(0, d.signature.size()) == d.signature) return d.format;
    }
    return ImageFormat::Unknown;
}

ImageLimits ImageBudget() {
    std::lock_guard<std::mutex> lock(BudgetMutex());
    return Budget();
}

void SetImageBudget(const ImageLimits& limits) {
    std::lock_guard<std::mutex> lock(BudgetMutex());
    Budget() = limits;
}

bool DecodeImage(std::string_view bytes, DecodedImage& out, std::string& error) {
    return DecodeImage(bytes, out, error, ImageBudget());
}

bool DecodeImage(std::string_view bytes, DecodedImage& out, std::string& error, const ImageLimits& limits) {
    out = DecodedImage{};
    error.clear();
    for (const Decoder& d : kDecoders) {
        if (bytes.substr(0, d.signature.size()) != d.signature) continue;
        if (d.decode(bytes, out, error, limits)) return true;
        out = DecodedImage{};
        return false;
    }
    error = bytes.empty() ? "no image data" : "not a PNG or JPEG image";
    return false;
}

}  // namespace engine

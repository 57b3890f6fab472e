/*
 * Turns what the inspector has computed into bytes and text that leave the program: files on disk,
 * a PNG of the rendered screen and hexadecimal digests. The file writer and the PNG encoder report
 * failure by throwing inspect_error. Nothing is kept between calls.
 */
#include "inspect/output.h"

#include <sha2.h>
#include <png.h>

#include <cstdio>
#include <cstring>

#include "inspect/records.h"
#include "platform/files.h"

void write_file_whole(const std::string& path, const std::vector<uint8_t>& bytes) {
    // The returned code is an errno number, with zero for success, so strerror can word it.
    if (const int error = write_whole_file(path, {{bytes.data(), bytes.size()}}); error != 0) {
        throw inspect_error("cannot write " + path + ": " + std::strerror(error));
    }
}

// libpng reads view_width times view_height pixels from rgb, so screen.pixels must hold at least
// that many entries.
std::vector<uint8_t> encode_png(const rendered_screen& screen) {
    std::vector<uint8_t> rgb(screen.pixels.size() * 3);
    for (size_t i = 0; i < screen.pixels.size(); ++i) {
        // The mask keeps the index within sixteen colours; a palette value 0x123456 gives the
        // bytes 0x12, 0x34, 0x56.
        const uint32_t colour = pal_palette[screen.pixels[i] & 15];
        rgb[3 * i] = static_cast<uint8_t>(colour >> 16);
        rgb[3 * i + 1] = static_cast<uint8_t>(colour >> 8);
        rgb[3 * i + 2] = static_cast<uint8_t>(colour);
    }
    png_image image;
    // libpng's simplified API needs the structure zeroed before the version is set.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = view_width;
    image.height = view_height;
    image.format = PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    // The first call measures, the second writes.
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgb.data(), 0, nullptr)) {
        throw inspect_error(std::string("cannot encode the PNG: ") + image.message);
    }
    std::vector<uint8_t> png(size);
    if (!png_image_write_to_memory(&image, png.data(), &size, 0, rgb.data(), 0, nullptr)) {
        throw inspect_error(std::string("cannot encode the PNG: ") + image.message);
    }
    // The second call stores the length it really wrote in size.
    png.resize(size);
    return png;
}

std::string sha256_hex_of(const std::vector<uint8_t>& bytes) {
    SHA2_CTX context;
    SHA256Init(&context);
    SHA256Update(&context, bytes.data(), bytes.size());
    uint8_t digest[SHA256_DIGEST_LENGTH];
    SHA256Final(digest, &context);
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    // High nibble first: 0x3A becomes "3a".
    for (const uint8_t byte : digest) {
        hex += digits[byte >> 4];
        hex += digits[byte & 15];
    }
    return hex;
}

#include "inspect/output.h"

#include <openssl/evp.h>
#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "inspect/records.h"

void write_file_whole(const std::string& path, const std::vector<uint8_t>& bytes) {
    const std::string temp = path + ".tmp";
    std::FILE* file = std::fopen(temp.c_str(), "wb");
    if (file == nullptr) {
        throw inspect_error("cannot write " + path + ": " + std::strerror(errno));
    }
    bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    ok = std::fflush(file) == 0 && ok;
    const int saved_errno = errno;
    ok = std::fclose(file) == 0 && ok;
    if (!ok || std::rename(temp.c_str(), path.c_str()) != 0) {
        const int error = ok ? errno : saved_errno;
        std::remove(temp.c_str());
        throw inspect_error("cannot write " + path + ": " + std::strerror(error));
    }
}

std::vector<uint8_t> encode_png(const rendered_screen& screen) {
    std::vector<uint8_t> rgb(screen.pixels.size() * 3);
    for (size_t i = 0; i < screen.pixels.size(); ++i) {
        const uint32_t colour = pal_palette[screen.pixels[i] & 15];
        rgb[3 * i] = static_cast<uint8_t>(colour >> 16);
        rgb[3 * i + 1] = static_cast<uint8_t>(colour >> 8);
        rgb[3 * i + 2] = static_cast<uint8_t>(colour);
    }
    png_image image;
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
    png.resize(size);
    return png;
}

std::string sha256_hex_of(const std::vector<uint8_t>& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
        throw inspect_error("cannot compute SHA-256");
    }
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        hex += digits[digest[i] >> 4];
        hex += digits[digest[i] & 15];
    }
    return hex;
}

#include "inspect/output.h"

#include <sha2.h>
#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "inspect/records.h"
#include "platform/files.h"

namespace {

// Where the bytes for path go: a symbolic link is followed to the file it
// names (which may not exist yet), so that the link stays and its target
// gets the new contents, as an editor saving through a link does.
std::string final_target(const std::string& path) {
    namespace fs = std::filesystem;
    fs::path target = path_of_utf8(path);
    // The limit the kernel puts on a chain of links.
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code error;
        if (!fs::is_symlink(fs::symlink_status(target, error))) return utf8_of_path(target);
        const fs::path next = fs::read_symlink(target, error);
        if (error) throw inspect_error("cannot write " + path + ": " + error.message());
        target = next.is_absolute() ? next : target.parent_path() / next;
    }
    throw inspect_error("cannot write " + path + ": too many levels of symbolic links");
}

bool write_all(std::FILE* file, const std::vector<uint8_t>& bytes) {
    bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fflush(file) == 0 && ok;
}

}  // namespace

void write_file_whole(const std::string& path, const std::vector<uint8_t>& bytes) {
    // A pipe, a terminal or a device (the output of a process substitution,
    // /dev/stdout) cannot be renamed onto: it takes the bytes as they come.
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path_of_utf8(path), error);
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status) &&
        !std::filesystem::is_directory(status)) {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        if (file == nullptr) throw inspect_error("cannot write " + path + ": " + std::strerror(errno));
        bool ok = write_all(file, bytes);
        const int saved_errno = errno;
        ok = std::fclose(file) == 0 && ok;
        if (!ok) throw inspect_error("cannot write " + path + ": " + std::strerror(saved_errno));
        return;
    }
    const std::string target = final_target(path);
    const std::string temp = target + ".tmp";
    std::FILE* file = std::fopen(temp.c_str(), "wb");
    if (file == nullptr) {
        throw inspect_error("cannot write " + path + ": " + std::strerror(errno));
    }
    bool ok = write_all(file, bytes);
    const int saved_errno = errno;
    ok = std::fclose(file) == 0 && ok;
    if (!ok || replace_file(temp.c_str(), target.c_str()) != 0) {
        const int error_number = ok ? errno : saved_errno;
        std::remove(temp.c_str());
        throw inspect_error("cannot write " + path + ": " + std::strerror(error_number));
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
    SHA2_CTX context;
    SHA256Init(&context);
    SHA256Update(&context, bytes.data(), bytes.size());
    uint8_t digest[SHA256_DIGEST_LENGTH];
    SHA256Final(digest, &context);
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (const uint8_t byte : digest) {
        hex += digits[byte >> 4];
        hex += digits[byte & 15];
    }
    return hex;
}

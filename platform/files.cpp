// The file system at the edge of every platform (files.h).
#include "platform/files.h"

#include <cerrno>
#include <cstdio>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#endif

#ifdef _WIN32

namespace {

// UTF-16 for the wide-character interface; empty for text that is not UTF-8.
std::wstring wide_of_utf8(const char* text) {
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
    if (length <= 0) return {};
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, wide.data(), length);
    wide.resize(static_cast<size_t>(length - 1));
    return wide;
}

}  // namespace

// rename() on Windows refuses to replace an existing file; MoveFileExW
// replaces it as one operation of the file system.
int replace_file(const char* from, const char* to) {
    const std::wstring wide_from = wide_of_utf8(from);
    const std::wstring wide_to = wide_of_utf8(to);
    if (wide_from.empty() || wide_to.empty()) {
        errno = EINVAL;
        return -1;
    }
    if (MoveFileExW(wide_from.c_str(), wide_to.c_str(), MOVEFILE_REPLACE_EXISTING) == 0) {
        const DWORD error = GetLastError();
        errno = error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ? EACCES
                : error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND  ? ENOENT
                                                                                   : EIO;
        return -1;
    }
    return 0;
}

#else

// POSIX rename replaces an existing file atomically.
int replace_file(const char* from, const char* to) { return std::rename(from, to); }

#endif

std::filesystem::path path_of_utf8(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string utf8_of_path(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

namespace {

// Where the bytes for path go: a symbolic link is followed to the file it
// names (which may not exist yet). 0 on success, else an errno value.
int final_target(const std::string& path, std::string& target) {
    namespace fs = std::filesystem;
    fs::path current = path_of_utf8(path);
    // The limit the kernel puts on a chain of links.
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code error;
        if (!fs::is_symlink(fs::symlink_status(current, error))) {
            target = utf8_of_path(current);
            return 0;
        }
        const fs::path next = fs::read_symlink(current, error);
        if (error) return error.value() != 0 ? error.value() : EIO;
        current = next.is_absolute() ? next : current.parent_path() / next;
    }
    return ELOOP;
}

// Writes every part and flushes; 0 or the errno value of the first failure.
// Buffered bytes may fail only when flushed, so the flush is explicit.
int write_parts(std::FILE* file, std::initializer_list<std::span<const uint8_t>> parts) {
    errno = 0;
    for (const std::span<const uint8_t> part : parts) {
        if (!part.empty() && std::fwrite(part.data(), 1, part.size(), file) != part.size()) {
            return errno != 0 ? errno : EIO;
        }
    }
    if (std::fflush(file) != 0 || std::ferror(file) != 0) return errno != 0 ? errno : EIO;
    return 0;
}

}  // namespace

int write_whole_file(const std::string& path,
                     std::initializer_list<std::span<const uint8_t>> parts) {
    if (path.empty()) return ENOENT;
    std::error_code status_error;
    const std::filesystem::file_status status =
        std::filesystem::status(path_of_utf8(path), status_error);
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status) &&
        !std::filesystem::is_directory(status)) {
        errno = 0;
        std::FILE* file = std::fopen(path.c_str(), "wb");
        if (file == nullptr) return errno != 0 ? errno : EIO;
        int error = write_parts(file, parts);
        if (std::fclose(file) != 0 && error == 0) error = errno != 0 ? errno : EIO;
        return error;
    }
    std::string target;
    if (const int error = final_target(path, target); error != 0) return error;
    const std::string temp = target + ".tmp";
    errno = 0;
    std::FILE* file = std::fopen(temp.c_str(), "wb");
    if (file == nullptr) return errno != 0 ? errno : EIO;
    int error = write_parts(file, parts);
    if (std::fclose(file) != 0 && error == 0) error = errno != 0 ? errno : EIO;
    if (error == 0 && replace_file(temp.c_str(), target.c_str()) != 0) {
        error = errno != 0 ? errno : EIO;
    }
    if (error != 0) std::remove(temp.c_str());
    return error;
}

// The file system at the edge of every platform (files.h).
#include "platform/files.h"

#include <cerrno>
#include <cstdio>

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

// The file system at the edge of every platform. Paths are UTF-8 text
// throughout the programs: on POSIX systems a path is bytes anyway; the
// Windows programs run with UTF-8 as their code page (an application
// manifest), so the C library's narrow file functions take UTF-8 there too,
// and what they cannot do (replace a file, std::filesystem's paths) is done
// here with the wide-character interface.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <span>
#include <string>

// Renames the file from onto to, replacing a file already named to in one
// step, so a reader sees the old file or the new one and never neither.
// Both in the same directory (or at least on the same volume). Returns 0 on
// success, -1 with errno set otherwise.
int replace_file(const char* from, const char* to);

// Writes the parts, one after another, as the whole new contents of the
// file at path, so that the file holds either its old contents or every new
// byte: the bytes go to a temporary file beside it (path + ".tmp"), which
// replaces it only after every byte was written and the file closed
// without error. A symbolic link is followed to the file it names, so the
// link stays and its target gets the contents, as an editor saving through
// a link does. A pipe, a terminal or a device (a process substitution,
// /dev/stdout) cannot be renamed onto: it takes the bytes as they come.
// Returns 0, or the errno value of what failed (no temporary file is left).
int write_whole_file(const std::string& path,
                     std::initializer_list<std::span<const uint8_t>> parts);

// A std::filesystem path for UTF-8 text, and the text of a path as UTF-8
// (std::filesystem converts narrow strings by the C library's locale, which
// on Windows is not UTF-8).
std::filesystem::path path_of_utf8(const std::string& text);
std::string utf8_of_path(const std::filesystem::path& path);

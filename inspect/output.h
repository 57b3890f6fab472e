// Files the inspector writes: whole or not at all, and their hashes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "inspect/screen.h"

// Writes the bytes under a temporary name beside path and renames it into
// place once complete; throws inspect_error naming the path on failure. A
// symbolic link is written through (its target is replaced, the link stays);
// a pipe or device at path is written to directly.
void write_file_whole(const std::string& path, const std::vector<uint8_t>& bytes);

// The view as an 8-bit RGB PNG.
std::vector<uint8_t> encode_png(const rendered_screen& screen);

std::string sha256_hex_of(const std::vector<uint8_t>& bytes);

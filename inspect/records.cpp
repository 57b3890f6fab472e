/*
 * Finds, reads and interprets the record files of an extraction. A path given by the user is
 * resolved to a file, the reader fills a heap-allocated record, and a failed read becomes an
 * inspect_error carrying the reader's message. The remaining functions are pure: they derive
 * address runs, RAM images, tape spans and display text from a loaded record.
 */
#include "inspect/records.h"

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/files.h"

namespace {

std::string inside_if_directory(const std::string& path, const char* name) {
    // The error_code overload does not throw; a path that cannot be examined counts as no
    // directory and is used as it stands.
    std::error_code ignored;
    if (std::filesystem::is_directory(path_of_utf8(path), ignored)) {
        return utf8_of_path(path_of_utf8(path) / name);
    }
    return path;
}

}  // namespace

std::string tape_path_in(const std::string& path) {
    const std::string whole = inside_if_directory(path, tape_file_name);
    // An unchanged path means it was not a directory, so no fallback name applies.
    if (whole == path) return path;
    std::error_code ignored;
    if (std::filesystem::exists(path_of_utf8(whole), ignored)) return whole;
    const std::string partial = inside_if_directory(path, partial_tape_file_name);
    // With neither file present the ordinary name is returned, and the later read reports the
    // failure.
    return std::filesystem::exists(path_of_utf8(partial), ignored) ? partial : whole;
}

std::string loader_path_in(const std::string& path) {
    return inside_if_directory(path, loader_file_name);
}

// A record read by one of the readers beside the writers, or its message
// as the error.
template <typename Record>
std::unique_ptr<Record> load_record(const std::string& file,
                                    int (*reader)(const char*, Record&, char*, int32_t)) {
    auto record = std::make_unique<Record>();
    char message[512] = {};
    // Throwing releases the half-filled record through its unique_ptr.
    if (reader(file.c_str(), *record, message, sizeof message) != 0) throw inspect_error(message);
    return record;
}

std::unique_ptr<tape_capture> load_tape(const std::string& path) {
    const std::string file = tape_path_in(path);
    auto record = std::make_unique<tape_capture>();
    char message[512] = {};
    if (read_tape_or_partial_file(file.c_str(), *record, nullptr, message, sizeof message) != 0) {
        throw inspect_error(message);
    }
    return record;
}

std::vector<int> missing_files(const tape_capture& tape) {
    std::vector<int> missing;
    for (int j = 0; j < side_b_file_count; ++j) {
        if (file_record_missing(tape.files[j])) missing.push_back(j);
    }
    return missing;
}

std::string file_list_text(const std::vector<int>& files) {
    std::string text;
    for (size_t i = 0; i < files.size(); ++i) {
        // For 2, 4, 7 the second number gets a comma and the last one " and ".
        if (i > 0) text += i + 1 == files.size() ? " and " : ", ";
        text += std::to_string(files[i]);
    }
    return text;
}

std::unique_ptr<machine_state> load_loader(const std::string& path) {
    return load_record(loader_path_in(path), read_loader_file);
}

std::vector<address_range> recorded_ranges(const file_capture& file) {
    std::vector<address_range> ranges;
    for (uint32_t i = 0; i < file.write_count; ++i) {
        const uint32_t address = file.addresses[i];
        // Merging relies on ascending addresses: $0800, $0801, $0803 give $0800-$0801 and $0803. A
        // repeated address would open a run of its own.
        if (!ranges.empty() && ranges.back().last + 1 == address) {
            ranges.back().last = address;
        } else {
            ranges.push_back({address, address});
        }
    }
    return ranges;
}

std::vector<uint8_t> file_image(const tape_capture& tape, int file) {
    std::vector<uint8_t> image(tape.base.ram, tape.base.ram + sizeof tape.base.ram);
    const file_capture& record = tape.files[file];
    for (uint32_t i = 0; i < record.write_count; ++i) {
        // Addresses index the image unchecked, so they must lie within the base RAM.
        image[record.addresses[i]] = record.values[i];
    }
    return image;
}

std::optional<pulse_span> side_b_span(const tape_capture& tape, int file, int64_t side_b_count) {
    const int64_t first = tape.files[file].side_b_pulse;
    int64_t end = side_b_count;
    if (file + 1 < side_b_file_count) end = tape.files[file + 1].side_b_pulse;
    // For the last file without a side count, end is -1 and fails here, as does a next file with a
    // negative start. Equal values pass as an empty span.
    if (first < 0 || end < first) return std::nullopt;
    if (side_b_count >= 0 && end > side_b_count) return std::nullopt;
    return pulse_span{first, end};
}

std::string hex_byte(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "$%02X", value & 0xFFu);
    return text;
}

std::string hex_address(uint32_t address) {
    char text[8];
    // The mask keeps four digits, so 0x10000 would print as $0000; pass inclusive ends.
    std::snprintf(text, sizeof text, "$%04X", address & 0xFFFFu);
    return text;
}

std::string range_text(const address_range& range) {
    if (range.first == range.last) return hex_address(range.first);
    return hex_address(range.first) + "-" + hex_address(range.last);
}

// TAP image reader: a raw cassette recording turned into pulse lengths.
//
// A TAP image is a 20-byte header ("C64-TAPE-RAW", version, machine, video
// standard, a reserved byte and a 32-bit data length) followed by one byte
// per pulse, the pulse length in units of 8 CPU cycles. A zero byte stands
// for a pulse too long for one byte: version 0 images give it no length of
// its own and it is read as 2048 cycles (one unit past the longest byte);
// later versions follow it with the exact length as a 24-bit cycle count.
// The data length in the header is not used: the pulses run to the physical
// end of the file, so an image whose length field disagrees with its size
// still reads whole.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tape/tape.h"

static constexpr long tap_header_size = 20;
static constexpr char tap_magic[] = "C64-TAPE-RAW";
static constexpr size_t tap_magic_size = sizeof tap_magic - 1;
static constexpr uint32_t tap_overflow_cycles = 2048;

static void report(char* error_text, int32_t error_text_size, const char* format,
                   const char* path) {
    if (error_text == nullptr || error_text_size <= 0) return;
    std::snprintf(error_text, static_cast<size_t>(error_text_size), format, path);
}

// Reads the whole file into a new buffer and stores its size. On failure the
// file is closed, nothing stays allocated and the message is formatted.
static uint8_t* read_whole_file(const char* path, int32_t* out_size, char* error_text,
                                int32_t error_text_size) {
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        report(error_text, error_text_size, "cannot open %s", path);
        return nullptr;
    }
    // Probe one byte before trusting the seek: an empty file ends here, and
    // so does anything that opens but cannot be read (a directory), which
    // may otherwise report a huge or meaningless size.
    const bool readable = std::fgetc(file) != EOF;
    long size = -1;
    if (readable && std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
    if (size <= 0 || std::fseek(file, 0, SEEK_SET) != 0) {
        std::fclose(file);
        report(error_text, error_text_size, "read error %s", path);
        return nullptr;
    }
    // The pulse count and every index into the file are signed 32-bit.
    if (size > INT32_MAX) {
        std::fclose(file);
        report(error_text, error_text_size, "%s is too large for a .tap file", path);
        return nullptr;
    }
    auto* buffer = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(size)));
    if (buffer == nullptr) {
        std::fclose(file);
        report(error_text, error_text_size, "out of memory reading %s", path);
        return nullptr;
    }
    const size_t got = std::fread(buffer, 1, static_cast<size_t>(size), file);
    std::fclose(file);
    if (got != static_cast<size_t>(size)) {
        std::free(buffer);
        report(error_text, error_text_size, "read error %s", path);
        return nullptr;
    }
    *out_size = static_cast<int32_t>(size);
    return buffer;
}

// Converts the pulse bytes from offset 20 on; returns the number of pulses.
// Every pulse consumes at least one byte, so size entries always suffice.
static int32_t convert_pulses(const uint8_t* data, int32_t size, uint32_t* pulses) {
    const uint8_t version = data[12];
    int32_t count = 0;
    int32_t pos = tap_header_size;
    while (pos < size) {
        const uint8_t b = data[pos];
        if (b != 0) {
            pulses[count++] = uint32_t{b} * 8;
            pos += 1;
        } else if (version != 0 && pos + 3 < size) {
            pulses[count++] = uint32_t{data[pos + 1]} | uint32_t{data[pos + 2]} << 8 |
                              uint32_t{data[pos + 3]} << 16;
            pos += 4;
        } else {
            // Version 0, or a count cut off by the end of the file.
            pulses[count++] = tap_overflow_cycles;
            pos += 1;
        }
    }
    return count;
}

uint32_t* read_tap_image(const char* path, int32_t* out_count, char* error_text,
                         int32_t error_text_size) {
    int32_t size = 0;
    uint8_t* data = read_whole_file(path, &size, error_text, error_text_size);
    if (data == nullptr) return nullptr;
    if (size < tap_header_size || std::memcmp(data, tap_magic, tap_magic_size) != 0) {
        std::free(data);
        report(error_text, error_text_size, "%s is not a C64 .tap file", path);
        return nullptr;
    }
    // (size + 1) entries of 4 bytes; on a 64-bit host this cannot overflow,
    // elsewhere a request beyond the address space is plain lack of memory.
    const size_t entries = static_cast<size_t>(size) + 1;
    uint32_t* pulses = nullptr;
    if (entries <= SIZE_MAX / sizeof(uint32_t)) {
        pulses = static_cast<uint32_t*>(std::malloc(entries * sizeof(uint32_t)));
    }
    if (pulses == nullptr) {
        std::free(data);
        report(error_text, error_text_size, "out of memory reading %s", path);
        return nullptr;
    }
    const int32_t count = convert_pulses(data, size, pulses);
    std::free(data);
    *out_count = count;
    return pulses;
}

void free_pulse_list(uint32_t* pulses) { std::free(pulses); }

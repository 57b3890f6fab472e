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
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tape/tape.h"

static constexpr int32_t tap_header_size = 20;
static constexpr uint32_t tap_overflow_cycles = 2048;

static void report(char* error_text, int32_t error_text_size, const char* format,
                   const char* path) {
    if (error_text == nullptr || error_text_size <= 0) return;
    std::snprintf(error_text, static_cast<size_t>(error_text_size), format, path);
}

// Reads the whole stream into a new buffer and stores its size. The file is
// read from start to end and never sought, so a pipe or a process
// substitution reads like a regular file. On failure the file is closed,
// nothing stays allocated and the message is formatted.
uint8_t* read_tap_bytes(const char* path, int32_t* out_size, char* error_text,
                        int32_t error_text_size) {
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        report(error_text, error_text_size, "cannot open %s", path);
        return nullptr;
    }
    return read_tap_stream(file, nullptr, 0, path, out_size, error_text, error_text_size);
}

uint8_t* read_tap_stream(std::FILE* file, const uint8_t* prefix, int32_t prefix_size, const char* path,
                         int32_t* out_size, char* error_text, int32_t error_text_size) {
    // The pulse count and every index into the file are signed 32-bit, so
    // the stream is read up to one byte past INT32_MAX and no further.
    constexpr size_t limit = static_cast<size_t>(INT32_MAX);
    size_t capacity = 0;
    size_t size = 0;
    uint8_t* buffer = nullptr;
    const char* failure = nullptr;
    if (prefix_size > 0) {
        capacity = size_t{1} << 16;
        buffer = static_cast<uint8_t*>(std::malloc(capacity));
        if (buffer == nullptr) {
            std::fclose(file);
            report(error_text, error_text_size, "out of memory reading %s", path);
            return nullptr;
        }
        size = std::min(static_cast<size_t>(prefix_size), capacity);
        std::memcpy(buffer, prefix, size);
    }
    for (;;) {
        if (size == capacity) {
            const size_t grown = capacity == 0 ? size_t{1} << 16 : capacity * 2;
            auto* larger = static_cast<uint8_t*>(std::realloc(buffer, std::min(grown, limit + 1)));
            if (larger == nullptr) {
                failure = "out of memory reading %s";
                break;
            }
            buffer = larger;
            capacity = std::min(grown, limit + 1);
        }
        const size_t got = std::fread(buffer + size, 1, capacity - size, file);
        size += got;
        if (size > limit) {
            failure = "%s is too large for a .tap file";
            break;
        }
        if (got == 0) {
            // An empty stream ends here, and so does anything that opens but
            // cannot be read (a directory).
            if (std::ferror(file) != 0 || size == 0) failure = "read error %s";
            break;
        }
    }
    std::fclose(file);
    if (failure != nullptr) {
        std::free(buffer);
        report(error_text, error_text_size, failure, path);
        return nullptr;
    }
    *out_size = static_cast<int32_t>(size);
    return buffer;
}

void free_tap_bytes(uint8_t* bytes) { std::free(bytes); }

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

uint32_t* tap_pulses_of_bytes(const uint8_t* data, int32_t size, const char* path,
                             int32_t* out_count, char* error_text, int32_t error_text_size) {
    if (size < tap_header_size || std::memcmp(data, tap_magic, tap_magic_size) != 0) {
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
        report(error_text, error_text_size, "out of memory reading %s", path);
        return nullptr;
    }
    *out_count = convert_pulses(data, size, pulses);
    return pulses;
}

uint32_t* read_tap_image(const char* path, int32_t* out_count, char* error_text,
                         int32_t error_text_size) {
    int32_t size = 0;
    uint8_t* data = read_tap_bytes(path, &size, error_text, error_text_size);
    if (data == nullptr) return nullptr;
    uint32_t* pulses = tap_pulses_of_bytes(data, size, path, out_count, error_text, error_text_size);
    free_tap_bytes(data);
    return pulses;
}

void free_pulse_list(uint32_t* pulses) { std::free(pulses); }

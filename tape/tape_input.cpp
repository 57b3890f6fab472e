// Telling a TAP image from a recording by its first bytes.
#include "tape/tape_input.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

namespace {

// Names under which a recording is expected: a file so named that is no
// recording is explained as a failed recording, not as a failed TAP.
bool named_like_a_recording(const char* path) {
    static const char* const endings[] = {".wav", ".wave", ".aif", ".aiff", ".aifc", ".flac",
                                          ".ogg", ".oga",  ".opus", ".mp3", ".au",   ".w64"};
    const size_t length = std::strlen(path);
    for (const char* ending : endings) {
        const size_t n = std::strlen(ending);
        if (length >= n && strncasecmp(path + length - n, ending, n) == 0) return true;
    }
    return false;
}

// True for a regular file whose first bytes can be read and are not the
// TAP magic. Anything else is the TAP reader's to judge and explain.
bool holds_a_recording(const char* path) {
    struct stat info {};
    if (stat(path, &info) != 0 || !S_ISREG(info.st_mode)) return false;
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return false;
    char start[tap_magic_size] = {};
    const size_t got = std::fread(start, 1, tap_magic_size, file);
    std::fclose(file);
    return got == tap_magic_size && std::memcmp(start, tap_magic, tap_magic_size) != 0;
}

// Something that exists but is no regular file: a pipe, a process
// substitution's /dev/fd entry, a device. It can be read once only, so its
// first bytes are read here and handed on with the stream.
bool is_a_stream(const char* path) {
    struct stat info {};
    return stat(path, &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode);
}

// The stream at path read once: a recording into pulses (is_recording set
// in found), anything else into the bytes of a TAP image.
int read_stream_once(const char* path, const recording_options& options, pulse_list* out,
                     recording_facts* found, uint8_t** tap_bytes, int32_t* tap_size, char* message,
                     int32_t message_size) {
    std::FILE* stream = std::fopen(path, "rb");
    if (stream == nullptr) {
        std::snprintf(message, static_cast<size_t>(message_size), "cannot open %s", path);
        return 1;
    }
    uint8_t start[tap_magic_size] = {};
    size_t got = 0;
    while (got < tap_magic_size) {
        const size_t n = std::fread(start + got, 1, tap_magic_size - got, stream);
        if (n == 0) break;
        got += n;
    }
    if (got == tap_magic_size && std::memcmp(start, tap_magic, tap_magic_size) != 0) {
        const int status = read_recording_stream(path, stream, start, static_cast<int32_t>(got), options, out,
                                                 found, message, message_size);
        // Neither a TAP nor a recording: a stream not named as a recording
        // gets the TAP reader's word for it.
        if (status == 0 || status == 2 || found->sample_rate != 0 || named_like_a_recording(path)) {
            return status == 0 ? 0 : 1;
        }
        *found = recording_facts{};
        int32_t count = 0;
        uint32_t* pulses = tap_pulses_of_bytes(start, static_cast<int32_t>(got), path, &count, message, message_size);
        free_pulse_list(pulses);
        return 1;
    }
    *tap_bytes = read_tap_stream(stream, start, static_cast<int32_t>(got), path, tap_size, message, message_size);
    return *tap_bytes == nullptr ? 1 : 0;
}

}  // namespace

int read_tape_input_once(const char* path, const recording_options& options, pulse_list* out,
                         recording_facts* facts, uint8_t** tap_bytes, int32_t* tap_size, char* message,
                         int32_t message_size) {
    recording_facts found{};
    *tap_bytes = nullptr;
    if (facts != nullptr) *facts = found;
    if (is_a_stream(path)) {
        const int status = read_stream_once(path, options, out, &found, tap_bytes, tap_size, message, message_size);
        if (facts != nullptr) *facts = found;
        return status;
    }
    struct stat info {};
    const bool found_path = stat(path, &info) == 0;
    if (found_path && S_ISDIR(info.st_mode)) {
        std::snprintf(message, static_cast<size_t>(message_size),
                      "%s is a directory, not a TAP image or a recording", path);
        return 1;
    }
    if (named_like_a_recording(path) && found_path && S_ISREG(info.st_mode) &&
        info.st_size < static_cast<off_t>(tap_magic_size)) {
        std::snprintf(message, static_cast<size_t>(message_size), "%s: %s", path,
                      info.st_size == 0 ? "the file is empty" : "the file is too short to be a recording");
        if (facts != nullptr) facts->is_recording = true;
        return 1;
    }
    if (holds_a_recording(path)) {
        const int status = read_recording(path, nullptr, 0, options, out, &found, message, message_size);
        // Neither a TAP nor a recording: a file not named as a recording
        // gets the TAP reader's word for it.
        if (status == 0 || found.sample_rate != 0 || named_like_a_recording(path)) {
            if (facts != nullptr) *facts = found;
            return status;
        }
    }
    *tap_bytes = read_tap_bytes(path, tap_size, message, message_size);
    return *tap_bytes == nullptr ? 1 : 0;
}

int read_tape_input(const char* path, const recording_options& options, pulse_list* out,
                    recording_facts* facts, char* message, int32_t message_size) {
    uint8_t* bytes = nullptr;
    int32_t size = 0;
    if (read_tape_input_once(path, options, out, facts, &bytes, &size, message, message_size) != 0) return 1;
    if (bytes == nullptr) return 0;
    int32_t count = 0;
    uint32_t* pulses = tap_pulses_of_bytes(bytes, size, path, &count, message, message_size);
    free_tap_bytes(bytes);
    if (pulses == nullptr) return 1;
    out->pulses = pulses;
    out->count = count;
    return 0;
}

bool tape_input_is_recording(const char* path) {
    struct stat info {};
    return holds_a_recording(path) ||
           (named_like_a_recording(path) && stat(path, &info) == 0 && S_ISREG(info.st_mode));
}

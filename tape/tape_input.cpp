// Telling a TAP image from a recording by its first bytes.
#include "tape/tape_input.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr char tap_magic[] = "C64-TAPE-RAW";
constexpr size_t tap_magic_size = sizeof tap_magic - 1;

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

}  // namespace

int read_tape_input(const char* path, const recording_options& options, pulse_list* out,
                    recording_facts* facts, char* message, int32_t message_size) {
    recording_facts found{};
    if (facts != nullptr) *facts = found;
    struct stat info {};
    if (named_like_a_recording(path) && stat(path, &info) == 0 && S_ISREG(info.st_mode) &&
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
    int32_t count = 0;
    uint32_t* pulses = read_tap_image(path, &count, message, message_size);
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

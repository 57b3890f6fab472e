// One attempt at extracting the cassette: recognise side A by its boot
// header, boot it into the game's loader, capture the eleven side-B loads.
#pragma once

#include <cstdint>

#include "extraction/capture_record.h"
#include "tape/recording.h"
#include "tape/tape.h"

// The standard blocks side A is read into: room for the boot file's four
// copies and for the pieces of copies split by damage.
inline constexpr int32_t max_rom_blocks = 16;

// Progress display: a label and a percentage; may be null.
using progress_callback = void (*)(const char* label, int percent);

// How sound recordings among the inputs are read, and what reading them
// found: facts[0] for the attempt's side A, facts[1] for its side B.
struct recording_session {
    recording_options options;
    recording_facts facts[2];
};

// Returns 0 on success, 1 on failure with a one-line message in message.
// Either side may be a TAP image or a recording; recordings are read with
// the session's options (the defaults without one).
int run_extraction(const char* side_a_path, const char* side_b_path, tape_capture& capture,
                   progress_callback progress, char* message, int32_t message_size,
                   recording_session* recordings = nullptr);

// The boot file as the ROM loader takes it from side A.
struct boot_file {
    const rom_block* header;   // a whole, sound copy of the expected header
    const rom_block* program;  // a whole, sound copy of the program it names
    int32_t play_pulse;        // where the tape stands after the program's second copy
};

// A whole and sound copy of the expected boot header.
bool is_boot_header(const rom_block& block);

// Looks for the boot file among side A's decoded ROM-loader blocks (n of
// them): returns 1 and fills file when a sound copy of the expected header
// and, after it, a sound copy of the program are there, else 0. The
// records stay in blocks; file points into them.
int find_boot_file(const rom_block* blocks, int32_t n, boot_file* file);

int boot_side_a(const uint32_t* pulses, int32_t count, const boot_file& boot,
                tape_capture& capture, progress_callback progress, char* message,
                int32_t message_size);

int capture_side_b(const uint32_t* pulses, int32_t count, tape_capture& capture,
                   progress_callback progress, char* message, int32_t message_size);

// The failure exit of a phase: formats the one-line message into the
// caller's buffer (cut to its size), leaves the tape detached and write_map
// empty, and returns 1.
__attribute__((format(printf, 3, 4)))
int fail_phase(char* message, int32_t message_size, const char* format, ...);

// Set by the message hook that the boot installs; looked at once per frame.
extern int32_t stop_requested;

// The two output files that hold the records of an extraction, and the
// fingerprint printed after a run.
#pragma once

#include <cstdint>

#include "extraction/capture_record.h"

// Both files are the magic, the body length (unsigned 32-bit little-endian)
// and the body.
inline constexpr char tape_file_magic[8] = {'Q', 'U', 'O', 'R', 'T', 'A', 'P', '1'};
inline constexpr char loader_file_magic[8] = {'Q', 'U', 'O', 'R', 'L', 'D', 'R', '1'};
// A salvage that lost side-B files writes the tape file's layout under its
// own magic, so that no reader of the tape file takes it for a whole dump. A
// lost file's record has write_count 0, side_b_pulse -1 and every other
// field zero.
inline constexpr char partial_tape_file_magic[8] = {'Q', 'U', 'O', 'R', 'P', 'R', 'T', '1'};
inline constexpr uint32_t record_file_header_size = 12;
inline constexpr uint32_t tape_file_size = record_file_header_size + sizeof(tape_capture);
inline constexpr uint32_t loader_file_size = record_file_header_size + sizeof(machine_state);
static_assert(tape_file_size == 885076 && loader_file_size == 66852);

// Both writers return 0 on success and 1 on any failure. The file appears
// under its name only once every byte was written and closed; a failure
// leaves an earlier file of that name as it was.
int write_tape_file(const char* path, const tape_capture& capture);
int write_loader_file(const char* path);
int write_partial_tape_file(const char* path, const tape_capture& capture);

// Both readers return 0 when the file at path holds a whole record of its
// kind and 1 otherwise, with a one-line message naming the path and what is
// wrong: missing or unreadable, not a file of this kind (its magic), too short
// or too long, a body length that does not match, or a tape record whose
// contents cannot have been written by a capture (a write count beyond the
// record's room, addresses out of order, or a side-B start that is negative
// or not after the previous file's). On failure the record may hold part of
// the file. The files are read from start to end without seeking, so a pipe
// serves as well as a file.
int read_tape_file(const char* path, tape_capture& capture, char* message,
                   int32_t message_size);
int read_loader_file(const char* path, machine_state& state, char* message,
                     int32_t message_size);
// The partial tape file, checked like the tape file, with the same messages;
// a record marked as missing must be blank apart from its mark, and a
// complete tape file is refused as one of the other kind.
int read_partial_tape_file(const char* path, tape_capture& capture, char* message,
                           int32_t message_size);
// Either of the two, told by the magic from one reading of the file (a pipe
// serves); *partial (may be null) says which. A file of neither kind gets the
// tape file reader's message.
int read_tape_or_partial_file(const char* path, tape_capture& capture, int* partial,
                              char* message, int32_t message_size);

uint32_t tape_fingerprint(const tape_capture& capture);

// A record whose file did not load: only a partial tape file holds one (the
// readers refuse a negative side_b_pulse anywhere else).
inline bool file_record_missing(const file_capture& file) { return file.side_b_pulse < 0; }

// Tape input: TAP images read into pulse lists, and the standard ROM-loader
// blocks decoded straight from the pulses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// The PAL machine's clock: a pulse of n cycles lasts n / 985248 s of tape.
inline constexpr double pal_cycles_per_second = 985248.0;

// The 12 bytes a TAP image opens with.
inline constexpr char tap_magic[] = "C64-TAPE-RAW";
inline constexpr size_t tap_magic_size = sizeof tap_magic - 1;

// A TAP image as pulse durations in CPU cycles, one per recorded pulse in
// tape order. Allocated by read_tap_image, released with free_pulse_list.
struct pulse_list {
    uint32_t* pulses;
    int32_t count;
};

// Reads the image at path. Returns the newly allocated pulse array and stores
// the number of pulses in out_count; on failure returns null, leaves
// out_count untouched and formats a one-line message into error_text.
uint32_t* read_tap_image(const char* path, int32_t* out_count, char* error_text,
                         int32_t error_text_size);
void free_pulse_list(uint32_t* pulses);

// The two steps of read_tap_image, for a caller that looks at the bytes as
// well. read_tap_bytes reads the stream at path to its end without seeking
// (a pipe reads like a file) into a new buffer released with free_tap_bytes;
// tap_pulses_of_bytes checks the header of those bytes and converts them,
// naming path in its message. Both fail as read_tap_image does.
uint8_t* read_tap_bytes(const char* path, int32_t* out_size, char* error_text,
                        int32_t error_text_size);
// The same for a stream already open, whose first prefix_size bytes (at
// most 64 KiB) the caller has read: those, then the rest. Closes file.
uint8_t* read_tap_stream(std::FILE* file, const uint8_t* prefix, int32_t prefix_size, const char* path,
                         int32_t* out_size, char* error_text, int32_t error_text_size);
void free_tap_bytes(uint8_t* bytes);
uint32_t* tap_pulses_of_bytes(const uint8_t* data, int32_t size, const char* path,
                             int32_t* out_count, char* error_text, int32_t error_text_size);

// The standard ROM format's fixed shape, in pulses and bytes.
inline constexpr int32_t rom_frame_pulses = 20;  // one byte frame
inline constexpr int32_t rom_countdown_bytes = 9;
inline constexpr uint8_t rom_first_countdown = 0x89;   // $89..$81 opens a first copy
inline constexpr uint8_t rom_repeat_countdown = 0x09;  // $09..$01 opens its repeat
// From the end of a copy's last frame to the start of its repeat: the
// end-of-data marker (long, short) and the 79 short pulses of the gap.
inline constexpr int32_t rom_repeat_gap_pulses = 2 + 79;
// Only the start of a recording is looked at, which bounds the work however
// long the tape is.
inline constexpr int32_t rom_scan_limit = 50000;

// The three pulse lengths of a recording as learnt from the histogram of
// its first rom_scan_limit pulses in 8-cycle bins.
struct rom_pulse_classes {
    int32_t peak_bins[3];    // short, medium, long peak; bin 0 where none was found
    int32_t peak_counts[3];  // pulses counted in each peak bin
    uint32_t medium_from;    // cycles: shorter pulses are short,
    uint32_t long_from;      // and from here on long
};

// Fills out (always, for a report); true when the recording shows the
// three peaks that the block decoder needs, the thresholds are meaningful
// only then.
bool learn_rom_pulse_classes(const uint32_t* pulses, int32_t count, rom_pulse_classes* out);

// One block written by the standard ROM loader.
struct rom_block {
    int32_t start_pulse;  // the long pulse of the first byte marker
    int32_t end_pulse;    // first pulse after the last whole frame
    int32_t byte_count;   // 0..256
    uint8_t bytes[256];
};

// A header block's data: the file type, the start and the end address
// (little-endian, the end exclusive) and a 16-byte name, padded to 192
// bytes. The offsets count from the first data byte, after the countdown.
inline constexpr int32_t rom_header_bytes = 192;
inline constexpr int32_t rom_header_type = 0;
inline constexpr int32_t rom_header_start = 1;
inline constexpr int32_t rom_header_end = 3;
inline constexpr int32_t rom_header_name = 5;
inline constexpr int32_t rom_header_name_bytes = 16;

// The little-endian word at data byte `offset` of a copy.
inline uint16_t rom_data_word(const rom_block& copy, int32_t offset) {
    const int32_t at = rom_countdown_bytes + offset;
    return static_cast<uint16_t>(copy.bytes[at] | copy.bytes[at + 1] << 8);
}

// Finds the ROM-loader blocks of more than 8 bytes among the first
// rom_scan_limit pulses and stores up to max_blocks of them in tape order;
// returns how many.
int32_t decode_rom_blocks(const uint32_t* pulses, int32_t count, rom_block* blocks,
                          int32_t max_blocks);

// The same over the whole recording, for an analysis of all its programs:
// each stretch of rom_scan_limit pulses with the classes learnt from its
// own histogram (a stretch without the three classes is passed over), a
// block read to its end where it runs on into the next stretch.
int32_t decode_side_rom_blocks(const uint32_t* pulses, int32_t count, rom_block* blocks,
                               int32_t max_blocks);

// What a decoded block is: a copy that opens with the whole countdown of a
// first copy or of a repeat, or a piece of a block that damage has split
// (also the rest of a copy whose countdown was misread).
enum rom_copy_kind { rom_piece, rom_first_copy, rom_repeat_copy };
rom_copy_kind rom_block_copy_kind(const rom_block& block);
// Index in bytes of the first byte after the countdown; 0 for a piece.
int32_t rom_block_data_start(const rom_block& block);
// True for a copy whose last byte is the XOR of the bytes between its
// countdown and that last byte. A piece never holds: where its data begins
// is unknown.
bool rom_block_checksum_holds(const rom_block& block);
// A whole and sound copy of data_bytes bytes: countdown, data and checksum
// exactly, and the checksum holds.
bool rom_copy_sound(const rom_block& block, int32_t data_bytes);
// True when both blocks hold the same bytes after their countdowns
// (checksum included) and as many of them.
bool rom_copies_agree(const rom_block& a, const rom_block& b);
// Where the repeat of a whole first copy ends (its end_pulse) when the
// recording keeps the format's gap: the repeat is as long as the copy and
// follows it after rom_repeat_gap_pulses.
int32_t rom_repeat_end_pulse(const rom_block& first);

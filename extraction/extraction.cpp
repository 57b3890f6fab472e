// One extraction attempt: read both cassette sides, recognise side A by the
// header that the standard ROM loader reads first, then boot side A into the
// game's own loader and capture the eleven loads of side B.
//
// The standard format records every block twice, so of the decoded blocks
// [0] is the boot header, [1] its repeat, [2] the boot program and [3] its
// repeat. Each block begins with the 9 countdown bytes of the ROM loader's
// synchronisation; the payload starts at byte 9. The payload of a header is
// the type, the start and end addresses (end exclusive) and a 16-byte name.
#include "extraction/extraction.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

static constexpr int32_t max_rom_blocks = 8;
static constexpr int32_t countdown_bytes = 9;

static constexpr int32_t header_block_bytes = countdown_bytes + 192;
static constexpr int32_t program_block_bytes = countdown_bytes + 156;
static constexpr uint8_t header_type_program = 3;  // loaded at its own address
static constexpr uint16_t boot_start = 0x029F;
static constexpr uint16_t boot_end = 0x033B;
// The name field opens with a control byte ahead of the 13 visible
// characters; the last two bytes of the field vary between recordings.
static constexpr uint8_t name_lead_byte = 0x08;
static constexpr char boot_name[] = "BRISTLY GOOPS";
static constexpr size_t boot_name_length = sizeof boot_name - 1;

int fail_phase(char* message, int32_t message_size, const char* format, ...) {
    if (message != nullptr && message_size > 0) {
        va_list args;
        va_start(args, format);
        std::vsnprintf(message, static_cast<size_t>(message_size), format, args);
        va_end(args);
    }
    write_map = nullptr;
    tape_attach(nullptr, 0, 0);
    return 1;
}

static uint16_t header_word(const rom_block& header, int32_t offset) {
    return static_cast<uint16_t>(header.bytes[offset] | header.bytes[offset + 1] << 8);
}

int boot_header_accepted(const rom_block* blocks, int32_t n) {
    if (n < 4) return 0;
    const rom_block& header = blocks[0];
    const int32_t payload = countdown_bytes;
    if (header.byte_count < header_block_bytes) return 0;
    if (header.bytes[payload] != header_type_program) return 0;
    if (header.bytes[payload + 5] != name_lead_byte) return 0;
    if (std::memcmp(&header.bytes[payload + 6], boot_name, boot_name_length) != 0) return 0;
    if (header_word(header, payload + 1) != boot_start) return 0;
    if (header_word(header, payload + 3) != boot_end) return 0;
    if (blocks[2].byte_count < program_block_bytes) return 0;
    return 1;
}

int run_extraction(const char* side_a_path, const char* side_b_path, tape_capture& capture,
                   progress_callback progress, char* message, int32_t message_size) {
    pulse_list side_a = {nullptr, 0};
    pulse_list side_b = {nullptr, 0};

    side_a.pulses = read_tap_image(side_a_path, &side_a.count, message, message_size);
    if (side_a.pulses == nullptr) return 1;
    side_b.pulses = read_tap_image(side_b_path, &side_b.count, message, message_size);
    if (side_b.pulses == nullptr) {
        free_pulse_list(side_a.pulses);
        return 1;
    }

    rom_block blocks[max_rom_blocks] = {};
    const int32_t n = decode_rom_blocks(side_a.pulses, side_a.count, blocks, max_rom_blocks);

    int result = 1;
    if (!boot_header_accepted(blocks, n)) {
        // Nothing has been touched yet, so there is nothing to undo.
        if (message != nullptr && message_size > 0) {
            std::snprintf(message, static_cast<size_t>(message_size), "%s",
                          "side A: not Quorlings (Morvain tape): boot header not found");
        }
    } else if (boot_side_a(side_a.pulses, side_a.count, blocks[0], blocks[2], blocks[3],
                           capture, progress, message, message_size) == 0 &&
               capture_side_b(side_b.pulses, side_b.count, capture, progress, message,
                              message_size) == 0) {
        result = 0;
    }

    free_pulse_list(side_a.pulses);
    free_pulse_list(side_b.pulses);
    if (result == 0 && progress != nullptr) progress("Done", 100);
    return result;
}

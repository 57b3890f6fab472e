// One extraction attempt: read both cassette sides, recognise side A by the
// boot file that the standard ROM loader reads first, then boot side A into
// the game's own loader and capture the eleven loads of side B.
//
// The standard format records the boot header and the boot program twice,
// so that a tape on which one copy is damaged still loads. Each copy opens
// with the 9 countdown bytes of the ROM loader's synchronisation and ends
// with a checksum; the payload of a header is the type, the start and end
// addresses (end exclusive) and a 16-byte name. As the ROM loader does, the
// attempt takes each of the two from the first copy that is whole and whose
// checksum holds, and the repeat where the first copy is damaged. Damage can
// split a copy into pieces and so shift every later block, so the copies are
// found by what they are, not by their place among the decoded blocks.
#include "extraction/extraction.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "extraction/diagnosis.h"
#include "extraction/spares.h"
#include "tape/audio_pulses.h"
#include "tape/tape_input.h"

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

bool is_boot_header(const rom_block& block) {
    const uint8_t* data = &block.bytes[rom_countdown_bytes];
    return rom_copy_sound(block, rom_header_bytes) && data[rom_header_type] == header_type_program &&
           data[rom_header_name] == name_lead_byte &&
           std::memcmp(&data[rom_header_name + 1], boot_name, boot_name_length) == 0 &&
           rom_data_word(block, rom_header_start) == boot_start &&
           rom_data_word(block, rom_header_end) == boot_end;
}

// Where the tape stands once the ROM loader has read the program: at the
// end-of-data marker after the program's second copy, where the game's own
// loader takes over. A sound repeat shows that place itself. Where the
// repeat is damaged, the place is where it must end: the ROM saver writes
// the repeat as long as the first copy, rom_repeat_gap_pulses after it, so
// it ends at the first copy's end plus the gap plus the first copy's span.
static int32_t program_end_pulse(const rom_block* blocks, int32_t n, int32_t program) {
    const rom_block& copy = blocks[program];
    if (rom_block_copy_kind(copy) == rom_repeat_copy) return copy.end_pulse;
    if (program + 1 < n) {
        const rom_block& next = blocks[program + 1];
        if (rom_block_copy_kind(next) == rom_repeat_copy && rom_copies_agree(copy, next)) {
            return next.end_pulse;
        }
    }
    return rom_repeat_end_pulse(copy);
}

int find_boot_file(const rom_block* blocks, int32_t n, boot_file* file) {
    int32_t header = 0;
    while (header < n && !is_boot_header(blocks[header])) ++header;
    if (header == n) return 0;
    // The program is as long as the header's addresses say.
    const int32_t program_bytes = rom_data_word(blocks[header], rom_header_end) -
                                  rom_data_word(blocks[header], rom_header_start);
    int32_t program = header + 1;
    while (program < n && !rom_copy_sound(blocks[program], program_bytes)) ++program;
    if (program == n) return 0;
    file->header = &blocks[header];
    file->program = &blocks[program];
    file->play_pulse = program_end_pulse(blocks, n, program);
    return 1;
}

// Reads one side; a recording's message names the side, a TAP's stays as
// the TAP reader words it.
static int read_side(const char* label, const char* path, const recording_options& options,
                     pulse_list* out, recording_facts* facts, char* message, int32_t message_size) {
    char detail[256] = {};
    if (read_tape_input(path, options, out, facts, detail, sizeof detail) == 0) return 0;
    if (message != nullptr && message_size > 0) {
        std::snprintf(message, static_cast<size_t>(message_size), facts->is_recording ? "%s: %s" : "%.0s%s",
                      label, detail);
    }
    return 1;
}

int run_extraction(const char* side_a_path, const char* side_b_path, tape_capture& capture,
                   progress_callback progress, char* message, int32_t message_size,
                   recording_session* recordings) {
    return run_extraction_reporting(side_a_path, side_b_path, capture, progress, message,
                                    message_size, nullptr, 0, recordings);
}

// What side A's decoded blocks are, for the report: each copy, whether its
// checksum holds, and which the boot takes.
static void report_boot_copies(const rom_block* blocks, int32_t n, const boot_file* boot,
                               attempt_report* report) {
    report->side_a_read = 1;
    report->copy_count = n < max_boot_copies ? n : max_boot_copies;
    report->header_copy = -1;
    report->program_copy = -1;
    int32_t program_bytes = 0;
    for (int32_t i = 0; i < report->copy_count; ++i) {
        const rom_block& block = blocks[i];
        boot_copy& copy = report->copies[i];
        copy.start_pulse = block.start_pulse;
        copy.end_pulse = block.end_pulse;
        copy.bytes = block.byte_count;
        copy.kind = rom_block_copy_kind(block);
        copy.checksum_holds = rom_block_checksum_holds(block) ? 1 : 0;
        copy.content = copy_other;
        if (is_boot_header(block)) {
            copy.content = copy_boot_header;
            program_bytes = rom_data_word(block, rom_header_end) -
                            rom_data_word(block, rom_header_start);
        } else if (program_bytes > 0 && rom_copy_sound(block, program_bytes)) {
            copy.content = copy_boot_program;
        }
        if (boot != nullptr && &block == boot->header) report->header_copy = i;
        if (boot != nullptr && &block == boot->program) report->program_copy = i;
    }
}

// Reads both sides into side_a and side_b; on failure both are freed and the
// message says why.
static int read_sides(const char* side_a_path, const char* side_b_path, recording_session& session,
                      pulse_list& side_a, pulse_list& side_b, char* message,
                      int32_t message_size) {
    session.facts[0] = session.facts[1] = recording_facts{};
    if (read_side("side A", side_a_path, session.options, &side_a, &session.facts[0], message,
                  message_size) != 0) {
        return 1;
    }
    recording_options options;
    if (!side_b_options(session.options, session.facts[0], side_a.pulses, side_a.count, &options)) {
        free_pulse_list(side_a.pulses);
        return fail_phase(message, message_size,
                          "side A: %s: no standard leader to measure the speed on (--speed auto)",
                          side_a_path);
    }
    if (read_side("side B", side_b_path, options, &side_b, &session.facts[1], message,
                  message_size) != 0) {
        free_pulse_list(side_a.pulses);
        return 1;
    }
    return 0;
}

int run_extraction_reporting(const char* side_a_path, const char* side_b_path,
                             tape_capture& capture, progress_callback progress, char* message,
                             int32_t message_size, attempt_report* report, int salvage,
                             recording_session* recordings, const spare_request* spares) {
    pulse_list side_a = {nullptr, 0};
    pulse_list side_b = {nullptr, 0};
    if (report != nullptr) {
        std::memset(report, 0, sizeof *report);
        report->phase = phase_read;
        report->header_copy = -1;
        report->program_copy = -1;
    }

    recording_session defaults{};
    recording_session& session = recordings != nullptr ? *recordings : defaults;
    if (read_sides(side_a_path, side_b_path, session, side_a, side_b, message, message_size) != 0) {
        if (report != nullptr && message != nullptr) {
            std::snprintf(report->message, sizeof report->message, "%s", message);
        }
        return 1;
    }

    if (report != nullptr) {
        const char* paths[2] = {side_a_path, side_b_path};
        for (int side = 0; side < 2; ++side) {
            char text[160];
            if (recording_cut_short_text(session.facts[side], text, sizeof text)) {
                std::snprintf(report->cut_short[side], sizeof report->cut_short[side], "side %c: %s: %s",
                              "AB"[side], paths[side], text);
            }
        }
    }

    const bool with_spares = spares != nullptr && spares->count > 0;
    rom_block blocks[max_rom_blocks] = {};
    int32_t n = decode_rom_blocks(side_a.pulses, side_a.count, blocks, max_rom_blocks);
    // The report of the spares belongs to the attempt whose side A holds
    // standard blocks; one that does not (side B given as side A) leaves an
    // earlier attempt's report as it is.
    if (with_spares && (n > 0 || spares->report->spare_count == 0)) {
        begin_mending(*spares, side_a_path, side_b_path);
    }

    int result = 1;
    boot_file boot = {nullptr, nullptr, 0};
    bool found = find_boot_file(blocks, n, &boot) != 0;
    const uint32_t* a_pulses = side_a.pulses;
    int32_t a_count = side_a.count;
    if (!found && with_spares && n > 0) {
        if (const pulse_list* mended = mend_side_a(side_a.pulses, side_a.count, *spares)) {
            a_pulses = mended->pulses;
            a_count = mended->count;
            n = decode_rom_blocks(a_pulses, a_count, blocks, max_rom_blocks);
            found = find_boot_file(blocks, n, &boot) != 0;
        }
    }
    if (report != nullptr) {
        report_boot_copies(blocks, n, found ? &boot : nullptr, report);
        report->phase = found ? phase_boot : phase_boot_header;
    }
    if (!found) {
        // Nothing has been touched yet, so there is nothing to undo.
        if (message != nullptr && message_size > 0) {
            std::snprintf(message, static_cast<size_t>(message_size), "%s",
                          "side A: not Quorlings (Morvain tape): boot header not found");
        }
    } else if (boot_side_a(a_pulses, a_count, boot, capture, progress, message, message_size) == 0) {
        if (report != nullptr) report->phase = phase_side_b;
        const int captured =
            with_spares
                ? capture_side_b_with_spares(side_b.pulses, side_b.count, capture, progress, message,
                                             message_size, report, salvage, *spares)
                : capture_side_b_reporting(side_b.pulses, side_b.count, capture, progress, message,
                                           message_size, report, salvage);
        if (captured == 0) result = 0;
    }
    if (report != nullptr) {
        if (result == 0) {
            report->phase = report->salvaged ? phase_side_b : phase_done;
        } else if (message != nullptr) {
            std::snprintf(report->message, sizeof report->message, "%s", message);
        }
    }

    free_pulse_list(side_a.pulses);
    free_pulse_list(side_b.pulses);
    if (with_spares) release_spares();
    if (result == 0 && progress != nullptr) progress("Done", 100);
    return result;
}

// What the page shows beside the tool's own output after a run: which
// input was side B (the one whose blocks hold the boot file is side A, as
// the extraction tells them apart when it tries both orders), where on
// side B each file's load began in seconds of tape, and a recording's
// pulses as a TAP image. The inputs are read again as the extraction read
// them: side A with the options, side B with side_b_options.
#include <cstdint>
#include <utility>

#include "extraction/capture_record.h"
#include "extraction/extraction.h"
#include "extraction/record_files.h"
#include "tape/recording.h"
#include "tape/tap_writer.h"
#include "tape/tape.h"
#include "tape/tape_input.h"
#include "web/web_api.h"

namespace {

tape_capture capture;

struct side_reading {
    pulse_list pulses{nullptr, 0};
    recording_facts facts{};
    ~side_reading() { free_pulse_list(pulses.pulses); }
};

bool read_side(const char* path, const recording_options& options, side_reading& side) {
    char message[256] = {};
    return read_tape_input(path, options, &side.pulses, &side.facts, message, sizeof message) == 0;
}

bool holds_boot_file(const side_reading& side) {
    rom_block blocks[max_rom_blocks] = {};
    const int32_t n = decode_rom_blocks(side.pulses.pulses, side.pulses.count, blocks, max_rom_blocks);
    boot_file boot{};
    return find_boot_file(blocks, n, &boot) != 0;
}

}  // namespace

int quorlings_web_sides(const char* first, const char* second, int32_t channel, int32_t invert, int32_t speed_auto,
                        double speed_percent, const char* tape_path, const char* first_tap, const char* second_tap,
                        double* starts) {
    const recording_options options{channel, invert != 0, speed_auto != 0, speed_percent};
    const char* inputs[2] = {first, second};
    const char* taps[2] = {first_tap, second_tap};
    int side_a = -1;
    side_reading a;
    for (int i = 0; i < 2 && side_a < 0; ++i) {
        side_reading candidate;
        if (read_side(inputs[i], options, candidate) && holds_boot_file(candidate)) {
            side_a = i;
            std::swap(a.pulses, candidate.pulses);
            a.facts = candidate.facts;
        }
    }
    if (side_a < 0) return -1;
    const int side_b = 1 - side_a;
    recording_options b_options;
    side_reading b;
    if (!side_b_options(options, a.facts, a.pulses.pulses, a.pulses.count, &b_options) ||
        !read_side(inputs[side_b], b_options, b)) {
        return -1;
    }
    const side_reading* sides[2] = {side_a == 0 ? &a : &b, side_a == 0 ? &b : &a};
    for (int i = 0; i < 2; ++i) {
        if (sides[i]->facts.is_recording && taps[i] != nullptr) {
            write_tap_image(taps[i], sides[i]->pulses.pulses, sides[i]->pulses.count);
        }
    }
    int partial = 0;
    char message[256] = {};
    if (read_tape_or_partial_file(tape_path, capture, &partial, message, sizeof message) != 0) return -1;
    for (int j = 0; j < side_b_file_count; ++j) {
        const int32_t pulse = capture.files[j].side_b_pulse;
        starts[j] = -1.0;
        if (pulse < 0 || pulse > b.pulses.count) continue;
        uint64_t cycles = 0;
        for (int32_t k = 0; k < pulse; ++k) cycles += b.pulses.pulses[k];
        starts[j] = static_cast<double>(cycles) / pal_cycles_per_second;
    }
    return side_b;
}

// quorlings-master: masters the sample cassette.
//
//   quorlings-master [--worn SEED] [--interrupt | --busy] PROGRAM_DIR OUT_DIR
//
// PROGRAM_DIR holds boot.bin, main.bin and game.bin as 64tass writes them
// (sample/build.sh assembles them). OUT_DIR receives side_a.tap, side_b.tap
// (TAP version 1) and manifest.txt. With --worn the pulses get a seeded
// jitter and glitches (SEED > 0). --interrupt says that the game carries the
// interrupt-driven side-B loader: its tables are checked and the manifest
// lists each file's way into the handler. --busy says that the game carries
// the busy side-B loader (a status line redrawn and a tune played while the
// tape loads); the manifest says so. The output depends on nothing but the
// inputs and the options.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sample/master/sample_tape.h"

static int usage(const char* program) {
    std::fprintf(stderr, "usage: %s [--worn SEED] [--interrupt | --busy] PROGRAM_DIR OUT_DIR\n", program);
    return 1;
}

int main(int argc, char** argv) {
    uint32_t wear_seed = 0;
    bool interrupt_loader = false;
    bool busy_loader = false;
    int arg = 1;
    for (; arg < argc && argv[arg][0] == '-'; ++arg) {
        if (std::strcmp(argv[arg], "--worn") == 0 && wear_seed == 0 && arg + 1 < argc) {
            wear_seed = static_cast<uint32_t>(std::strtoul(argv[++arg], nullptr, 10));
            if (wear_seed == 0) return usage(argv[0]);
        } else if (std::strcmp(argv[arg], "--interrupt") == 0 && !interrupt_loader) {
            interrupt_loader = true;
        } else if (std::strcmp(argv[arg], "--busy") == 0 && !busy_loader) {
            busy_loader = true;
        } else {
            return usage(argv[0]);
        }
    }
    if (argc - arg != 2 || (interrupt_loader && busy_loader)) return usage(argv[0]);
    const std::string program_dir = argv[arg];
    const std::string out_dir = argv[arg + 1];

    std::string error;
    sample_programs programs;
    pulse_vector side_a;
    side_a_layout layout_a;
    if (!read_sample_programs(program_dir, programs, error) ||
        (interrupt_loader && !game_has_interrupt_loader(programs.game, error)) ||
        !master_side_a(programs, side_a, layout_a, error)) {
        std::fprintf(stderr, "quorlings-master: %s\n", error.c_str());
        return 2;
    }
    pulse_vector side_b;
    side_b_layout layout_b;
    master_side_b(side_b, layout_b);

    if (wear_seed != 0) {
        side_a = wear_pulses(side_a, layout_a.pilots, wear_seed, nullptr);
        std::vector<int32_t> new_index;
        side_b = wear_pulses(side_b, layout_b.pilots, wear_seed + 1, &new_index);
        remap_layout(layout_b, new_index);
    }

    const std::string manifest = sample_manifest(side_a, side_b, layout_b, wear_seed, interrupt_loader, busy_loader);
    if (!write_bytes(out_dir + "/side_a.tap", tap_image_v1(side_a)) ||
        !write_bytes(out_dir + "/side_b.tap", tap_image_v1(side_b)) ||
        !write_bytes(out_dir + "/manifest.txt",
                     std::vector<uint8_t>(manifest.begin(), manifest.end()))) {
        std::fprintf(stderr, "quorlings-master: cannot write to %s\n", out_dir.c_str());
        return 3;
    }
    return 0;
}

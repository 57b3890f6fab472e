// Fuzz target for the tape input: arbitrary bytes as a TAP image, read into
// a pulse list and then scanned for ROM-loader blocks, which are then
// looked at as copies and searched for the boot file, as an extraction
// attempt does with side A.
//
// The reader takes a path, so the input is handed over through an anonymous
// in-memory file (memfd) opened once per process and rewritten for every
// run; the reader opens it by its /proc path and sees exactly the input's
// bytes, with no file left behind on disk.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "extraction/extraction.h"
#include "tape/tape.h"

namespace {

int input_fd = -1;
char input_path[64];

bool open_input_file() {
    if (input_fd >= 0) return true;
    input_fd = memfd_create("fuzz_tap", 0);
    if (input_fd < 0) return false;
    std::snprintf(input_path, sizeof input_path, "/proc/self/fd/%d", input_fd);
    return true;
}

bool store_input(const uint8_t* data, size_t size) {
    if (ftruncate(input_fd, 0) != 0) return false;
    size_t done = 0;
    while (done < size) {
        const ssize_t n = pwrite(input_fd, data + done, size - done, static_cast<off_t>(done));
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!open_input_file() || !store_input(data, size)) std::abort();

    char error_text[256];
    int32_t count = -1;
    uint32_t* pulses = read_tap_image(input_path, &count, error_text, sizeof error_text);
    if (pulses == nullptr) return 0;
    // Every pulse consumes at least one byte after the 20-byte header.
    if (count < 0 || static_cast<size_t>(count) + 20 > size) std::abort();

    rom_block blocks[8];
    const int32_t n = decode_rom_blocks(pulses, count, blocks, 8);
    if (n < 0 || n > 8) std::abort();
    for (int32_t i = 0; i < n; ++i) {
        const rom_block& block = blocks[i];
        if (block.byte_count <= 8 || block.byte_count > 256 ||
            block.end_pulse != block.start_pulse + 20 * block.byte_count ||
            block.end_pulse > count || (i > 0 && block.start_pulse <= blocks[i - 1].end_pulse))
            std::abort();
        const rom_copy_kind kind = rom_block_copy_kind(block);
        if (rom_block_data_start(block) != (kind == rom_piece ? 0 : 9) ||
            (kind == rom_piece && rom_block_checksum_holds(block)))
            std::abort();
    }
    boot_file file = {nullptr, nullptr, 0};
    if (find_boot_file(blocks, n, &file) &&
        (file.header < blocks || file.program <= file.header || file.program >= blocks + n ||
         file.play_pulse < file.program->end_pulse))
        std::abort();
    free_pulse_list(pulses);
    return 0;
}

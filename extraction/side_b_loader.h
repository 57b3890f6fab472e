// The game's side-B loader as the capture drives it: where it starts, where
// it has finished a file, how it is told the file number, and when a load is
// given up. Shared by the capture and the diagnosis of a failed load, which
// must stop a load at exactly the same moment.
#pragma once

#include <cstdint>

#include "extraction/diagnosis.h"
#include "machine/machine.h"

// The loader's entry, where the game calls it and where it starts over
// after a bad checksum or a header of another file.
inline constexpr uint16_t loader_start_pc = 0x14D3;
inline constexpr uint16_t loader_done_pc = 0x1566;
inline constexpr uint16_t file_number_byte = 0x12A2;
inline constexpr uint64_t frames_per_file = 30000;

// What the checks after a step of a load say: go on (-1) or why the load is
// given up. run_result is what cpu_run returned; first_frame is the frame
// counter at the start of the load. The checks look at the tape position
// and the frame counter, which only grow, so they hold from the first step
// boundary at which they hold, whatever steps cpu_run stopped at before.
inline int32_t load_given_up(int32_t run_result, uint64_t first_frame, int32_t count) {
    if (run_result < 0) return stop_processor;
    if (machine.frame - first_frame > frames_per_file) return stop_frame_limit;
    if (tape_position() >= count - 1) return stop_tape_ran_out;
    return -1;
}

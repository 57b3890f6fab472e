// ROM-loader block decoder: the blocks of the C64's standard tape format read
// straight from the pulse lengths, without emulating the loader.
//
// The ROM format writes three pulse lengths (short, medium, long; on PAL
// tapes about 384, 528 and 688 cycles). Their exact values depend on the
// recorder and the tape speed, so they are learnt from the recording: a
// histogram of pulse lengths in 8-cycle bins shows one peak per length, and
// the classes are split halfway between the peaks. A byte is a frame of 20
// pulses: a marker (long, medium), eight data bits least significant first
// (short, medium is 0; medium, short is 1) and a parity bit of the same form.
// A block is a run of whole frames. The boot reader looks only at the start
// of a recording, which bounds the work however long the tape is; the
// whole side is read in stretches of the same length, each with the
// classes of its own histogram (turbo data between two programs would
// outweigh the ROM format's peaks in one histogram of the side).
//
// The ROM saver records every block twice: the first copy opens with the
// countdown $89..$81, the repeat with $09..$01, and each ends with the XOR
// of its data bytes and the end-of-data marker (long, short); 79 short
// pulses lie between a copy's marker and its repeat. A frame broken by
// damage ends a block, so a damaged copy reaches the caller as pieces, and
// only the first of them opens with the countdown.
#include <cstdint>

#include "tape/tape.h"

static constexpr int32_t histogram_bins = 128;
static constexpr int32_t first_counted_bin = 33;  // 264 cycles
static constexpr int32_t last_counted_bin = 127;  // up to 1023 cycles
static constexpr int32_t peak_gap_min = 6;        // next peak's window, in bins
static constexpr int32_t peak_gap_max = 39;
static constexpr int32_t min_peak_count = 20;
static constexpr int32_t max_block_bytes = 256;
static constexpr int32_t min_kept_bytes = 9;

enum pulse_class { pulse_short, pulse_medium, pulse_long };

// The fullest bin in [first, last], last cut off at the top bin. The search
// starts from bin 0, which never counts anything, and only a strictly
// fuller bin replaces the best so far: ties go to the lowest bin, and a
// window without any counted pulse gives bin 0.
static int32_t find_peak(const int32_t* histogram, int32_t first, int32_t last) {
    if (last > last_counted_bin) last = last_counted_bin;
    int32_t best = 0;
    for (int32_t bin = first; bin <= last; ++bin) {
        if (histogram[bin] > histogram[best]) best = bin;
    }
    return best;
}

bool learn_rom_pulse_classes(const uint32_t* pulses, int32_t count, rom_pulse_classes* out) {
    const int32_t n = count < rom_scan_limit ? count : rom_scan_limit;
    int32_t histogram[histogram_bins] = {};
    for (int32_t i = 0; i < n; ++i) {
        const uint32_t bin = pulses[i] / 8;
        if (bin >= first_counted_bin && bin <= last_counted_bin) ++histogram[bin];
    }
    const int32_t p1 = find_peak(histogram, first_counted_bin, last_counted_bin);
    const int32_t p2 = find_peak(histogram, p1 + peak_gap_min, p1 + peak_gap_max);
    const int32_t p3 = find_peak(histogram, p2 + peak_gap_min, p2 + peak_gap_max);
    const int32_t peaks[3] = {p1, p2, p3};
    for (int k = 0; k < 3; ++k) {
        out->peak_bins[k] = peaks[k];
        out->peak_counts[k] = histogram[peaks[k]];
    }
    // Midpoints between the lower edges of the peak bins: 8 * (a + b) / 2.
    out->medium_from = static_cast<uint32_t>(4 * (p1 + p2));
    out->long_from = static_cast<uint32_t>(4 * (p2 + p3));
    return p1 != 0 && histogram[p2] >= min_peak_count && histogram[p3] >= min_peak_count;
}

static pulse_class classify(uint32_t v, const rom_pulse_classes& t) {
    if (v < t.medium_from) return pulse_short;
    return v < t.long_from ? pulse_medium : pulse_long;
}

// One bit cell: short, medium is 0 and medium, short is 1; anything else is
// no bit at all (-1).
static int bit_cell(const uint32_t* pair, const rom_pulse_classes& t) {
    const pulse_class first = classify(pair[0], t);
    const pulse_class second = classify(pair[1], t);
    if (first == pulse_short && second == pulse_medium) return 0;
    if (first == pulse_medium && second == pulse_short) return 1;
    return -1;
}

// Decodes the 20-pulse frame at frame; false when it is not a whole byte.
// The parity bit must be a well-formed cell, but its value is not compared
// with the data: only the shape of the frame decides whether it is a byte.
static bool decode_frame(const uint32_t* frame, const rom_pulse_classes& t, uint8_t* value) {
    if (classify(frame[0], t) != pulse_long || classify(frame[1], t) != pulse_medium) {
        return false;
    }
    unsigned byte = 0;
    for (int k = 0; k < 8; ++k) {
        const int bit = bit_cell(frame + 2 + 2 * k, t);
        if (bit < 0) return false;
        byte |= static_cast<unsigned>(bit) << k;
    }
    if (bit_cell(frame + 18, t) < 0) return false;
    *value = static_cast<uint8_t>(byte);
    return true;
}

// Reads whole frames from pulse start into block until an invalid frame,
// a full block or the end of the n pulses; returns the first pulse after
// the last whole frame.
static int32_t read_block(const uint32_t* pulses, int32_t n, int32_t start,
                          const rom_pulse_classes& t, rom_block* block) {
    block->start_pulse = start;
    block->byte_count = 0;
    int32_t u = start;
    while (u + rom_frame_pulses <= n && block->byte_count < max_block_bytes) {
        uint8_t value = 0;
        if (!decode_frame(pulses + u, t, &value)) break;
        block->bytes[block->byte_count++] = value;
        u += rom_frame_pulses;
    }
    block->end_pulse = u;
    return u;
}

// Decodes the blocks whose first marker lies in [begin, scan_end) into
// blocks, up to max_blocks; a block may run on to read_limit. Returns how
// many were stored and the first pulse after the last block read in *next.
static int32_t decode_span(const uint32_t* pulses, int32_t begin, int32_t scan_end, int32_t read_limit,
                           const rom_pulse_classes& t, rom_block* blocks, int32_t max_blocks, int32_t* next) {
    int32_t stored = 0;
    int32_t m = begin;
    while (stored < max_blocks && m < scan_end && m + rom_frame_pulses + 1 <= read_limit) {
        if (classify(pulses[m], t) != pulse_long || classify(pulses[m + 1], t) != pulse_medium) {
            ++m;
            continue;
        }
        // Every ROM block begins with nine countdown bytes, so a run of 8
        // frames or fewer is no block; its record is overwritten by the next.
        const int32_t end = read_block(pulses, read_limit, m, t, &blocks[stored]);
        if (blocks[stored].byte_count >= min_kept_bytes) ++stored;
        // The frames just read are not searched again, kept or not.
        m = end + 1;
    }
    *next = m;
    return stored;
}

int32_t decode_rom_blocks(const uint32_t* pulses, int32_t count, rom_block* blocks,
                          int32_t max_blocks) {
    const int32_t n = count < rom_scan_limit ? count : rom_scan_limit;
    rom_pulse_classes t{};
    if (!learn_rom_pulse_classes(pulses, count, &t)) return 0;
    if (n <= rom_frame_pulses) return 0;
    int32_t next = 0;
    return decode_span(pulses, 0, n, n, t, blocks, max_blocks, &next);
}

int32_t decode_side_rom_blocks(const uint32_t* pulses, int32_t count, rom_block* blocks,
                               int32_t max_blocks) {
    int32_t stored = 0;
    int32_t next = 0;
    for (int32_t stretch = 0; stretch < count && stored < max_blocks; stretch += rom_scan_limit) {
        const int32_t stretch_end = count - stretch < rom_scan_limit ? count : stretch + rom_scan_limit;
        rom_pulse_classes t{};
        if (!learn_rom_pulse_classes(pulses + stretch, stretch_end - stretch, &t)) continue;
        const int32_t begin = next > stretch ? next : stretch;
        stored += decode_span(pulses, begin, stretch_end, count, t, blocks + stored, max_blocks - stored, &next);
    }
    return stored;
}

rom_copy_kind rom_block_copy_kind(const rom_block& block) {
    if (block.byte_count < rom_countdown_bytes) return rom_piece;
    const uint8_t first = block.bytes[0];
    if (first != rom_first_countdown && first != rom_repeat_countdown) return rom_piece;
    for (int32_t i = 1; i < rom_countdown_bytes; ++i) {
        if (block.bytes[i] != first - i) return rom_piece;
    }
    return first == rom_first_countdown ? rom_first_copy : rom_repeat_copy;
}

int32_t rom_block_data_start(const rom_block& block) {
    return rom_block_copy_kind(block) == rom_piece ? 0 : rom_countdown_bytes;
}

bool rom_block_checksum_holds(const rom_block& block) {
    if (rom_block_copy_kind(block) == rom_piece || block.byte_count <= rom_countdown_bytes) {
        return false;
    }
    uint8_t sum = 0;
    for (int32_t i = rom_countdown_bytes; i < block.byte_count - 1; ++i) sum ^= block.bytes[i];
    return sum == block.bytes[block.byte_count - 1];
}

bool rom_copy_sound(const rom_block& block, int32_t data_bytes) {
    return block.byte_count == rom_countdown_bytes + data_bytes + 1 &&
           rom_block_checksum_holds(block);
}

bool rom_copies_agree(const rom_block& a, const rom_block& b) {
    const int32_t start_a = rom_block_data_start(a);
    const int32_t start_b = rom_block_data_start(b);
    const int32_t length = a.byte_count - start_a;
    if (length != b.byte_count - start_b) return false;
    for (int32_t i = 0; i < length; ++i) {
        if (a.bytes[start_a + i] != b.bytes[start_b + i]) return false;
    }
    return true;
}

int32_t rom_repeat_end_pulse(const rom_block& first) {
    return first.end_pulse + rom_repeat_gap_pulses + (first.end_pulse - first.start_pulse);
}

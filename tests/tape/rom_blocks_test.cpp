// ROM-loader blocks decoded from pulses: the pulse classes learnt from the
// histogram, the byte frames, where blocks begin and end, and the limits on
// how much of the recording is looked at and how many blocks are kept; which
// copy a block is and whether its checksum holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <utility>
#include <vector>

#include "sample/master/tap_format.h"
#include "support/rom_damage.h"
#include "tape/tape.h"

namespace {

// Pulse lengths used to write one frame.
struct lengths {
    uint32_t s, m, l;
};
constexpr lengths pal = {rom_short, rom_medium, rom_long};  // bins 48, 66, 86

// A byte frame written with the given lengths, with odd parity.
void append_frame(pulse_vector& out, uint8_t value, lengths c) {
    out.push_back(c.l);
    out.push_back(c.m);
    int parity = 1;
    for (int bit = 0; bit < 8; ++bit) {
        const int b = (value >> bit) & 1;
        parity ^= b;
        out.push_back(b ? c.m : c.s);
        out.push_back(b ? c.s : c.m);
    }
    out.push_back(parity ? c.m : c.s);
    out.push_back(parity ? c.s : c.m);
}

uint8_t frame_value(int i) { return static_cast<uint8_t>(i * 37 + 5); }

void append_frames(pulse_vector& out, int frames, lengths c = pal, int first = 0) {
    for (int i = first; i < first + frames; ++i) append_frame(out, frame_value(i), c);
}

// Pulses of the given 8-cycle bins, in ascending bin order, so that no long
// pulse is followed by a medium one and no block begins among them.
pulse_vector histogram_pulses(const std::vector<std::pair<uint32_t, int>>& bins) {
    pulse_vector out;
    for (const auto& [bin, count] : bins) out.insert(out.end(), static_cast<size_t>(count), bin * 8);
    return out;
}

// Every frame holds more medium pulses than short ones; as on a real tape,
// a leader of short pulses keeps the shorts the first peak.
const pulse_vector pal_histogram = histogram_pulses({{48, 4000}, {66, 500}, {86, 500}});

struct decoded {
    int32_t count;
    std::vector<rom_block> blocks;
};

decoded decode(const pulse_vector& pulses, int32_t max_blocks = 8) {
    decoded d{0, std::vector<rom_block>(static_cast<size_t>(max_blocks) + 2)};
    for (auto& b : d.blocks) b.start_pulse = b.end_pulse = b.byte_count = -1;
    d.count = decode_rom_blocks(pulses.data(), static_cast<int32_t>(pulses.size()),
                                d.blocks.data(), max_blocks);
    return d;
}

void expect_frames(const rom_block& block, int32_t start, int frames, int first = 0) {
    EXPECT_EQ(block.start_pulse, start);
    EXPECT_EQ(block.byte_count, frames);
    EXPECT_EQ(block.end_pulse, start + 20 * frames);
    for (int i = 0; i < frames && i < 256; ++i) {
        ASSERT_EQ(block.bytes[i], frame_value(first + i)) << "byte " << i;
    }
}

struct threshold_case {
    const char* name;
    std::vector<std::pair<uint32_t, int>> bins;
    uint32_t t1, t2;
};

// The thresholds are probed with frames whose pulses sit on either side of
// them: only lengths that fall into the intended classes make bytes.
TEST(RomBlocks, SplitsPulseClassesHalfwayBetweenTheHistogramPeaks) {
    const threshold_case cases[] = {
        {"peaks at 48, 66, 86", {{48, 500}, {66, 500}, {86, 500}}, 456, 608},
        {"peaks at 40, 58, 76", {{40, 500}, {58, 500}, {76, 500}}, 392, 536},
        {"ties go to the lowest bin",
         {{47, 500}, {48, 500}, {66, 500}, {67, 500}, {86, 500}, {90, 500}}, 452, 608},
        {"a fuller bin 5 above a peak is outside its window",
         {{48, 600}, {53, 550}, {66, 500}, {86, 500}}, 456, 608},
        {"a fuller bin 40 above a peak is outside its window",
         {{48, 600}, {66, 500}, {86, 400}, {106, 450}}, 456, 608},
        {"windows reach 6 and 39 bins above the peak",
         {{48, 600}, {54, 500}, {93, 500}}, 408, 588},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const pulse_vector histogram = histogram_pulses(c.bins);
        rom_pulse_classes classes{};
        EXPECT_TRUE(learn_rom_pulse_classes(histogram.data(),
                                            static_cast<int32_t>(histogram.size()), &classes));
        EXPECT_EQ(classes.medium_from, c.t1);
        EXPECT_EQ(classes.long_from, c.t2);
        const struct {
            lengths frame;
            bool valid;
        } probes[] = {
            {{c.t1 - 1, c.t1, c.t2}, true},
            {{c.t1 - 1, c.t2 - 1, c.t2}, true},
            {{c.t1, c.t1, c.t2}, false},          // short read as medium
            {{c.t1 - 1, c.t1 - 1, c.t2}, false},  // medium read as short
            {{c.t1 - 1, c.t2, c.t2}, false},      // medium read as long
            {{c.t1 - 1, c.t1, c.t2 - 1}, false},  // long read as medium
        };
        for (const auto& p : probes) {
            SCOPED_TRACE(testing::Message() << "lengths " << p.frame.s << " " << p.frame.m << " "
                                            << p.frame.l);
            pulse_vector pulses = histogram_pulses(c.bins);
            const auto start = static_cast<int32_t>(pulses.size());
            append_frames(pulses, 10, p.frame);
            const decoded d = decode(pulses);
            if (p.valid) {
                ASSERT_EQ(d.count, 1);
                expect_frames(d.blocks[0], start, 10);
            } else {
                EXPECT_EQ(d.count, 0);
            }
        }
    }
}

struct peak_count_case {
    const char* name;
    int extra_longs;    // beside the 9 frame markers
    int extra_mediums;  // in bin 66, beside 18 from the frames
    int32_t blocks;
};

// Nine frames of $00 whose medium pulses are spread over bins 66..70, 18 in
// each, so that extra pulses decide whether the medium and long peaks hold
// 20 pulses. The long pulses (bin 88) lie beyond the medium peak's window so
// that their count cannot take the medium peak's place. The short peak is
// far fuller either way.
TEST(RomBlocks, NeedsTwentyPulsesInTheMediumAndLongPeaks) {
    const peak_count_case cases[] = {
        {"19 long", 10, 2, 0},
        {"20 long", 11, 2, 1},
        {"19 medium", 20, 1, 0},
        {"20 medium", 20, 2, 1},
    };
    constexpr uint32_t long_pulse = 704;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pulse_vector pulses;
        for (int i = 0; i < c.extra_longs; ++i) {
            pulses.push_back(long_pulse);
            pulses.push_back(rom_short);
        }
        pulses.insert(pulses.end(), static_cast<size_t>(c.extra_mediums), rom_medium);
        const auto start = static_cast<int32_t>(pulses.size());
        int next_medium = 0;
        for (int f = 0; f < 9; ++f) {
            pulse_vector frame;
            rom_append_byte(frame, 0x00);
            for (uint32_t& p : frame) {
                if (p == rom_long) p = long_pulse;
                if (p == rom_medium) p = rom_medium + 8 * static_cast<uint32_t>(next_medium++ % 5);
            }
            pulses.insert(pulses.end(), frame.begin(), frame.end());
        }
        const decoded d = decode(pulses);
        ASSERT_EQ(d.count, c.blocks);
        if (c.blocks == 1) {
            EXPECT_EQ(d.blocks[0].start_pulse, start);
            EXPECT_EQ(d.blocks[0].byte_count, 9);
        }
        rom_pulse_classes classes{};
        EXPECT_EQ(learn_rom_pulse_classes(pulses.data(), static_cast<int32_t>(pulses.size()),
                                          &classes),
                  c.blocks == 1);
        EXPECT_EQ(classes.peak_bins[0], 48);
        EXPECT_EQ(classes.peak_bins[1], 66);
        EXPECT_EQ(classes.peak_bins[2], 88);
        EXPECT_EQ(classes.peak_counts[1], 18 + c.extra_mediums);
        EXPECT_EQ(classes.peak_counts[2], 9 + c.extra_longs);
    }
}

TEST(RomBlocks, KeepsOnlyRunsOfMoreThanEightFrames) {
    pulse_vector pulses = pal_histogram;
    const auto start = static_cast<int32_t>(pulses.size());
    append_frames(pulses, 8);
    decoded d = decode(pulses);
    EXPECT_EQ(d.count, 0);
    expect_frames(d.blocks[0], start, 8);  // decoded, then dropped

    append_frames(pulses, 1, pal, 8);
    d = decode(pulses);
    ASSERT_EQ(d.count, 1);
    expect_frames(d.blocks[0], start, 9);
}

TEST(RomBlocks, AShortRunIsOverwrittenByTheNextBlock) {
    pulse_vector pulses = pal_histogram;
    append_frames(pulses, 8);
    pulses.push_back(rom_short);
    const auto second = static_cast<int32_t>(pulses.size());
    append_frames(pulses, 9, pal, 100);
    const decoded d = decode(pulses);
    ASSERT_EQ(d.count, 1);
    expect_frames(d.blocks[0], second, 9, 100);
}

struct parity_case {
    const char* name;
    uint32_t first, second;
    int32_t bytes;
};

// Frame 9 of twelve gets its parity pair replaced: a well-formed bit of
// either value is accepted, anything else ends the block before that frame.
TEST(RomBlocks, ParityMustBeAWellFormedBitOfAnyValue) {
    const parity_case cases[] = {
        {"short, medium", rom_short, rom_medium, 12},
        {"medium, short", rom_medium, rom_short, 12},
        {"two mediums", rom_medium, rom_medium, 9},
        {"two shorts", rom_short, rom_short, 9},
        {"long, short", rom_long, rom_short, 9},
        {"short, long", rom_short, rom_long, 9},
        {"medium, long", rom_medium, rom_long, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pulse_vector pulses = pal_histogram;
        const auto start = static_cast<int32_t>(pulses.size());
        append_frames(pulses, 12);
        const size_t parity = static_cast<size_t>(start) + 9 * 20 + 18;
        pulses[parity] = c.first;
        pulses[parity + 1] = c.second;
        const decoded d = decode(pulses);
        ASSERT_EQ(d.count, 1);
        expect_frames(d.blocks[0], start, c.bytes);
    }
}

TEST(RomBlocks, ABadDataBitEndsTheBlock) {
    pulse_vector pulses = pal_histogram;
    const auto start = static_cast<int32_t>(pulses.size());
    append_frames(pulses, 12);
    pulses[static_cast<size_t>(start) + 10 * 20 + 2 + 2 * 5] = rom_long;
    const decoded d = decode(pulses);
    ASSERT_EQ(d.count, 1);
    expect_frames(d.blocks[0], start, 10);
}

// After 256 bytes the block is full; the scan goes on one pulse after it, so
// the 257th frame is lost and the next block begins with the 258th.
TEST(RomBlocks, AFullBlockEndsAfter256BytesAndSkipsTheNextFrame) {
    pulse_vector pulses = pal_histogram;
    const auto start = static_cast<int32_t>(pulses.size());
    append_frames(pulses, 270);
    const decoded d = decode(pulses);
    ASSERT_EQ(d.count, 2);
    expect_frames(d.blocks[0], start, 256);
    EXPECT_EQ(d.blocks[0].end_pulse, start + 5120);
    expect_frames(d.blocks[1], start + 257 * 20, 13, 257);
}

// Only the first 50000 pulses are looked at: a block must end within them.
TEST(RomBlocks, LooksAtTheFirst50000PulsesOnly) {
    const struct {
        int32_t start;
        int32_t blocks;
    } cases[] = {{49820, 1}, {49821, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        pulse_vector pulses = pal_histogram;
        pulses.resize(static_cast<size_t>(c.start), rom_short);
        append_frames(pulses, 12);
        const decoded d = decode(pulses);
        ASSERT_EQ(d.count, c.blocks);
        if (c.blocks == 1) {
            expect_frames(d.blocks[0], c.start, 9);
        }
    }
}

TEST(RomBlocks, PulsesBeyondTheFirst50000DoNotShapeTheHistogram) {
    // Counted, 100000 pulses of 320 cycles would become the short peak and
    // make the real shorts the medium class.
    pulse_vector pulses = pal_histogram;
    const auto start = static_cast<int32_t>(pulses.size());
    append_frames(pulses, 12);
    pulses.resize(50000, rom_short);
    pulses.resize(150000, 320);
    const decoded d = decode(pulses);
    ASSERT_EQ(d.count, 1);
    expect_frames(d.blocks[0], start, 12);
}

// Ten blocks of nine frames, each one pulse after the end of the last.
TEST(RomBlocks, StoresAtMostTheRecordsGivenInTapeOrder) {
    pulse_vector pulses = pal_histogram;
    std::vector<int32_t> starts;
    for (int b = 0; b < 10; ++b) {
        pulses.push_back(rom_short);
        starts.push_back(static_cast<int32_t>(pulses.size()));
        append_frames(pulses, 9, pal, 9 * b);
    }
    for (int32_t max_blocks : {10, 8, 3}) {
        SCOPED_TRACE(max_blocks);
        const decoded d = decode(pulses, max_blocks);
        ASSERT_EQ(d.count, max_blocks);
        for (int32_t b = 0; b < max_blocks; ++b) expect_frames(d.blocks[b], starts[b], 9, 9 * b);
        EXPECT_EQ(d.blocks[max_blocks].byte_count, -1) << "no record beyond the limit is touched";
    }
}

TEST(RomBlocks, DecodesBothCopiesOfHeaderAndProgram) {
    std::vector<uint8_t> header(192, 0x20);
    header[0] = 3;
    header[1] = 0x01;
    header[2] = 0x08;
    header[3] = 0x65;
    header[4] = 0x08;
    std::vector<uint8_t> program(100);
    for (size_t i = 0; i < program.size(); ++i) program[i] = static_cast<uint8_t>(i * 7 + 1);
    pulse_vector pulses;
    rom_append_file(pulses, header, program);
    ASSERT_LT(pulses.size(), 50000u);

    auto copy = [](const std::vector<uint8_t>& data, bool repeat) {
        std::vector<uint8_t> bytes;
        uint8_t checksum = 0;
        for (int i = 9; i >= 1; --i) bytes.push_back(static_cast<uint8_t>(repeat ? i : 0x80 + i));
        for (uint8_t b : data) {
            bytes.push_back(b);
            checksum ^= b;
        }
        bytes.push_back(checksum);
        return bytes;
    };
    const std::vector<uint8_t> expected[] = {copy(header, false), copy(header, true),
                                             copy(program, false), copy(program, true)};
    const decoded d = decode(pulses);
    ASSERT_EQ(d.count, 4);
    EXPECT_EQ(d.blocks[0].start_pulse, 27136);
    for (int b = 0; b < 4; ++b) {
        SCOPED_TRACE(b);
        const rom_block& block = d.blocks[b];
        EXPECT_EQ(block.end_pulse, block.start_pulse + 20 * block.byte_count);
        EXPECT_EQ(std::vector<uint8_t>(block.bytes, block.bytes + block.byte_count), expected[b]);
    }
}

struct copy_case {
    const char* name;
    std::vector<uint8_t> bytes;
    rom_copy_kind kind;
    bool checksum;
};

rom_block block_of(const std::vector<uint8_t>& bytes) {
    rom_block block = {};
    block.byte_count = static_cast<int32_t>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), block.bytes);
    return block;
}

TEST(RomBlocks, TellsCopiesByTheirCountdownAndChecksThem) {
    const std::vector<uint8_t> first = {0x89, 0x88, 0x87, 0x86, 0x85, 0x84, 0x83, 0x82, 0x81};
    const std::vector<uint8_t> repeat = {9, 8, 7, 6, 5, 4, 3, 2, 1};
    auto with = [](std::vector<uint8_t> bytes, std::initializer_list<uint8_t> more) {
        bytes.insert(bytes.end(), more);
        return bytes;
    };
    const copy_case cases[] = {
        {"first copy", with(first, {0x12, 0x34, 0x56, 0x70}), rom_first_copy, true},
        {"repeat", with(repeat, {0x12, 0x34, 0x56, 0x70}), rom_repeat_copy, true},
        {"checksum off by one bit", with(first, {0x12, 0x34, 0x56, 0x71}), rom_first_copy, false},
        {"checksum of no data", with(repeat, {0x00}), rom_repeat_copy, true},
        {"countdown alone", first, rom_first_copy, false},
        {"countdown ending in $80", with({0x89, 0x88, 0x87, 0x86, 0x85, 0x84, 0x83, 0x82, 0x80},
                                         {0x12, 0x12}), rom_piece, false},
        {"countdowns mixed", with({0x89, 0x88, 0x87, 0x86, 5, 4, 3, 2, 1}, {0x12, 0x12}), rom_piece,
         false},
        {"eight countdown bytes", with({0x88, 0x87, 0x86, 0x85, 0x84, 0x83, 0x82, 0x81}, {0x00}),
         rom_piece, false},
    };
    for (const copy_case& c : cases) {
        SCOPED_TRACE(c.name);
        const rom_block block = block_of(c.bytes);
        EXPECT_EQ(rom_block_copy_kind(block), c.kind);
        EXPECT_EQ(rom_block_data_start(block), c.kind == rom_piece ? 0 : 9);
        EXPECT_EQ(rom_block_checksum_holds(block), c.checksum);
        const int32_t data_bytes = block.byte_count - 10;
        EXPECT_EQ(rom_copy_sound(block, data_bytes), c.checksum);
        EXPECT_FALSE(rom_copy_sound(block, data_bytes - 1));
        EXPECT_FALSE(rom_copy_sound(block, data_bytes + 1));
    }
    // Copies agree by what follows the countdown; a piece from its start.
    const rom_block a = block_of(with(first, {1, 2, 3}));
    EXPECT_TRUE(rom_copies_agree(a, block_of(with(repeat, {1, 2, 3}))));
    EXPECT_TRUE(rom_copies_agree(a, block_of({1, 2, 3})));
    EXPECT_FALSE(rom_copies_agree(a, block_of(with(repeat, {1, 2, 4}))));
    EXPECT_FALSE(rom_copies_agree(a, block_of(with(repeat, {1, 2, 3, 0}))));
    EXPECT_FALSE(rom_copies_agree(a, block_of(with(repeat, {1, 2}))));
}

// A recorded header and program with a broken frame in the header's first
// copy and a misread byte in the program's: the first splits into a short
// copy and a piece, the second keeps its shape and fails its checksum.
TEST(RomBlocks, DamagedCopiesShowAsPiecesOrByTheirChecksum) {
    std::vector<uint8_t> program(100);
    for (size_t i = 0; i < program.size(); ++i) program[i] = static_cast<uint8_t>(i * 7 + 1);
    pulse_vector clean;
    rom_append_file(clean, std::vector<uint8_t>(192, 0x20), program);
    const decoded c = decode(clean);
    ASSERT_EQ(c.count, 4);
    EXPECT_TRUE(rom_copies_agree(c.blocks[0], c.blocks[1]));
    EXPECT_TRUE(rom_copies_agree(c.blocks[2], c.blocks[3]));
    EXPECT_FALSE(rom_copies_agree(c.blocks[0], c.blocks[2]));
    for (int copy : {0, 2}) {
        EXPECT_EQ(rom_repeat_end_pulse(c.blocks[copy]), c.blocks[copy + 1].end_pulse);
    }

    pulse_vector pulses = clean;
    damage_rom_byte(pulses, c.blocks[0].start_pulse, 60, rom_damage::broken_frame);
    damage_rom_byte(pulses, c.blocks[2].start_pulse, 60, rom_damage::misread_bit);
    const decoded d = decode(pulses);
    ASSERT_EQ(d.count, 5);
    const struct {
        int32_t start, bytes;
        rom_copy_kind kind;
        bool checksum;
    } expected[] = {
        {c.blocks[0].start_pulse, 60, rom_first_copy, false},
        {c.blocks[0].start_pulse + 61 * 20, 202 - 61, rom_piece, false},
        {c.blocks[1].start_pulse, 202, rom_repeat_copy, true},
        {c.blocks[2].start_pulse, 110, rom_first_copy, false},
        {c.blocks[3].start_pulse, 110, rom_repeat_copy, true},
    };
    for (int b = 0; b < 5; ++b) {
        SCOPED_TRACE(b);
        EXPECT_EQ(d.blocks[b].start_pulse, expected[b].start);
        EXPECT_EQ(d.blocks[b].byte_count, expected[b].bytes);
        EXPECT_EQ(rom_block_copy_kind(d.blocks[b]), expected[b].kind);
        EXPECT_EQ(rom_block_checksum_holds(d.blocks[b]), expected[b].checksum);
    }
    EXPECT_FALSE(rom_copies_agree(d.blocks[3], d.blocks[4]));
    EXPECT_EQ(d.blocks[3].bytes[60] ^ d.blocks[4].bytes[60], 1) << "bit 0 misread";
}

}  // namespace

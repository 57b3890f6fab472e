// The committed sample images, read without the machine model: side A
// starts with the boot file that the extraction accepts, and a plain
// decoder of the turbo format finds every block and file with the contents
// that the generator defines, in the clean and in the worn recording.
#include <gtest/gtest.h>

#include <cstdlib>

#include "extraction/extraction.h"
#include "sample/master/sample_content.h"
#include "sample/master/sample_tape.h"
#include "tape/tape.h"
#include "tests/sample/sample_support.h"

namespace {

struct decoded_block {
    uint8_t number;
    uint16_t address;
    std::vector<uint8_t> data;
};

// The turbo format as the loaders read it: at least 64 short pulses, one
// long pulse, the sync byte, header, data, XOR checksum. A block whose sync
// byte or checksum is wrong is dropped.
std::vector<decoded_block> decode_turbo(const uint32_t* pulses, int32_t count,
                                        const turbo_timing& timing) {
    const uint32_t threshold = (timing.zero + timing.one) / 2;
    std::vector<decoded_block> blocks;
    int32_t i = 0;
    auto bit = [&](int32_t at) { return pulses[at] >= threshold ? 1 : 0; };
    auto byte = [&](int32_t& at) {
        int value = 0;
        for (int k = 0; k < 8; ++k) value = (value << 1) | bit(at++);
        return static_cast<uint8_t>(value);
    };
    int zeros = 0;
    while (i < count) {
        if (!bit(i)) {
            ++zeros;
            ++i;
            continue;
        }
        const bool starts = zeros >= 64;
        zeros = 0;
        ++i;
        if (!starts || i + 48 > count) continue;
        int32_t at = i;
        if (byte(at) != turbo_sync) continue;
        uint8_t header[5];
        uint8_t sum = 0;
        for (uint8_t& b : header) sum ^= (b = byte(at));
        decoded_block block{header[0], static_cast<uint16_t>(header[1] | header[2] << 8), {}};
        const int32_t length = header[3] | header[4] << 8;
        if (at + 8 * (length + 1) > count) break;
        for (int32_t k = 0; k < length; ++k) {
            block.data.push_back(byte(at));
            sum ^= block.data.back();
        }
        if (byte(at) != sum) continue;
        blocks.push_back(block);
        i = at;
    }
    return blocks;
}

struct tap_pulses {
    uint32_t* pulses = nullptr;
    int32_t count = 0;
    explicit tap_pulses(const std::string& path) {
        char error[256] = {};
        pulses = read_tap_image(path.c_str(), &count, error, sizeof error);
        EXPECT_NE(pulses, nullptr) << error;
    }
    ~tap_pulses() { free_pulse_list(pulses); }
    tap_pulses(const tap_pulses&) = delete;
    tap_pulses& operator=(const tap_pulses&) = delete;
};

class SampleImages : public ::testing::TestWithParam<const char*> {};

}  // namespace

TEST_P(SampleImages, SideAStartsWithTheAcceptedBootFile) {
    tap_pulses side_a(sample_path(std::string(GetParam()) + "side_a.tap"));
    ASSERT_NE(side_a.pulses, nullptr);
    rom_block blocks[8];
    const int32_t n = decode_rom_blocks(side_a.pulses, side_a.count, blocks, 8);
    ASSERT_EQ(n, 4);
    boot_file boot = {};
    ASSERT_EQ(find_boot_file(blocks, n, &boot), 1);
    EXPECT_EQ(boot.header, &blocks[0]);
    EXPECT_EQ(boot.program, &blocks[2]);
    EXPECT_EQ(boot.play_pulse, blocks[3].end_pulse);
    for (int copy = 0; copy < 2; ++copy) {
        EXPECT_EQ(blocks[copy].byte_count, 9 + 192 + 1);
        EXPECT_EQ(blocks[2 + copy].byte_count, 9 + 156 + 1);
        // Each repeat lies where the gap after its first copy puts it, the
        // rule by which a damaged repeat's end is found.
        EXPECT_EQ(rom_repeat_end_pulse(blocks[2 * copy]), blocks[2 * copy + 1].end_pulse);
    }
    // The boot program's entry and the IRQ vector the KERNAL gives it.
    EXPECT_EQ(blocks[2].bytes[9 + 0x02A6 - 0x029F], 0x20);
}

TEST_P(SampleImages, TurboBlocksOfSideAHoldTheLoadingScreenAndTheGame) {
    tap_pulses side_a(sample_path(std::string(GetParam()) + "side_a.tap"));
    ASSERT_NE(side_a.pulses, nullptr);
    const std::vector<decoded_block> blocks =
        decode_turbo(side_a.pulses, side_a.count, side_a_timing);
    ASSERT_EQ(blocks.size(), static_cast<size_t>(side_a_block_count));
    const uint16_t addresses[side_a_block_count] = {0xC400, 0xC000, 0x0800, 0x1000,
                                                    0x2000, 0x2800, 0x3000, 0x3800};
    size_t total = 0;
    for (int b = 0; b < side_a_block_count; ++b) {
        EXPECT_EQ(blocks[b].number, b);
        EXPECT_EQ(blocks[b].address, addresses[b]);
        total += blocks[b].data.size();
    }
    EXPECT_GE(total, 8192u);

    const sample_screen screen = sample_loading_screen();
    ASSERT_EQ(blocks[0].data.size(), 2000u);
    EXPECT_TRUE(std::equal(screen.chars, screen.chars + 1000, blocks[0].data.begin()));
    EXPECT_TRUE(std::equal(screen.colours, screen.colours + 1000, blocks[0].data.begin() + 1000));
    EXPECT_EQ(blocks[1].data.at(0), 0x20);                    // $C000: JSR
    EXPECT_EQ(blocks[3].data.at(0x14D3 - 0x1000), 0xBD);      // $14D3: LDA abs,X
    EXPECT_NE(blocks[2].data.at(0x080B - 0x0800), 0);
}

TEST_P(SampleImages, SideBHoldsTheElevenFilesWithTapeLeftOver) {
    tap_pulses side_b(sample_path(std::string(GetParam()) + "side_b.tap"));
    ASSERT_NE(side_b.pulses, nullptr);
    const std::vector<decoded_block> files =
        decode_turbo(side_b.pulses, side_b.count, side_b_timing);
    ASSERT_EQ(files.size(), static_cast<size_t>(sample_file_count));
    size_t total = 0;
    for (int j = 0; j < sample_file_count; ++j) {
        SCOPED_TRACE(j);
        EXPECT_EQ(files[j].number, j);
        EXPECT_EQ(files[j].address, sample_files[j].load_address);
        EXPECT_TRUE(files[j].data == sample_file_payload(j));
        EXPECT_GE(files[j].data.size(), 1000u);
        EXPECT_LE(files[j].data.size(), 18432u);
        total += files[j].data.size();
    }
    EXPECT_GE(total, 60u * 1024u);
}

INSTANTIATE_TEST_SUITE_P(CleanAndWorn, SampleImages, ::testing::Values("", "worn/"),
                         [](const auto& info) {
                             return std::string(info.param[0] ? "Worn" : "Clean");
                         });
INSTANTIATE_TEST_SUITE_P(InterruptDriven, SampleImages, ::testing::Values("irq/"),
                         [](const auto&) { return std::string("Interrupt"); });

// Only the interrupt-driven cassette's game carries the tables that say,
// per file, which way into the handler and which waiting loop it uses.
TEST(SampleGame, OnlyTheInterruptDrivenGameHasTheInterruptLoaderTables) {
    for (const char* images : {"", "irq/"}) {
        SCOPED_TRACE(images);
        tap_pulses side_a(sample_path(std::string(images) + "side_a.tap"));
        ASSERT_NE(side_a.pulses, nullptr);
        const std::vector<decoded_block> blocks =
            decode_turbo(side_a.pulses, side_a.count, side_a_timing);
        ASSERT_EQ(blocks.size(), static_cast<size_t>(side_a_block_count));
        std::vector<uint8_t> game = blocks[2].data;
        game.insert(game.end(), blocks[3].data.begin(), blocks[3].data.end());
        std::string error;
        EXPECT_EQ(game_has_interrupt_loader(game, error), std::string(images) == "irq/") << error;
    }
}

// Wear moves every pulse by at most 3 per cent (to whole TAP units), leaves
// pauses alone, and adds short glitches only in the first half of a pilot.
TEST(SampleWear, JitterIsBoundedAndGlitchesStayInPilotHeads) {
    pulse_vector clean;
    std::vector<pulse_span> pilots;
    append_silence(clean, 100000);
    turbo_append_block(clean, side_b_timing, 3000, 0, 0x1000, std::vector<uint8_t>(300, 0xA5),
                       &pilots);
    append_silence(clean, 100000);

    std::vector<int32_t> new_index;
    const pulse_vector worn = wear_pulses(clean, pilots, 7, &new_index);
    ASSERT_EQ(new_index.size(), clean.size() + 1);
    EXPECT_GT(worn.size(), clean.size());
    for (size_t i = 0; i < clean.size(); ++i) {
        const uint32_t w = worn[static_cast<size_t>(new_index[i])];
        EXPECT_EQ(w % 8, clean[i] % 8);
        EXPECT_LE(std::abs(static_cast<int64_t>(w) - clean[i]), clean[i] * 3 / 100 + 4) << i;
        const int32_t inserted = new_index[i + 1] - new_index[i] - 1;
        if (inserted == 0) continue;
        EXPECT_EQ(inserted, 1);
        EXPECT_LT(worn[static_cast<size_t>(new_index[i + 1] - 1)], 100u);
        const pulse_span& pilot = pilots.front();
        EXPECT_GE(static_cast<int32_t>(i + 1), pilot.begin);
        EXPECT_LT(static_cast<int32_t>(i + 1), pilot.begin + (pilot.end - pilot.begin) / 2);
    }
    EXPECT_EQ(worn.front(), 100000u);
    EXPECT_EQ(worn.back(), 100000u);
}

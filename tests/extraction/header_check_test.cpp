// The boot-header check that recognises side A before the machine is
// touched, on hand-made decoder records and through a whole attempt on
// small recordings in the standard ROM format.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "extraction/extraction.h"
#include "sample/master/tap_format.h"
#include "support/scratch_dir.h"

namespace {

// Decoder records as a recording of that file yields them: each block with
// its 9 countdown bytes ahead of the payload and the checksum after it.
struct decoded_side_a {
    rom_block blocks[8];
    int32_t n;
};

decoded_side_a expected_blocks() {
    decoded_side_a d = {};
    d.n = 4;
    const std::vector<uint8_t> header = boot_header_payload();
    for (int copy = 0; copy < 2; ++copy) {
        rom_block& h = d.blocks[copy];
        h.byte_count = 9 + 192 + 1;
        std::memcpy(&h.bytes[9], header.data(), header.size());
        rom_block& p = d.blocks[2 + copy];
        p.byte_count = 9 + 156 + 1;
    }
    return d;
}

struct header_case {
    const char* name;
    std::function<void(decoded_side_a&)> change;
    int accepted;
};

const header_case header_cases[] = {
    {"the recording as written", [](decoded_side_a&) {}, 1},
    {"three blocks only", [](decoded_side_a& d) { d.n = 3; }, 0},
    {"more blocks after the boot file", [](decoded_side_a& d) { d.n = 8; }, 1},
    {"header of 201 bytes", [](decoded_side_a& d) { d.blocks[0].byte_count = 201; }, 1},
    {"header of 200 bytes", [](decoded_side_a& d) { d.blocks[0].byte_count = 200; }, 0},
    {"program of 165 bytes", [](decoded_side_a& d) { d.blocks[2].byte_count = 165; }, 1},
    {"program of 164 bytes", [](decoded_side_a& d) { d.blocks[2].byte_count = 164; }, 0},
    {"short repeat of the header is not examined",
     [](decoded_side_a& d) { d.blocks[1].byte_count = 9; }, 1},
    {"relocatable program type", [](decoded_side_a& d) { d.blocks[0].bytes[9] = 1; }, 0},
    {"name without the leading $08", [](decoded_side_a& d) {
         std::memmove(&d.blocks[0].bytes[14], &d.blocks[0].bytes[15], 13);
         d.blocks[0].bytes[27] = 0x20;
     }, 0},
    {"lead byte $09", [](decoded_side_a& d) { d.blocks[0].bytes[14] = 0x09; }, 0},
    {"one letter of the name differs", [](decoded_side_a& d) { d.blocks[0].bytes[27] = 'Z'; }, 0},
    {"name bytes 28 and 29 are free", [](decoded_side_a& d) {
         d.blocks[0].bytes[28] = 0x00;
         d.blocks[0].bytes[29] = 0xFF;
     }, 1},
    {"start address $029E", [](decoded_side_a& d) { d.blocks[0].bytes[10] = 0x9E; }, 0},
    {"start address $039F", [](decoded_side_a& d) { d.blocks[0].bytes[11] = 0x03; }, 0},
    {"end address $033C", [](decoded_side_a& d) { d.blocks[0].bytes[12] = 0x3C; }, 0},
    {"end address $023B", [](decoded_side_a& d) { d.blocks[0].bytes[13] = 0x02; }, 0},
};

TEST(BootHeaderCheck, AcceptsOnlyTheExpectedBootFile) {
    for (const header_case& c : header_cases) {
        decoded_side_a d = expected_blocks();
        c.change(d);
        EXPECT_EQ(boot_header_accepted(d.blocks, d.n), c.accepted) << c.name;
    }
}

std::vector<uint8_t> recording_of(const std::vector<uint8_t>& header) {
    pulse_vector pulses;
    rom_append_file(pulses, header, std::vector<uint8_t>(156, 0xEA));
    return tap_image_v1(pulses);
}

TEST(BootHeaderCheck, StandardRecordingDecodesToAnAcceptedHeader) {
    // The same recording format as above, through the real decoder: the
    // records the check sees come out of the pulses as expected.
    pulse_vector pulses;
    rom_append_file(pulses, boot_header_payload(), std::vector<uint8_t>(156, 0xEA));
    rom_block blocks[8] = {};
    const int32_t n = decode_rom_blocks(pulses.data(), static_cast<int32_t>(pulses.size()),
                                        blocks, 8);
    EXPECT_EQ(n, 4);
    EXPECT_EQ(boot_header_accepted(blocks, n), 1);
}

int progress_calls = 0;
void count_progress(const char*, int) { ++progress_calls; }

TEST(BootHeaderCheck, AttemptRefusesAForeignCassette) {
    scratch_dir dir;
    std::vector<uint8_t> header = boot_header_payload();
    std::memcpy(&header[6], "OTHER GAME   ", 13);
    ASSERT_TRUE(write_bytes(dir / "a.tap", recording_of(header)));
    ASSERT_TRUE(write_bytes(dir / "b.tap", recording_of(header)));

    static tape_capture capture;
    char message[256] = {};
    progress_calls = 0;
    EXPECT_EQ(run_extraction((dir / "a.tap").c_str(), (dir / "b.tap").c_str(), capture,
                             count_progress, message, sizeof message),
              1);
    EXPECT_STREQ(message, "side A: not Quorlings (Morvain tape): boot header not found");
    EXPECT_EQ(progress_calls, 0) << "a refused cassette reports no progress, not even Done";
}

TEST(BootHeaderCheck, MessageIsCutToTheBuffer) {
    scratch_dir dir;
    ASSERT_TRUE(write_bytes(dir / "a.tap", recording_of(std::vector<uint8_t>(192, 0))));
    static tape_capture capture;
    char message[16];
    std::memset(message, 'x', sizeof message);
    EXPECT_EQ(run_extraction((dir / "a.tap").c_str(), (dir / "a.tap").c_str(), capture, nullptr,
                             message, 12),
              1);
    EXPECT_STREQ(message, "side A: not");
    EXPECT_EQ(message[12], 'x');
}

TEST(BootHeaderCheck, UnopenableSideBFailsBeforeSideAIsDecoded) {
    // Side A holds no boot header at all, so had it been decoded first the
    // message would be the header refusal.
    scratch_dir dir;
    ASSERT_TRUE(write_bytes(dir / "a.tap", recording_of(std::vector<uint8_t>(192, 0))));
    const std::string missing = dir / "no-such-side-b.tap";
    static tape_capture capture;
    char message[256] = {};
    EXPECT_EQ(run_extraction((dir / "a.tap").c_str(), missing.c_str(), capture, nullptr, message,
                             sizeof message),
              1);
    EXPECT_EQ(std::string(message), "cannot open " + missing);
}

}  // namespace

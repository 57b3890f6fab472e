// The sample cassette with one copy of its boot header or boot program
// damaged, through the whole tool: a real machine loads such a tape from the
// other copy, and the output files are those of the clean cassette byte for
// byte. With both header copies damaged the cassette is refused as foreign.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sample/master/tap_format.h"
#include "support/rom_damage.h"
#include "tape/tape.h"
#include "tests/sample/sample_support.h"

namespace {

struct damage {
    int copy;  // decoded block of the clean side A: 0, 1 header; 2, 3 program
    int32_t byte;
    rom_damage kind;
};

struct tool_output {
    command_result run;
    std::vector<uint8_t> tape;
    std::vector<uint8_t> loader;
};

// Side A with the damages applied, written anew, run with the clean side B.
tool_output extract_damaged(const std::vector<damage>& damages) {
    pulse_vector pulses = sample_pulses("side_a.tap");
    if (pulses.empty()) return {};
    const int32_t count = static_cast<int32_t>(pulses.size());
    rom_block blocks[4];
    EXPECT_EQ(decode_rom_blocks(pulses.data(), count, blocks, 4), 4);
    for (const damage& d : damages) {
        damage_rom_byte(pulses, blocks[d.copy].start_pulse, d.byte, d.kind);
    }

    sample_scratch dir;
    EXPECT_TRUE(write_bytes(dir / "side_a.tap", tap_image_v1(pulses)));
    tool_output out;
    out.run = run_tool(dir / "side_a.tap", sample_path("side_b.tap"), dir.path);
    out.tape = read_whole_file(dir / "quorlings_tape.bin");
    out.loader = read_whole_file(dir / "quorlings_loader.bin");
    return out;
}

// Data byte 14 is the name's fifth letter in the header and an opcode of
// the boot program; a misread bit there passes as a valid frame, and only
// the checksum shows it.
TEST(DamagedBootFile, OneSoundCopyOfHeaderAndProgramGivesTheCleanFiles) {
    using enum rom_damage;
    const tool_output clean = extract_damaged({});
    ASSERT_EQ(clean.run.status, 0) << clean.run.output;
    ASSERT_FALSE(clean.tape.empty());
    ASSERT_FALSE(clean.loader.empty());

    const struct {
        const char* name;
        std::vector<damage> damages;
    } cases[] = {
        {"first header copy misread", {{0, 9 + 14, misread_bit}}},
        {"header repeat broken", {{1, 9 + 14, broken_frame}}},
        {"first program copy misread", {{2, 9 + 14, misread_bit}}},
        {"first program copy broken", {{2, 9 + 14, broken_frame}}},
        {"program repeat broken", {{3, 9 + 14, broken_frame}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const tool_output out = extract_damaged(c.damages);
        ASSERT_EQ(out.run.status, 0) << out.run.output;
        EXPECT_TRUE(out.tape == clean.tape) << "tape file differs";
        EXPECT_TRUE(out.loader == clean.loader) << "loader file differs";
    }
}

TEST(DamagedBootFile, BothHeaderCopiesDamagedIsRefused) {
    using enum rom_damage;
    const tool_output out = extract_damaged({{0, 9 + 14, misread_bit}, {1, 9 + 14, broken_frame}});
    EXPECT_EQ(out.run.status, 2);
    EXPECT_NE(out.run.output.find(
                  "\nerror: side A: not Quorlings (Morvain tape): boot header not found\n"),
              std::string::npos)
        << out.run.output;
    EXPECT_TRUE(out.tape.empty());
}

// The diagnosis after the message lists side A's copies: which failed their
// checksum and which are pieces of a copy that damage split.
TEST(DamagedBootFile, DiagnosisListsTheCopiesAndTheirChecksums) {
    using enum rom_damage;
    const tool_output out = extract_damaged({{0, 9 + 14, misread_bit}, {1, 9 + 14, broken_frame}});
    EXPECT_EQ(out.run.status, 2);
    for (const char* line : {
             "side A: 5 copies of standard blocks found; none is a sound boot header followed by a "
             "sound boot program\n",
             "  copy 0: first copy, pulses 27,136-31,176, 202 bytes, checksum fails\n",
             "  copy 1: repeat, pulses 31,257-31,717, 23 bytes, checksum fails\n",
             "  copy 2: piece, pulses 31,737-35,297, 178 bytes: a piece of a copy that damage split\n",
             "  copy 3: first copy, pulses 40,754-44,074, 166 bytes, checksum holds\n",
             "  copy 4: repeat, pulses 44,155-47,475, 166 bytes, checksum holds\n",
         }) {
        EXPECT_NE(out.run.output.find(line), std::string::npos) << line << out.run.output;
    }
}

}  // namespace

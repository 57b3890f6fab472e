// The two frame limits of an attempt, run to the end in the built tool: a
// boot program that never hands over to the game's loader is given up after
// 20000 frames of side A, and a side-B load that never reaches the loader's
// end address after 30000 frames. Both cassettes are mastered here in the
// standard ROM format with a real boot header; their boot programs are a few
// instructions, so each case spends its time only in the frame loop itself
// (hundreds of millions of modelled cycles: several seconds).
//
// The boot program block lands at $029F-$033A and the machine starts at
// $02A6, seven bytes in.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sample/master/tap_format.h"
#include "support/scratch_dir.h"

namespace {

constexpr uint16_t boot_start = 0x029F;
constexpr size_t boot_program_size = 156;  // $029F-$033A
constexpr uint16_t boot_entry = 0x02A6;

// The boot program block with code placed at its entry point.
std::vector<uint8_t> boot_program(const std::vector<uint8_t>& code) {
    std::vector<uint8_t> program(boot_program_size, 0x00);
    for (size_t i = 0; i < code.size(); ++i) program[boot_entry - boot_start + i] = code[i];
    return program;
}

// Pulses that no ROM loader reads: the other side of some other cassette.
pulse_vector unrelated_side(size_t pulses) {
    pulse_vector out;
    for (size_t i = 0; i < pulses; ++i) out.push_back(i % 3 == 0 ? 1600u : 800u);
    return out;
}

struct tool_result {
    int status;
    std::string err;
};

// Runs the tool on two mastered sides; its output directory and error
// stream go into the scratch directory.
tool_result run_tool(const scratch_dir& dir, const pulse_vector& side_a,
                     const pulse_vector& side_b) {
    EXPECT_TRUE(write_bytes(dir / "a.tap", tap_image_v1(side_a)));
    EXPECT_TRUE(write_bytes(dir / "b.tap", tap_image_v1(side_b)));
    const std::string command = std::string("'") + QUORLINGS_TOOL_PATH + "' '" + (dir / "a.tap") +
                                "' '" + (dir / "b.tap") + "' '" + dir.path + "' 2>'" +
                                (dir / "stderr") + "'";
    const int raw = std::system(command.c_str());
    const int status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return {status, read_text(dir / "stderr")};
}

// The error line that ends the error stream.
std::string error_line(const std::string& err) {
    const size_t at = err.rfind("error: ");
    if (at == std::string::npos) return "";
    const size_t end = err.find('\n', at);
    return err.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

TEST(FrameLimit, BootThatNeverReachesTheGameIsGivenUpAfter20000Frames) {
    scratch_dir dir;
    // $02A6: JMP $02A6, with interrupts masked: nothing ever moves on.
    pulse_vector side_a;
    rom_append_file(side_a, boot_header_payload(), boot_program({0x4C, 0xA6, 0x02}));

    const tool_result run = run_tool(dir, side_a, unrelated_side(2000));
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_EQ(error_line(run.err),
              "error: side A: boot did not reach the game (frame 20001, $02A6)");
}

TEST(FrameLimit, SideBLoadThatNeverFinishesIsGivenUpAfter30000Frames) {
    scratch_dir dir;
    // The boot marks the file table at $080B, copies "LDA $C000,X; JMP $14D3"
    // to $14D3 and jumps there with X = 0: the game is ready at once, and the
    // loop it then runs never reaches the loader's end address at $1566.
    const std::vector<uint8_t> code = {
        0xA9, 0x01,        // $02A6 LDA #$01
        0x8D, 0x0B, 0x08,  // $02A8 STA $080B
        0xA2, 0x05,        // $02AB LDX #$05
        0xBD, 0xBA, 0x02,  // $02AD LDA $02BA,X
        0x9D, 0xD3, 0x14,  // $02B0 STA $14D3,X
        0xCA,              // $02B3 DEX
        0x10, 0xF7,        // $02B4 BPL $02AD
        0xE8,              // $02B6 INX
        0x4C, 0xD3, 0x14,  // $02B7 JMP $14D3
        0xBD, 0x00, 0xC0,  // $02BA LDA $C000,X   (copied to $14D3)
        0x4C, 0xD3, 0x14,  //       JMP $14D3
    };
    pulse_vector side_a;
    rom_append_file(side_a, boot_header_payload(), boot_program(code));

    // The boot leaves the cassette motor off, so side B never moves. Even if
    // it did, its 40 pulses of 16 million cycles would last longer than
    // 30000 frames (590 million cycles): only the frame limit ends the load.
    const pulse_vector side_b(40, 16000000u);
    const tool_result run = run_tool(dir, side_a, side_b);
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_EQ(error_line(run.err), "error: side B: file 1 of 11 could not be read");
    // The diagnosis after it names the cause, with the motor's state.
    EXPECT_NE(run.err.find("\n  why: 30,001 frames passed with the cassette motor off; the loader "
                           "went back to its start 8 times or more, first at pulse 0 (0:00.0)\n"),
              std::string::npos)
        << run.err;
}

}  // namespace

// The side-B capture: each file loads from the same base state, and every
// address the CPU wrote is recorded with its final value. The "loader" here
// is a few bytes of machine code at $1000 that ends by jumping to $1566,
// where the game's loader has finished a file.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "extraction/extraction.h"

namespace {

tape_capture capture;

// A base state as after reset, with the KERNAL installed, interrupts off
// and the given code at $1000. port sets $0001 (and so the motor).
void make_base(std::initializer_list<uint8_t> code, uint8_t port = 0x37) {
    reset_machine();
    clear_native_routines();
    install_kernal();
    mem_write(0x0001, port);
    size_t i = 0;
    for (uint8_t byte : code) machine.ram[0x1000 + i++] = byte;
    machine.pc = 0x1000;
    machine.sp = 0xF0;
    machine.vic_regs[0x20] = 0x0E;
    machine.color_ram[5] = 0x07;
    capture.base = machine;
}

struct capture_result {
    int status;
    std::string message;
};

std::vector<int> progress_percents;

void record_progress(const char* label, int percent) {
    EXPECT_STREQ(label, "Loading side B");
    progress_percents.push_back(percent);
}

capture_result run_capture(const std::vector<uint32_t>& pulses,
                           progress_callback progress = nullptr) {
    char message[256] = {};
    const int status = capture_side_b(pulses.data(), static_cast<int32_t>(pulses.size()),
                                      capture, progress, message, sizeof message);
    EXPECT_EQ(write_map, nullptr);
    EXPECT_EQ(tape.pulses, nullptr);
    return {status, message};
}

TEST(CaptureSideB, RecordsCpuWritesWithFinalValuesAndDropsUnchangedIoAddresses) {
    make_base({
        0xAD, 0xA2, 0x12,  // LDA $12A2     the file number
        0x8D, 0x00, 0x30,  // STA $3000
        0xA9, 0x00,        // LDA #$00
        0x8D, 0x20, 0xD0,  // STA $D020     an I/O register: dropped
        0xA9, 0x55,        // LDA #$55
        0x8D, 0x00, 0x20,  // STA $2000     the value it had: kept
        0x48,              // PHA           the stack: kept
        0xA9, 0x34,        // LDA #$34
        0x85, 0x01,        // STA $01       I/O out
        0xA9, 0xAA,        // LDA #$AA
        0x8D, 0x00, 0xD1,  // STA $D100     RAM beneath I/O, unchanged: dropped
        0x8D, 0x01, 0xD1,  // STA $D101     RAM beneath I/O, changed: kept
        0xA9, 0x37,        // LDA #$37
        0x85, 0x01,        // STA $01       I/O back in
        0x4C, 0x66, 0x15,  // JMP $1566
    });
    capture.base.ram[0x2000] = 0x55;
    capture.base.ram[0xD100] = 0xAA;
    const std::vector<uint32_t> pulses(100, 1000);
    progress_percents.clear();
    const capture_result r = run_capture(pulses, record_progress);
    ASSERT_EQ(r.status, 0) << r.message;
    EXPECT_EQ(progress_percents,
              (std::vector<int>{60, 63, 67, 70, 74, 78, 81, 85, 89, 92, 96}));

    for (int j = 0; j < side_b_file_count; ++j) {
        const file_capture& f = capture.files[j];
        const std::vector<uint16_t> addresses(f.addresses, f.addresses + f.write_count);
        const std::vector<uint8_t> values(f.values, f.values + f.write_count);
        EXPECT_EQ(addresses, (std::vector<uint16_t>{0x0001, 0x01F0, 0x2000, 0x3000, 0xD101}));
        EXPECT_EQ(values, (std::vector<uint8_t>{0x37, 0x55, 0x55, static_cast<uint8_t>(j), 0xAA}));
        EXPECT_EQ(f.side_b_pulse, 0) << "the motor never ran";
        EXPECT_EQ(f.a_after, 0x37);
        EXPECT_EQ(f.x_after, j);
        EXPECT_EQ(f.y_after, 0);
        EXPECT_EQ(f.sp_after, 0xEF);
        EXPECT_EQ(f.p_after, 0x24);  // 1 and I
        // Every file starts from the same base: the before fields are base's.
        EXPECT_EQ(std::memcmp(&f.cia1_before, &capture.base.cia1, 32), 0);
        EXPECT_EQ(std::memcmp(&f.cia2_before, &capture.base.cia2, 32), 0);
        EXPECT_EQ(std::memcmp(f.vic_before, capture.base.vic_regs, 64), 0);
        EXPECT_EQ(std::memcmp(f.sid_before, capture.base.sid_regs, 32), 0);
        EXPECT_EQ(std::memcmp(f.color_before, capture.base.color_ram, 1024), 0);
        EXPECT_EQ(f.vic_after[0x20], 0x00);
        EXPECT_EQ(std::memcmp(f.color_after, capture.base.color_ram, 1024), 0);
    }
}

// Writes `pages` whole pages from $2000 through the pointer at $FB/$FC, then
// `tail` more bytes; the pointer's high byte at $FC is written too.
void make_writer_base(uint8_t pages, uint8_t tail) {
    make_base({
        0xA2, pages,       //       LDX #pages
        0xA0, 0x00,        //       LDY #0
        0x91, 0xFB,        // page: STA ($FB),Y
        0xC8,              //       INY
        0xD0, 0xFB,        //       BNE page
        0xE6, 0xFC,        //       INC $FC
        0xCA,              //       DEX
        0xD0, 0xF6,        //       BNE page
        0xC0, tail,        // tail: CPY #tail
        0xF0, 0x05,        //       BEQ done
        0x91, 0xFB,        //       STA ($FB),Y
        0xC8,              //       INY
        0xD0, 0xF7,        //       BNE tail
        0x4C, 0x66, 0x15,  // done: JMP $1566
    });
    capture.base.ram[0x00FB] = 0x00;
    capture.base.ram[0x00FC] = 0x20;
}

TEST(CaptureSideB, AcceptsTwentyFourThousandAddressesPerFileAndNoMore) {
    const std::vector<uint32_t> pulses(100, 1000);
    make_writer_base(93, 191);  // 93 * 256 + 191 + $FC = 24000
    capture_result r = run_capture(pulses);
    ASSERT_EQ(r.status, 0) << r.message;
    const file_capture& last = capture.files[side_b_file_count - 1];
    ASSERT_EQ(last.write_count, 24000u);
    EXPECT_EQ(last.addresses[0], 0x00FC);
    EXPECT_EQ(last.values[0], 0x7D);
    EXPECT_EQ(last.addresses[1], 0x2000);
    EXPECT_EQ(last.addresses[23999], 0x7DBE);

    make_writer_base(93, 192);
    r = run_capture(pulses);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.message, "side B: file 0: too many writes");
}

// A load that waits about 1280 cycles with the cassette motor running.
void make_waiting_base() {
    make_base(
        {
            0xA2, 0xFF,        //       LDX #$FF
            0xCA,              // wait: DEX
            0xD0, 0xFD,        //       BNE wait
            0x4C, 0x66, 0x15,  //       JMP $1566
        },
        0x07);  // motor line low
}

TEST(CaptureSideB, PlaysSideBOnFromWhereThePreviousFileEnded) {
    make_waiting_base();
    const capture_result r = run_capture(std::vector<uint32_t>(2000, 100));
    ASSERT_EQ(r.status, 0) << r.message;
    const int32_t step = capture.files[1].side_b_pulse;
    EXPECT_GT(step, 0);
    for (int j = 0; j < side_b_file_count; ++j) {
        EXPECT_EQ(capture.files[j].side_b_pulse, j * step);
    }
}

TEST(CaptureSideB, FailsALoadThatReachesTheLastPulseOrCannotStep) {
    make_waiting_base();
    ASSERT_EQ(run_capture(std::vector<uint32_t>(2000, 100)).status, 0);
    const int32_t pulses_per_file = capture.files[1].side_b_pulse;

    // One pulse more than a load passes: the first file ends on the tape's
    // last pulse and fails although it reached its end address.
    capture_result r = run_capture(std::vector<uint32_t>(pulses_per_file + 1, 100));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.message, "side B: file 1 of 11 could not be read");

    // Two more: the first file loads, the second runs out.
    r = run_capture(std::vector<uint32_t>(pulses_per_file + 2, 100));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.message, "side B: file 2 of 11 could not be read");
    EXPECT_EQ(capture.files[1].side_b_pulse, pulses_per_file);

    make_base({0xEA, 0x02});  // NOP, then an opcode the CPU refuses
    r = run_capture(std::vector<uint32_t>(100, 1000));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.message, "side B: file 1 of 11 could not be read");
}

}  // namespace

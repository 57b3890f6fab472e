// What one cpu_step chooses to do besides an instruction: the refusal to run
// KERNAL bytes the sparse image lacks, the trap on refused opcodes, and the
// native routines with their tick count and interrupt decision.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "machine/cpu_test_machine.h"

namespace {

struct reported_failure {
    std::string text;
    uint16_t address;
};
std::vector<reported_failure> reports;

void record_report(const char* text, uint16_t address) {
    reports.push_back({text, address});
}

// The KERNAL tables are global: each test starts from an empty image and
// leaves them as it found them.
uint8_t saved_image[sizeof kernal_image];
uint8_t saved_present[sizeof kernal_present];

class CpuStep : public testing::Test {
protected:
    void SetUp() override {
        std::memcpy(saved_image, kernal_image, sizeof kernal_image);
        std::memcpy(saved_present, kernal_present, sizeof kernal_present);
        std::memset(kernal_image, 0, sizeof kernal_image);
        std::memset(kernal_present, 0, sizeof kernal_present);
        reset_cpu_test_machine();
        reports.clear();
    }
    void TearDown() override {
        message_hook = nullptr;
        native_bypass = 0;
        clear_native_routines();
        std::memcpy(kernal_image, saved_image, sizeof kernal_image);
        std::memcpy(kernal_present, saved_present, sizeof kernal_present);
    }
};

TEST_F(CpuStep, RefusesAMissingKernalByteWhileTheKernalIsVisible) {
    mem_write(0x0001, 0x37);
    machine.pc = 0xE000;
    machine.op_pc = 0x1111;
    for (const bool hooked : {true, false}) {
        SCOPED_TRACE(hooked);
        message_hook = hooked ? record_report : nullptr;
        // The failure repeats as long as nothing changes.
        for (int attempt = 0; attempt < 2; ++attempt) {
            const uint64_t before = machine.cycles;
            EXPECT_EQ(cpu_step(), -1);
            EXPECT_EQ(machine.cycles, before);
            EXPECT_EQ(machine.pc, 0xE000);
            EXPECT_EQ(machine.op_pc, 0x1111);
            EXPECT_EQ(machine.history_len, 0);
        }
    }
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].text, "KERNAL routine not provided");
    EXPECT_EQ(reports[0].address, 0xE000);
}

TEST_F(CpuStep, RunsTheRamBeneathTheKernalWhileHiramIsLow) {
    message_hook = record_report;
    load_program(0xE000, {0xA9, 0x42});  // LDA #$42
    EXPECT_EQ(cpu_step(), 2);
    EXPECT_EQ(machine.a, 0x42);
    EXPECT_TRUE(reports.empty());
}

TEST_F(CpuStep, RunsAPresentKernalByte) {
    mem_write(0x0001, 0x37);
    kernal_image[0x1000] = 0xEA;  // NOP at $F000
    kernal_present[0x1000] = 1;
    machine.pc = 0xF000;
    EXPECT_EQ(cpu_step(), 2);
    EXPECT_EQ(machine.pc, 0xF001);
}

TEST_F(CpuStep, TrapsAnIllegalOpcodeAfterItsFetch) {
    load_program(0x1234, {0x6B, 0x00});  // ARR #
    machine.a = 0x5A;
    for (const bool hooked : {true, false}) {
        SCOPED_TRACE(hooked);
        message_hook = hooked ? record_report : nullptr;
        const int32_t count = machine.illegal_count;
        const uint64_t before = machine.cycles;
        EXPECT_EQ(cpu_step(), -1);
        EXPECT_EQ(machine.cycles, before + 1);
        EXPECT_EQ(machine.pc, 0x1234);
        EXPECT_EQ(machine.op_pc, 0x1234);
        EXPECT_EQ(machine.illegal_count, count + 1);
        EXPECT_EQ(machine.a, 0x5A);
    }
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].text, "illegal opcode");
    EXPECT_EQ(reports[0].address, 0x1234);
}

// ---- native routines ---------------------------------------------------------

int32_t native_result;
int native_calls;

int32_t counting_routine() {
    ++native_calls;
    return native_result;
}

struct native_case {
    const char* what;
    int32_t result;
    uint8_t flag_i;
    int32_t nmi_edge;
    uint8_t irq_line;   // CIA 1's output
    int32_t take_nmi;
    int32_t take_irq;
};

// The routine's ticks pass after it returns; the interrupt decision is made
// from the lines as they stand then, and only for a positive count.
TEST_F(CpuStep, NativeRoutineChargesItsTicksAndDecidesFromTheLines) {
    const std::vector<native_case> cases = {
        {"120 ticks, quiet lines", 120, 0, 0, 0, 0, 0},
        {"120 ticks, NMI edge", 120, 1, 1, 0, 1, 0},
        {"120 ticks, IRQ with I clear", 120, 0, 0, 1, 0, 1},
        {"120 ticks, IRQ with I set", 120, 1, 0, 1, 0, 0},
        {"no work, NMI edge and IRQ", 0, 0, 1, 1, 0, 0},
    };
    for (const native_case& c : cases) {
        SCOPED_TRACE(c.what);
        reset_cpu_test_machine();
        register_native_routine(0xC000, counting_routine);
        native_result = c.result;
        native_calls = 0;
        machine.pc = 0xC000;
        machine.flag_i = c.flag_i;
        machine.nmi_edge = c.nmi_edge;
        machine.cia1.irq_line = c.irq_line;
        const uint64_t before = machine.cycles;

        EXPECT_EQ(cpu_step(), c.result);
        EXPECT_EQ(native_calls, 1);
        EXPECT_EQ(machine.cycles - before, static_cast<uint64_t>(c.result));
        EXPECT_EQ(machine.op_pc, 0xC000);
        EXPECT_EQ(machine.history_len, 0);
        EXPECT_EQ(machine.take_nmi, c.take_nmi);
        EXPECT_EQ(machine.take_irq, c.take_irq);
    }
}

TEST_F(CpuStep, NativeRoutineComesBeforeTheKernalRefusal) {
    mem_write(0x0001, 0x37);
    register_native_routine(0xEA31, counting_routine);
    native_result = 40;
    native_calls = 0;
    machine.pc = 0xEA31;
    EXPECT_EQ(cpu_step(), 40);
    EXPECT_EQ(native_calls, 1);
}

TEST_F(CpuStep, NativeBypassRunsTheInstructionAtTheRoutinesAddress) {
    register_native_routine(0xC000, counting_routine);
    native_calls = 0;
    load_program(0xC000, {0xA2, 0x07});  // LDX #$07
    native_bypass = 1;
    EXPECT_EQ(cpu_step(), 2);
    native_bypass = 0;
    EXPECT_EQ(native_calls, 0);
    EXPECT_EQ(machine.x, 0x07);
}

int32_t back_to_program() {
    ++native_calls;
    machine.pc = 0x1000;
    return 10;
}

// Inside cpu_run plain instructions follow each other without the full
// step; the KERNAL's bytes are still checked one by one: a present byte
// runs, a native routine is called in place of its bytes, and a missing one
// is refused where it is reached.
TEST_F(CpuStep, CpuRunRunsPresentKernalBytesCallsNativeRoutinesAndStopsAtAMissingOne) {
    message_hook = record_report;
    mem_write(0x0001, 0x37);
    for (uint16_t at : {0x1000, 0x1001}) {  // NOP NOP at $F000
        kernal_image[at] = 0xEA;
        kernal_present[at] = 1;
    }
    load_program(0x1000, {0xEA, 0x4C, 0x00, 0xF0});  // NOP, JMP $F000
    EXPECT_EQ(cpu_run(0xFFF0, cpu_run_no_pulse), -1);
    EXPECT_EQ(machine.pc, 0xF002);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].text, "KERNAL routine not provided");
    EXPECT_EQ(reports[0].address, 0xF002);

    register_native_routine(0xF001, back_to_program);
    load_program(0x1000, {0xEA, 0x4C, 0x00, 0xF0});
    native_calls = 0;
    EXPECT_EQ(cpu_run(0xFFF0, cpu_run_no_pulse), 0);  // until the frame ends
    EXPECT_GT(native_calls, 100);
    EXPECT_EQ(reports.size(), 1u);
}

}  // namespace

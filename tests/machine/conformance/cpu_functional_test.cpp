// The public whole-program functional test of every documented 6502 opcode
// and addressing mode, decimal mode included, run through cpu_step with the
// rest of the machine ticking. It ends in a JMP * loop: at $3469 on success,
// anywhere else at the failed test. On a cycle-exact processor the opcode
// fetch at $3469 comes exactly 96,241,364 cycles after the one at $0400.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "machine/conformance/cpu_test_data.h"

namespace {

constexpr uint16_t start_address = 0x0400;
constexpr uint16_t success_address = 0x3469;
constexpr uint64_t cycles_to_success = 96241364;

TEST(CpuFunctionalTest, ReachesTheSuccessLoopOnTheExactCycle) {
    const auto dir = cpu_tests_dir();
    std::ifstream in(dir.empty() ? std::filesystem::path() : dir / "functional" / "6502_functional_test.bin",
                     std::ios::binary);
    if (dir.empty() || !in) GTEST_SKIP() << "processor test data not found (set CPU_TESTS_DIR)";
    const std::vector<uint8_t> image(std::istreambuf_iterator<char>(in), {});
    ASSERT_EQ(image.size(), 65536u);

    reset_flat_ram_machine();
    std::memcpy(machine.ram + 2, image.data() + 2, image.size() - 2);
    machine.pc = start_address;
    const uint64_t start = machine.cycles;

    uint64_t cycles_at_success = 0;
    const uint64_t bound = 2 * cycles_to_success;
    while (machine.cycles - start < bound) {
        if (machine.pc == success_address && cycles_at_success == 0) {
            cycles_at_success = machine.cycles - start;
        }
        const int32_t result = cpu_step();
        ASSERT_GE(result, 0) << "failed step at $" << std::hex << machine.op_pc;
        if (machine.pc == machine.op_pc) break;  // JMP * : the test has ended
    }
    ASSERT_EQ(machine.pc, success_address)
        << "stopped at $" << std::hex << machine.pc << " (look it up in the listing)";
    EXPECT_EQ(cycles_at_success, cycles_to_success);
}

}  // namespace

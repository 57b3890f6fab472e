// The machine record's reset values, checked as a byte dump.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "machine/machine.h"

// Resets the global machine and compares every byte with a short list of offsets, so a moved field
// or a changed reset value fails with its offset. The other tests cover the tape, which a reset
// detaches without rewinding, and the byte order of the program counter.
TEST(MachineState, ResetLeavesOnlyTheDocumentedBytesNonZero) {
    // The fill makes any byte the reset does not write show up, padding included, since 0xA5 is
    // expected nowhere.
    std::memset(&machine, 0xA5, sizeof machine);
    reset_machine();
    const auto* bytes = reinterpret_cast<const uint8_t*>(&machine);
    std::map<size_t, uint8_t> expected = {
        {5, 0xFF}, {8, 1}, {24, 0x2F}, {25, 0x37}, {66772, 0x37}, {66776, 1},
    };
    // Both CIAs: timers and latches $FFFF, then port A and its direction.
    for (size_t cia : {size_t{66680}, size_t{66712}}) {
        for (size_t i = 0; i < 8; ++i) expected[cia + i] = 0xFF;
    }
    expected[66680 + 12] = 0x7F;
    expected[66680 + 14] = 0xFF;
    expected[66712 + 12] = 0x17;
    expected[66712 + 14] = 0x3F;
    for (size_t i = 0; i < sizeof machine; ++i) {
        const auto it = expected.find(i);
        ASSERT_EQ(bytes[i], it == expected.end() ? 0 : it->second) << "offset " << i;
    }
}

TEST(MachineState, ResetDetachesTheTapeButKeepsItsPosition) {
    static const uint32_t pulses[] = {100, 200};
    tape_attach(pulses, 2, 1);
    reset_machine();
    EXPECT_EQ(tape.pulses, nullptr);
    EXPECT_EQ(tape_position(), 1);
}

TEST(MachineState, ProgramCounterIsStoredLowByteFirst) {
    reset_machine();
    machine.pc = 0x02A6;
    const auto* bytes = reinterpret_cast<const uint8_t*>(&machine);
    EXPECT_EQ(bytes[0], 0xA6);
    EXPECT_EQ(bytes[1], 0x02);
}

// The readers of the tape and loader files take back exactly what the
// writers wrote, and refuse a file of the other kind with a message.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "extraction/record_files.h"
#include "support/scratch_dir.h"

namespace {

TEST(RecordReaders, ReadBackWhatTheWritersWrote) {
    auto written = std::make_unique<tape_capture>();
    std::memset(written.get(), 0, sizeof *written);
    for (size_t i = 0; i < sizeof written->base.ram; ++i) written->base.ram[i] = static_cast<uint8_t>(i * 7);
    written->files[3].write_count = 3;
    written->files[3].addresses[0] = 0x0801;
    written->files[3].addresses[1] = 0x0802;
    written->files[3].addresses[2] = 0xD020;
    written->files[3].values[2] = 0x0E;
    // Each load begins further along side B than the one before.
    for (int j = 0; j < side_b_file_count; ++j) written->files[j].side_b_pulse = j * 50000;
    written->files[10].side_b_pulse = 550756;
    std::memcpy(&loader_snapshot, &written->base, sizeof loader_snapshot);
    loader_snapshot.pc = 0xC003;
    loader_snapshot_taken = 1;

    scratch_dir dir;
    ASSERT_EQ(write_tape_file((dir / "tape.bin").c_str(), *written), 0);
    ASSERT_EQ(write_loader_file((dir / "loader.bin").c_str()), 0);
    loader_snapshot_taken = 0;

    auto tape = std::make_unique<tape_capture>();
    auto state = std::make_unique<machine_state>();
    char message[256] = {};
    ASSERT_EQ(read_tape_file((dir / "tape.bin").c_str(), *tape, message, sizeof message), 0) << message;
    EXPECT_EQ(std::memcmp(tape.get(), written.get(), sizeof *tape), 0);
    ASSERT_EQ(read_loader_file((dir / "loader.bin").c_str(), *state, message, sizeof message), 0)
        << message;
    EXPECT_EQ(std::memcmp(state.get(), &loader_snapshot, sizeof *state), 0);

    EXPECT_EQ(read_tape_file((dir / "loader.bin").c_str(), *tape, message, sizeof message), 1);
    EXPECT_EQ(std::string(message), dir / "loader.bin" + ": a loader file, not a tape file");
    EXPECT_EQ(read_loader_file((dir / "tape.bin").c_str(), *state, message, sizeof message), 1);
    EXPECT_EQ(std::string(message), dir / "tape.bin" + ": a tape file, not a loader file");
    // A message buffer too small for the path is cut, never overrun.
    char tiny[8];
    EXPECT_EQ(read_tape_file((dir / "none.bin").c_str(), *tape, tiny, sizeof tiny), 1);
    EXPECT_EQ(std::strlen(tiny), 7u);
}

// A salvage's partial file reads back like the tape file, and neither reader
// takes the other's file.
TEST(RecordReaders, PartialTapeFileIsReadOnlyAsPartial) {
    auto written = std::make_unique<tape_capture>();
    std::memset(written.get(), 0, sizeof *written);
    written->files[0].write_count = 2;
    written->files[0].addresses[0] = 0x2000;
    written->files[0].addresses[1] = 0x2001;
    // The loads in tape order; file 4 lost.
    for (int j = 0; j < side_b_file_count; ++j) written->files[j].side_b_pulse = 1000 * j;
    written->files[4].side_b_pulse = -1;

    scratch_dir dir;
    const std::string partial = dir / "quorlings_tape.partial.bin";
    const std::string whole = dir / "quorlings_tape.bin";
    ASSERT_EQ(write_partial_tape_file(partial.c_str(), *written), 0);
    ASSERT_EQ(write_tape_file(whole.c_str(), *written), 0);

    auto tape = std::make_unique<tape_capture>();
    char message[256] = {};
    ASSERT_EQ(read_partial_tape_file(partial.c_str(), *tape, message, sizeof message), 0) << message;
    EXPECT_EQ(std::memcmp(tape.get(), written.get(), sizeof *tape), 0);
    EXPECT_EQ(read_tape_file(partial.c_str(), *tape, message, sizeof message), 1);
    EXPECT_EQ(std::string(message), partial + ": not a tape file (no QUORTAP1 magic)");
    EXPECT_EQ(read_partial_tape_file(whole.c_str(), *tape, message, sizeof message), 1);
    EXPECT_EQ(std::string(message), whole + ": a tape file, not a partial tape file");
}

}  // namespace

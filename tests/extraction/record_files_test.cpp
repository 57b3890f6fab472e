// The tape and loader files byte for byte, their replacement of an earlier
// file only once fully written, and the fingerprint of a capture.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "extraction/record_files.h"
#include "support/scratch_dir.h"

namespace {

// Fills whole records with repeatable bytes, sends them through the three writers and compares the
// files read back with memory; the fingerprint tests instead compare the result with a plain
// reference hash over a byte list put together by hand. The two captures here, the loader snapshot
// and its taken flag are globals that outlive a test, so a test sets up what it uses before
// calling a writer or the fingerprint. The failure tests also list the directory afterwards, so a
// leftover file counts as an error even when the return value is right.
tape_capture capture;
tape_capture other;

// Overwrites the object's raw bytes, so counts and fields take arbitrary values and the writers
// have to copy them unseen. The byte comes from bits 16 to 23 because the low bits of such a
// generator repeat quickly. Seed 1 gives $C6 first.
void fill_pattern(void* record, size_t size, uint32_t seed) {
    auto* bytes = static_cast<uint8_t*>(record);
    for (size_t i = 0; i < size; ++i) {
        seed = seed * 1103515245u + 12345u;
        bytes[i] = static_cast<uint8_t>(seed >> 16);
    }
}

struct file_case {
    const char* magic;
    std::vector<uint8_t> length_bytes;
    // Magic (8 bytes), length (4 bytes) and body together: 12 + 885064 = 885076.
    size_t file_size;
    const void* body;
    size_t body_size;
    int (*write)(const std::string& path);
};

int write_tape(const std::string& path) { return write_tape_file(path.c_str(), capture); }
// Takes no capture: the loader writer reads the global snapshot, which is why its taken flag
// matters in these tests.
int write_loader(const std::string& path) { return write_loader_file(path.c_str()); }
int write_partial(const std::string& path) { return write_partial_tape_file(path.c_str(), capture); }

TEST(OutputFiles, HoldMagicLengthAndTheRecordByteForByte) {
    fill_pattern(&capture, sizeof capture, 1);
    fill_pattern(&loader_snapshot, sizeof loader_snapshot, 2);
    // Without this flag the loader writer refuses and leaves the file alone, as a later test
    // shows.
    loader_snapshot_taken = 1;
    // The length is little-endian and counts the body alone: 48 81 0D 00 is $0D8148 = 885064, and
    // 18 05 01 00 is $010518 = 66840. The tape and partial files differ only in their magic.
    const file_case cases[] = {
        {"QUORTAP1", {0x48, 0x81, 0x0D, 0x00}, 885076, &capture, sizeof capture, write_tape},
        {"QUORLDR1", {0x18, 0x05, 0x01, 0x00}, 66852, &loader_snapshot, sizeof loader_snapshot,
         write_loader},
        {"QUORPRT1", {0x48, 0x81, 0x0D, 0x00}, 885076, &capture, sizeof capture, write_partial},
    };
    scratch_dir dir;
    for (const file_case& c : cases) {
        // One name for all cases, so the second and third writers also replace the file before
        // them.
        const std::string path = dir / "out.bin";
        ASSERT_EQ(c.write(path), 0) << c.magic;
        const std::vector<uint8_t> bytes = read_whole_file(path);
        ASSERT_EQ(bytes.size(), c.file_size) << c.magic;
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), c.magic);
        EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 8, bytes.begin() + 12), c.length_bytes)
            << c.magic;
        EXPECT_EQ(std::memcmp(bytes.data() + 12, c.body, c.body_size), 0) << c.magic;
        EXPECT_EQ(entries_of(dir.path), std::vector<std::string>{"out.bin"})
            << c.magic << ": nothing but the file is left behind";
    }
    // File j's record and base's RAM sit where readers look for them.
    ASSERT_EQ(write_tape(dir / "tape.bin"), 0);
    const std::vector<uint8_t> tape = read_whole_file(dir / "tape.bin");
    // RAM starts 24 bytes into the base record, after the 12 bytes of magic and length: 12 + 24 =
    // 36.
    EXPECT_EQ(tape[36 + 0x1234], capture.base.ram[0x1234]);
    // Skips 12 bytes, the 66840 of the base and seven file records of 74384, then goes 72008 into
    // the eighth. Eleven such records and the base add up to the 885064 of the body.
    EXPECT_EQ(tape[12 + 66840 + 74384 * 7 + 72008], capture.files[7].a_after);
    loader_snapshot_taken = 0;
}

TEST(OutputFiles, ReplaceAnEarlierFileWhole) {
    scratch_dir dir;
    const std::string path = dir / "quorlings_tape.bin";
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the writer runs.
    ASSERT_TRUE(std::ofstream(path) << "an earlier run");
    fill_pattern(&capture, sizeof capture, 3);
    ASSERT_EQ(write_tape_file(path.c_str(), capture), 0);
    EXPECT_EQ(read_whole_file(path).size(), 885076u);
    EXPECT_EQ(entries_of(dir.path), std::vector<std::string>{"quorlings_tape.bin"});
}

TEST(OutputFiles, FailedWriteKeepsTheEarlierFileAndLeavesNothingElse) {
    // The file size limit makes the body's write fail part-way, as a full
    // disk would; the writer runs in a child so the limit stays there.
    scratch_dir dir;
    const std::string path = dir / "quorlings_tape.bin";
    ASSERT_TRUE(std::ofstream(path) << "a good file");
    fill_pattern(&capture, sizeof capture, 4);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The signal's default action would kill the child at the limit; ignored, it lets the
        // write return an error that the writer must handle.
        std::signal(SIGXFSZ, SIG_IGN);
        // 100000 bytes lies well inside the 885076 of the file, so the start can be written and
        // the body cannot be finished.
        const rlimit limit = {100000, 100000};
        setrlimit(RLIMIT_FSIZE, &limit);
        // Exit code 0 means that the writer reported failure. _exit ends the child without running
        // destructors or the remaining tests in the copied process.
        _exit(write_tape_file(path.c_str(), capture) == 1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the writer reported success";
    const std::vector<uint8_t> kept = read_whole_file(path);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "a good file");
    EXPECT_EQ(entries_of(dir.path), std::vector<std::string>{"quorlings_tape.bin"});
}

TEST(OutputFiles, UnwritablePlacesFailWithoutTrace) {
    scratch_dir dir;
    ASSERT_TRUE(std::ofstream(dir / "plain") << "x");
    ASSERT_TRUE(std::filesystem::create_directory(dir / "taken"));
    ASSERT_TRUE(std::filesystem::create_directory(dir / "taken/quorlings_tape.bin"));
    // A path far beyond the command line's 1024-byte buffers, although the
    // system would resolve it to a file in the scratch directory.
    std::string long_path = dir.path;
    while (long_path.size() < 1100) long_path += "/.";
    long_path += "/quorlings_tape.bin";

    const std::pair<const char*, std::string> places[] = {
        {"directory that does not exist", dir / "missing/quorlings_tape.bin"},
        {"regular file as directory", dir / "plain/quorlings_tape.bin"},
        {"directory at the file's name", dir / "taken/quorlings_tape.bin"},
        {"over-long path", long_path},
        {"empty path", ""},
    };
    fill_pattern(&capture, sizeof capture, 5);
    for (const auto& [name, path] : places) {
        EXPECT_EQ(write_tape_file(path.c_str(), capture), 1) << name;
    }
    EXPECT_EQ(entries_of(dir.path), (std::vector<std::string>{"plain", "taken"}));
    EXPECT_EQ(entries_of(dir / "taken"), std::vector<std::string>{"quorlings_tape.bin"});
    EXPECT_TRUE(std::filesystem::is_directory(dir / "taken/quorlings_tape.bin"));
}

TEST(OutputFiles, LoaderWriterWithoutSnapshotLeavesTheFileAlone) {
    scratch_dir dir;
    const std::string path = dir / "quorlings_loader.bin";
    ASSERT_TRUE(std::ofstream(path) << "from an earlier run");
    // The snapshot holds plausible bytes while the flag is 0, so the refusal has to come from the
    // flag and not from empty contents.
    fill_pattern(&loader_snapshot, sizeof loader_snapshot, 6);
    loader_snapshot_taken = 0;
    EXPECT_EQ(write_loader_file(path.c_str()), 1);
    const std::vector<uint8_t> kept = read_whole_file(path);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "from an earlier run");
    EXPECT_EQ(entries_of(dir.path), std::vector<std::string>{"quorlings_loader.bin"});
}

// ---- fingerprint ------------------------------------------------------------

uint32_t fnv1a(const std::vector<uint8_t>& bytes) {
    // XOR before multiply is what makes this FNV-1a and not FNV-1; the product wraps modulo 2^32,
    // which uint32_t provides.
    uint32_t h = 2166136261u;
    for (uint8_t b : bytes) {
        h ^= b;
        h *= 16777619u;
    }
    return h;
}

TEST(Fingerprint, ReferenceHashIsFnv1a) {
    // No input leaves the starting value, 2166136261 = $811C9DC5. The other two are known FNV-1a
    // results, so the reference is checked before it judges tape_fingerprint.
    EXPECT_EQ(fnv1a({}), 0x811C9DC5u);
    EXPECT_EQ(fnv1a({'a'}), 0xE40C292Cu);
    EXPECT_EQ(fnv1a({'f', 'o', 'o', 'b', 'a', 'r'}), 0xBF9CF968u);
}

struct entry {
    uint16_t address;
    uint8_t value;
};

// Writes from index 0 and sets write_count, but leaves what lies behind the new entries. There is
// no bounds check: the list must fit the arrays.
void set_entries(tape_capture& c, int file, const std::vector<entry>& entries) {
    file_capture& f = c.files[file];
    f.write_count = static_cast<uint32_t>(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        f.addresses[i] = entries[i].address;
        f.values[i] = entries[i].value;
    }
}

std::vector<uint8_t> base_ram_bytes(const tape_capture& c) {
    // $0200 to $FFFF, 65024 bytes; the end pointer is one past the last byte of RAM.
    return {c.base.ram + 0x0200, c.base.ram + 0x10000};
}

TEST(Fingerprint, EmptyCaptureHashesBaseRamAbovePageOne) {
    // Zeroing sets all write counts to 0, so the base RAM is the only thing left to hash.
    std::memset(&capture, 0, sizeof capture);
    fill_pattern(capture.base.ram, sizeof capture.base.ram, 7);
    const uint32_t expected = fnv1a(base_ram_bytes(capture));
    EXPECT_EQ(tape_fingerprint(capture), expected);
    // Zero page, stack, the rest of the record and unused entries stay out.
    capture.base.ram[0x0000] ^= 0xFF;
    capture.base.ram[0x01FF] ^= 0xFF;
    capture.base.pc ^= 0xFFFF;
    capture.files[3].values[0] = 0x55;
    // $4000 would count if the entry were recorded; with write_count at 0 it must not be read.
    capture.files[3].addresses[0] = 0x4000;
    capture.files[3].a_after = 0x12;
    EXPECT_EQ(tape_fingerprint(capture), expected);
    capture.base.ram[0x0200] ^= 0x01;
    EXPECT_NE(tape_fingerprint(capture), expected);
}

TEST(Fingerprint, RecordedEntriesAddValueThenLowAddressByte) {
    std::memset(&capture, 0, sizeof capture);
    fill_pattern(capture.base.ram, sizeof capture.base.ram, 8);
    set_entries(capture, 0, {{0x0002, 0x11}, {0x01FF, 0x22}, {0x0200, 0x33}, {0xC0DE, 0x44}});
    set_entries(capture, 4, {{0x0100, 0x99}, {0xFFFF, 0x66}});
    set_entries(capture, 10, {{0x1234, 0x77}});
    // Entries past write_count hold leftovers that must not count.
    capture.files[10].addresses[1] = 0x5000;
    capture.files[10].values[1] = 0xAB;

    std::vector<uint8_t> fed = base_ram_bytes(capture);
    // Two bytes for an entry at $0200 or above, in file order: $C0DE with $44 feeds 44 DE. The
    // entries at $0002, $01FF and $0100 feed nothing.
    for (uint8_t b : {0x33, 0x00, 0x44, 0xDE, 0x66, 0xFF, 0x77, 0x34}) fed.push_back(b);
    EXPECT_EQ(tape_fingerprint(capture), fnv1a(fed));

    // The same capture with other high address bytes at $0200 and above, and
    // other values below $0200, prints the same fingerprint.
    std::memcpy(&other, &capture, sizeof other);
    // $0300 and $20DE keep the low bytes 00 and DE and stay at or above $0200, so the same bytes
    // are fed.
    set_entries(other, 0, {{0x0002, 0xEE}, {0x01FF, 0xEE}, {0x0300, 0x33}, {0x20DE, 0x44}});
    set_entries(other, 4, {{0x0100, 0xEE}, {0x02FF, 0x66}});
    set_entries(other, 10, {{0xFE34, 0x77}});
    EXPECT_EQ(tape_fingerprint(other), tape_fingerprint(capture));

    // Whereas a value, a low address byte or the order does change it.
    const std::vector<std::pair<const char*, std::vector<entry>>> changes = {
        {"value", {{0x0200, 0x34}, {0xC0DE, 0x44}}},
        {"low byte", {{0x0201, 0x33}, {0xC0DE, 0x44}}},
        {"order", {{0xC0DE, 0x44}, {0x0200, 0x33}}},
    };
    for (const auto& [name, entries] : changes) {
        // Starts again from the unchanged capture, so a row differs from it in one respect only.
        std::memcpy(&other, &capture, sizeof other);
        // The two entries below $0200 are kept as they were, so the difference lies in the two
        // that count.
        std::vector<entry> file0 = {{0x0002, 0x11}, {0x01FF, 0x22}};
        file0.insert(file0.end(), entries.begin(), entries.end());
        set_entries(other, 0, file0);
        EXPECT_NE(tape_fingerprint(other), tape_fingerprint(capture)) << name;
    }
}

}  // namespace

// TAP images read into pulse lists: the pulse encoding of each version, the
// header checks and the failures reported through the message buffer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "sample/master/tap_format.h"
#include "tape/tape.h"

namespace {

namespace fs = std::filesystem;

// Builds the 20-byte header the tests start from: twelve bytes of magic, the version at offset 12,
// three zero bytes, then the declared data length, low byte first. The length defaults to 0
// whatever data a test appends, which works because the reader takes its data from the file's
// size.
std::vector<uint8_t> tap_header(uint8_t version, uint32_t declared_length = 0) {
    std::vector<uint8_t> bytes = {'C', '6', '4', '-', 'T', 'A', 'P', 'E', '-', 'R', 'A', 'W',
                                  version, 0, 0, 0};
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(declared_length >> (8 * i)));
    return bytes;
}

// Each test writes its images into a directory of its own and removes it.
class TapReader : public testing::Test {
protected:
    void SetUp() override {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        // The process id keeps test processes that run at the same time apart, and the test name
        // keeps the tests of one process apart.
        dir_ = fs::path(testing::TempDir()) /
               ("tap_reader_" + std::to_string(::getpid()) + "_" + info->name());
        fs::create_directories(dir_);
    }
    void TearDown() override {
        // With an error code, remove_all reports a failed cleanup here instead of throwing, so it
        // cannot fail a test that has passed.
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    // Returns the full path of the written file. The loops below reuse one name, so each case
    // replaces the image of the case before.
    std::string write(const std::string& name, const std::vector<uint8_t>& bytes) {
        const std::string path = (dir_ / name).string();
        if (bytes.empty()) {
            // write_bytes hands fwrite the null data of an empty vector.
            std::FILE* f = std::fopen(path.c_str(), "wb");
            // The null check comes first because fclose must not be given a null pointer. Opening
            // with "wb" is enough to leave a file of zero bytes.
            EXPECT_TRUE(f != nullptr && std::fclose(f) == 0);
        } else {
            EXPECT_TRUE(write_bytes(path, bytes));
        }
        return path;
    }

    // Reads the image; on failure the pulses are empty and message is set.
    bool read(const std::string& path, std::vector<uint32_t>* pulses) {
        // No real count is negative, so a reader that stores anything here before failing is
        // noticed.
        int32_t count = -7;
        uint32_t* array = read_tap_image(path.c_str(), &count, message, sizeof message);
        // Null alone means failure. An image with no pulses must still come back as a non-null
        // array with a count of 0, as the header-only case below expects.
        if (array == nullptr) {
            EXPECT_EQ(count, -7) << "the count is left untouched on failure";
            return false;
        }
        // The pulses are copied out before the array is released, so callers own an ordinary
        // vector and have nothing to free.
        pulses->assign(array, array + count);
        free_pulse_list(array);
        return true;
    }

    fs::path dir_;
    char message[256] = {};
};

struct encoding_case {
    const char* name;
    uint8_t version;
    std::vector<uint8_t> data;  // the bytes after the 20-byte header
    std::vector<uint32_t> pulses;
};

// A non-zero byte b is b * 8 cycles, so 0x30 gives 384. After a zero byte, versions above 0 take
// three bytes, low byte first: 0x10 0x27 0x00 is 0x002710, or 10000 cycles. With fewer than three
// bytes left, the zero counts as 2048 cycles as in version 0, and the remaining bytes are read as
// ordinary pulses: 5 and 6 become 40 and 48.
TEST_F(TapReader, DecodesPulseBytesByVersion) {
    const encoding_case cases[] = {
        {"byte values are units of 8 cycles", 1, {48, 255, 1}, {384, 2040, 8}},
        {"version 0 zero byte is 2048 cycles", 0, {0x00, 0x10, 0x27, 0x00, 0x30},
         {2048, 128, 312, 2048, 384}},
        {"version 1 zero byte takes a 24-bit count", 1, {0x00, 0x10, 0x27, 0x00, 0x30},
         {10000, 384}},
        {"version 1 count of zero cycles", 1, {0x00, 0x00, 0x00, 0x00}, {0}},
        {"version 1 largest count", 1, {0x00, 0xFF, 0xFF, 0xFF}, {0xFFFFFF}},
        {"version 1 count ending the file", 1, {0x30, 0x00, 0x01, 0x02, 0x03},
         {384, 0x030201}},
        {"version 1 zero with two bytes left", 1, {0x30, 0x00, 0x05, 0x06}, {384, 2048, 40, 48}},
        {"version 1 zero with one byte left", 1, {0x00, 0x07}, {2048, 56}},
        {"version 1 zero as the last byte", 1, {0x30, 0x00}, {384, 2048}},
        {"version 2 reads like version 1", 2, {0x00, 0x10, 0x27, 0x00}, {10000}},
        {"version 255 reads like version 1", 255, {0x00, 0x10, 0x27, 0x00}, {10000}},
        {"header alone holds no pulses", 1, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> image = tap_header(c.version);
        image.insert(image.end(), c.data.begin(), c.data.end());
        std::vector<uint32_t> pulses;
        ASSERT_TRUE(read(write("case.tap", image), &pulses)) << message;
        EXPECT_EQ(pulses, c.pulses);
    }
}

TEST_F(TapReader, IgnoresTheDeclaredDataLength) {
    // The data is three bytes long, so these lengths are too small, exact and far too large; each
    // must give the same three pulses.
    for (uint32_t declared : {0u, 1u, 3u, 1000u, 0xFFFFFFFFu}) {
        std::vector<uint8_t> image = tap_header(1, declared);
        image.insert(image.end(), {0x30, 0x42, 0x56});
        std::vector<uint32_t> pulses;
        ASSERT_TRUE(read(write("length.tap", image), &pulses)) << message;
        EXPECT_EQ(pulses, (std::vector<uint32_t>{384, 528, 688})) << "declared " << declared;
    }
}

TEST_F(TapReader, ReadsBackARecordedRomFile) {
    pulse_vector recorded;
    rom_append_file(recorded, std::vector<uint8_t>(192, 0x20), {1, 2, 3, 4, 5});
    // It is also above 2040 cycles, the most a single non-zero byte can express.
    recorded.push_back(12345);  // not a multiple of 8: stored as a count
    std::vector<uint32_t> pulses;
    ASSERT_TRUE(read(write("rom.tap", tap_image_v1(recorded)), &pulses)) << message;
    EXPECT_EQ(pulses, recorded);
}

struct failure_case {
    const char* name;
    std::vector<uint8_t> image;
    const char* format;  // the message with %s for the path
};

TEST_F(TapReader, RejectsFilesThatAreNoTapImage) {
    // The magic is whole and just the last length byte is missing, so the size alone must cause
    // the rejection.
    std::vector<uint8_t> nineteen = tap_header(1);
    nineteen.pop_back();
    std::vector<uint8_t> wrong_magic = tap_header(1);
    // One letter changes case, and the data byte added next makes the file longer than a header,
    // so only the magic can be at fault.
    wrong_magic[11] = 'w';
    wrong_magic.push_back(0x30);
    const failure_case cases[] = {
        {"empty file", {}, "read error %s"},
        {"19 bytes with the magic", nineteen, "%s is not a C64 .tap file"},
        {"wrong magic", wrong_magic, "%s is not a C64 .tap file"},
        {"text file", {'h', 'e', 'l', 'l', 'o'}, "%s is not a C64 .tap file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = write("bad.tap", c.image);
        std::vector<uint32_t> pulses;
        EXPECT_FALSE(read(path, &pulses));
        // As large as the fixture's message buffer, so a very long path is cut at the same
        // character in both texts.
        char expected[256];
        std::snprintf(expected, sizeof expected, c.format, path.c_str());
        EXPECT_STREQ(message, expected);
    }
}

TEST_F(TapReader, ReportsAMissingFile) {
    const std::string path = (dir_ / "missing.tap").string();
    std::vector<uint32_t> pulses;
    EXPECT_FALSE(read(path, &pulses));
    EXPECT_EQ(std::string(message), "cannot open " + path);
}

// Some platforms let a directory be opened and fail only at the read, so either message is
// accepted.
TEST_F(TapReader, ReportsADirectoryAsUnreadable) {
    const std::string path = dir_.string();
    std::vector<uint32_t> pulses;
    EXPECT_FALSE(read(path, &pulses));
    const std::string text = message;
    EXPECT_TRUE(text == "cannot open " + path || text == "read error " + path) << text;
}

TEST_F(TapReader, RejectsAFileOfTwoGibibytes) {
    // A sparse file: the size check comes before any byte is read.
    const std::string path = write("huge.tap", tap_header(1));
    std::error_code error;
    // The new size is 2147483648 bytes, one more than a signed 32-bit integer holds. The header
    // stays valid, which leaves the size as the only reason to refuse. A file system that cannot
    // make such a file sets the error, and the test is skipped.
    fs::resize_file(path, uint64_t{1} << 31, error);
    if (error) GTEST_SKIP() << "cannot make a 2 GiB file here: " << error.message();
    std::vector<uint32_t> pulses;
    EXPECT_FALSE(read(path, &pulses));
    EXPECT_EQ(std::string(message), path + " is too large for a .tap file");
}

TEST_F(TapReader, CutsTheMessageToTheBuffer) {
    const std::string path = (dir_ / "missing.tap").string();
    // Four bytes larger than the size passed below, so a write past that size lands on a '#'
    // inside the array, where the last check sees it.
    char small[12];
    std::memset(small, '#', sizeof small);
    int32_t count = 0;
    EXPECT_EQ(read_tap_image(path.c_str(), &count, small, 8), nullptr);
    // Eight bytes hold seven characters and the terminator, so "cannot open" is cut after its
    // space.
    EXPECT_STREQ(small, "cannot ");
    EXPECT_EQ(small[8], '#') << "nothing is written past the given size";
}

}  // namespace

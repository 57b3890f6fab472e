// Pins the exact output of whole extractions. Any change to the machine
// model that moves a single emulated cycle or output byte shows up here; a
// deliberate behaviour change must update these figures with a reason.
#include <gtest/gtest.h>

#include "support/sha256.h"
#include "tests/sample/sample_support.h"

namespace {

// Each row runs the tool once on a pair of tape images, then compares the fingerprint line it
// prints and the SHA-256 of two files it writes with recorded values. The rows become separate
// tests, so one recording can fail while the others still report. The last test checks the hash
// helper against known digests, which tells a broken helper from changed output.
struct golden_case {
    const char* name;
    // Joined directly to the file name, so a folder needs its trailing slash: "worn/" gives
    // worn/side_a.tap, "" gives side_a.tap.
    const char* images;  // folder under sample/ holding side_a.tap and side_b.tap
    const char* fingerprint;
    const char* tape_sha256;
    const char* loader_sha256;
};

const golden_case golden_cases[] = {
    {"clean", "", "c8648617", "2b8a54f5ae11585c9aa3f82fefbe3533ed07a0194d6101e3a8201549a67c01e9",
     "fc8118a9dbb469a14607c40ac7485b75ffb0d357a5418ed6940ba969ff2c7eda"},
    {"worn", "worn/", "c8648617", "845866f082cacb96ef3b76cad37716e7b0f33255414e8624e694d45de17f1374",
     "9897db6cebbc206185d5b4a09707997c8b9331832062b95a11936300dea6f64f"},
    {"irq", "irq/", "e7706e69", "492c69b8ecd411d1e52d0e1ec17abb7d3da4245920ab60f8c75a3c43b5b72033",
     "fc8118a9dbb469a14607c40ac7485b75ffb0d357a5418ed6940ba969ff2c7eda"},
    {"busy", "busy/", "30b3ed5c", "82efa39d07acc773396839264606fd08d45c9dd2b16d0b46c95b34f237312efa",
     "fc8118a9dbb469a14607c40ac7485b75ffb0d357a5418ed6940ba969ff2c7eda"},
};

class GoldenOutput : public testing::TestWithParam<golden_case> {};

TEST_P(GoldenOutput, WholeExtractionIsBitForBitUnchanged) {
    const golden_case& c = GetParam();
    sample_scratch out;
    const command_result run = run_tool(sample_path(std::string(c.images) + "side_a.tap"),
                                        sample_path(std::string(c.images) + "side_b.tap"),
                                        out.path);
    // Fatal, because after a failed run the digests below would say nothing useful.
    ASSERT_EQ(run.status, 0) << run.output;
    // The newline closes the match, so a longer value that merely begins with these digits fails.
    EXPECT_NE(run.output.find(std::string("fingerprint ") + c.fingerprint + "\n"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(sha256_hex(read_whole_file(out / "quorlings_tape.bin")), c.tape_sha256);
    EXPECT_EQ(sha256_hex(read_whole_file(out / "quorlings_loader.bin")), c.loader_sha256);
}

INSTANTIATE_TEST_SUITE_P(SampleCassettes, GoldenOutput, testing::ValuesIn(golden_cases),
                         [](const testing::TestParamInfo<golden_case>& info) {
                             // Becomes the test name's suffix, so names must be unique and
                             // alphanumeric.
                             return std::string(info.param.name);
                         });

TEST(Sha256, KnownAnswers) {
    // Empty input still hashes one block, padding alone.
    EXPECT_EQ(sha256_hex({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex({'a', 'b', 'c'}),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace

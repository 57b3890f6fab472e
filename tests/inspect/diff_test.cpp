// diff of two extractions: two dumps of one cassette agree in contents and
// differ in timing; one changed byte is named with its file and address.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "extraction/record_files.h"
#include "inspect_support.h"
#include "support/scratch_dir.h"

namespace {

// Runs the inspector's diff as a command and judges it by exit status and printed text. A
// difference in timing alone leaves the status at 0 unless --strict is given, while a difference
// in contents gives 1 without that option. The first test reads the stored samples as they are;
// the second alters a scratch copy, so the samples stay intact.
TEST(Diff, CleanAndWornDumpsAgreeInContentsAndDifferInTiming) {
    const command_result run = run_inspect({"diff", sample_extraction(""), sample_extraction("worn/")});
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("contents agree"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("file 3: side-B pulse 191038 / 191045"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("base: cycle "), std::string::npos) << run.output;

    const command_result strict =
        run_inspect({"diff", "--strict", sample_extraction(""), sample_extraction("worn/")});
    EXPECT_EQ(strict.status, 1) << strict.output;

    const command_result same = run_inspect({"diff", "--strict", sample_extraction(""), sample_extraction("")});
    EXPECT_EQ(same.status, 0) << same.output;
}

TEST(Diff, NamesTheFileAndAddressOfOneChangedByte) {
    scratch_dir copy;
    for (const char* name : {"quorlings_tape.bin", "quorlings_loader.bin"}) {
        std::filesystem::copy_file(sample_extraction("") + "/" + name, copy / name);
    }
    // Entry 100 of file 5's record: $8800 + 100 - the 14 entries below it.
    std::vector<uint8_t> tape = read_whole_file(copy / "quorlings_tape.bin");
    // The body follows 12 header bytes and opens with a machine_state, after which the file
    // records lie back to back; skipping five of them reaches file 5.
    const size_t record = 12 + sizeof(machine_state) + sizeof(file_capture) * 5;
    const size_t entry = 100;
    // Addresses start 8 bytes into the record, two bytes each with the low one first, so entry 100
    // sits at record bytes 208 and 209.
    const unsigned address = tape[record + 8 + 2 * entry] | tape[record + 9 + 2 * entry] << 8;
    const uint8_t old_value = tape[record + offsetof(file_capture, values) + entry];
    // XOR with a nonzero mask changes whatever value was there, so exactly one byte differs.
    tape[record + offsetof(file_capture, values) + entry] = static_cast<uint8_t>(old_value ^ 0x5A);
    {
        std::ofstream out(copy / "quorlings_tape.bin", std::ios::binary);
        out.write(reinterpret_cast<const char*>(tape.data()), static_cast<std::streamsize>(tape.size()));
    }
    char expected[64];
    std::snprintf(expected, sizeof expected, "file 5: 1 recorded byte differs: $%04X $%02X/$%02X",
                  address, old_value, old_value ^ 0x5A);
    const command_result run = run_inspect({"diff", sample_extraction(""), copy.path});
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find(expected), std::string::npos) << expected << "\n" << run.output;
    EXPECT_NE(run.output.find("contents differ (1 content"), std::string::npos) << run.output;
}

}  // namespace

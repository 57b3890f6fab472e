// What the user gets for a file the inspector cannot use, or a command it
// cannot follow: one line on the error stream and status 2, never a crash.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>

#include "extraction/record_files.h"
#include "inspect_support.h"
#include "support/scratch_dir.h"

namespace {

// Runs the inspector program on spoiled extraction files and unusable commands, and checks its
// exit status and output text. Damage cases copy the sample extraction into a scratch directory,
// change one file in memory, write it back and run summary there. Command cases read the shared
// extraction unchanged and aim their output at one scratch directory, which is listed at the end.
// The last two tests cover the successful side, where version and help end with status 0.
void write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The message may be any part of the line, but the whole output must hold exactly one newline, so
// usage text or a second complaint fails too. EXPECT rather than ASSERT lets the remaining cases
// of a table still run.
void expect_one_line_error(const command_result& run, const std::string& message,
                           const std::string& what) {
    EXPECT_EQ(run.status, 2) << what << ": " << run.output;
    EXPECT_NE(run.output.find(message), std::string::npos) << what << ": " << run.output;
    EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << what << ": " << run.output;
}

struct file_fault {
    const char* what;
    const char* file;  // which of the two files is spoiled
    std::function<void(std::vector<uint8_t>&)> spoil;  // empty vector after: the file is removed
    const char* message;
};

TEST(InputErrors, MissingShortForeignAndDamagedFilesEachGiveTheirMessage) {
    const std::string tape_name = "quorlings_tape.bin";
    const std::string loader_name = "quorlings_loader.bin";
    // Offset of file 0's record: the 12 header bytes (magic, then the body length at byte 8), then
    // the machine state. A record starts with its write count, has the side-B pulse at byte 4 and
    // two-byte addresses from byte 8.
    const size_t first_record = 12 + sizeof(machine_state);
    // The foreign tape has just 12 bytes yet expects the magic message, so the magic must be
    // judged before the size. Flipping bit 0 of byte 8 turns length 66840 into 66841. The write
    // count fault sets the count's third byte, worth 65,536. The last fault swaps the low bytes of
    // addresses 10 and 11, so $880A, $880B would become $880B, $880A.
    const file_fault faults[] = {
        {"missing tape", "quorlings_tape.bin", [](auto& b) { b.clear(); }, "quorlings_tape.bin: cannot open"},
        {"missing loader", "quorlings_loader.bin", [](auto& b) { b.clear(); }, "quorlings_loader.bin: cannot open"},
        {"short tape", "quorlings_tape.bin", [](auto& b) { b.resize(885000); },
         "too short: 885000 bytes, a tape file has 885076"},
        {"short loader", "quorlings_loader.bin", [](auto& b) { b.resize(10); },
         "too short: 10 bytes, a loader file has 66852"},
        {"long loader", "quorlings_loader.bin", [](auto& b) { b.push_back(0); },
         "too long: a loader file has 66852 bytes"},
        {"foreign tape", "quorlings_tape.bin", [](auto& b) { b.assign({'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0, 0}); },
         "not a tape file (no QUORTAP1 magic)"},
        {"loader file as tape", "quorlings_tape.bin",
         [](auto& b) { std::copy(loader_file_magic, loader_file_magic + 8, b.begin()); },
         "a loader file, not a tape file"},
        {"body length", "quorlings_loader.bin", [](auto& b) { b[8] ^= 1; },
         "damaged: body length 66841, a loader file has 66840"},
        {"write count", "quorlings_tape.bin", [&](auto& b) { b[first_record + 2] = 0x01; },
         "damaged: the record of file 0 cannot be a capture"},
        {"addresses out of order", "quorlings_tape.bin",
         [&](auto& b) { std::swap(b[first_record + 8 + 2 * 10], b[first_record + 8 + 2 * 11]); },
         "damaged: the record of file 0 cannot be a capture"},
    };
    for (const file_fault& fault : faults) {
        scratch_dir dir;
        // Copies are spoiled because the sample extraction is made once and shared by the other
        // tests of the program.
        for (const std::string& name : {tape_name, loader_name}) {
            std::filesystem::copy_file(sample_extraction("") + "/" + name, dir / name);
        }
        std::vector<uint8_t> bytes = read_whole_file(dir / fault.file);
        fault.spoil(bytes);
        // Empty means removed, so this table cannot describe a file that exists with zero bytes.
        if (bytes.empty()) {
            std::filesystem::remove(dir / fault.file);
        } else {
            // The old copy is replaced whole: a loader cut to 10 bytes leaves no tail behind.
            write_bytes(dir / fault.file, bytes);
        }
        expect_one_line_error(run_inspect({"summary", dir.path}), fault.message, fault.what);
    }
}

TEST(InputErrors, BadCommandsAndUnwritablePlacesGiveOneLine) {
    const std::string out = sample_extraction("");
    scratch_dir dir;
    // The temporary stream closes at the end of this statement, so the byte is on disk before any
    // command runs. This one file serves as a parent that is no directory, a character image of
    // the wrong size and a file that is no tape image.
    std::ofstream(dir / "plain") << "x";
    struct command_case {
        std::vector<std::string> words;
        const char* message;
    };
    // Values sit just past a limit where there is one: file 11 follows the last file, 10, and
    // 12345 has one hex digit too many.
    const command_case cases[] = {
        {{}, "A subcommand is required"},
        {{"dump", out}, "unknown subcommand: dump"},
        {{"disasm", out, "1000"}, "give one of --base, --loader, --file N"},
        {{"disasm", out, "--file", "11", "1000"}, "--file takes a file number from 0 to 10"},
        {{"disasm", out, "--base", "12345"}, "not an address from $0000 to $FFFF: 12345"},
        {{"disasm", out, "--base", "2000", "1000"}, "TO lies before FROM"},
        {{"screen", out}, "give OUT.png or --text"},
        {{"screen", out, dir / "plain/screen.png"}, "cannot write"},
        {{"screen", out, dir / "s.png", "--chargen", dir / "plain"}, "a character image has 4096 bytes"},
        {{"export", out, dir / "plain"}, "cannot make the directory"},
        {{"report", out, "-o", dir / "plain/report.html"}, "cannot write"},
        {{"report", out, "--tap", sample_path("side_a.tap"), "-o", dir / "r.html"}, "--tap"},
        {{"report", out, "--tap", sample_path("side_a.tap"), dir / "plain", "-o", dir / "r.html"},
         "is not a C64 .tap file"},
        {{"tap", dir / "missing.tap"}, "cannot open"},
        {{"tap", dir / "plain"}, "is not a C64 .tap file"},
    };
    for (const command_case& c : cases) {
        // Built by hand since run_inspect takes an initializer list, not a vector.
        std::vector<std::string> words = {QUORLINGS_INSPECT_PATH};
        words.insert(words.end(), c.words.begin(), c.words.end());
        expect_one_line_error(run_command(shell_words(words)), c.message, shell_words(words));
    }
    // Checked once for all cases, as they share the directory: a refused screen or report must not
    // leave s.png or r.html.
    EXPECT_EQ(entries_of(dir.path), std::vector<std::string>{"plain"}) << "nothing half-written left";
}

// One version for both programs: the one the build was made with, on
// --version and in every JSON document.
TEST(InputErrors, VersionOnTheCommandLineAndInTheDocuments) {
    const command_result version = run_inspect({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.output, std::string("quorlings-inspect ") + QUORLINGS_VERSION + "\n");
    const command_result summary = run_inspect({"summary", "--json", sample_extraction("")});
    EXPECT_EQ(summary.status, 0) << summary.output;
    // Matched as raw text, so the single space after the colon matters.
    EXPECT_NE(summary.output.find(std::string("\"tool_version\": \"") + QUORLINGS_VERSION + "\""),
              std::string::npos) << summary.output.substr(0, 400);
}

TEST(InputErrors, HelpForTheToolAndEachSubcommand) {
    for (const char* sub : {"", "summary", "tap", "report", "export", "screen", "diff", "disasm"}) {
        std::vector<std::string> words = {QUORLINGS_INSPECT_PATH};
        // The empty entry stands for the tool itself; pushing it would pass an empty argument
        // instead of none.
        if (*sub) words.push_back(sub);
        words.push_back("--help");
        const command_result run = run_command(shell_words(words));
        EXPECT_EQ(run.status, 0) << sub;
        EXPECT_NE(run.output.find("Usage"), std::string::npos) << sub << run.output;
        if (*sub) {
            EXPECT_NE(run.output.find(sub), std::string::npos) << run.output;
        }
    }
}

}  // namespace

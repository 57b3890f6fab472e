// The tool as a user runs it: arguments, exit status, the text on the error
// stream, and which output files exist afterwards. Each case runs the built
// executable in a scratch directory of its own, which is also the default
// output directory.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sample/master/tap_format.h"
#include "tool/progress.h"
#include "support/scratch_dir.h"

namespace {

// Runs the built tool in a child process and compares what it leaves behind with fixed
// expectations: exit status, both streams as text, and the names of the files in the working
// directory. run_tool does the fork, redirection and wait, and returns a tool_run; the tests hand
// it arguments built from small made-up TAP images or from the sample cassette. status holds the
// exit code when exited is true and the negated signal number when a signal ended the child. The
// progress test differs: it calls print_progress in this process and catches its output through a
// pipe. Tests that need the sample cassette skip themselves when it is absent.
struct tool_run {
    bool exited;      // false: it died by a signal
    int status;
    std::string err;
    std::string out;
};

// Runs the tool with the given arguments (argv[0] is the tool's path) in the
// working directory cwd; its two streams go to files in a directory apart.
tool_run run_tool(const std::vector<std::string>& args, const std::string& cwd) {
    // The streams need a directory apart from cwd, because the tests list cwd afterwards and
    // expect to find the tool's own files there and nothing else.
    scratch_dir streams;
    const std::string out_path = streams / "stdout";
    const std::string err_path = streams / "stderr";
    tool_run result = {false, -1, "", ""};
    const pid_t child = fork();
    if (child < 0) return result;
    if (child == 0) {
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // The redirection comes before chdir and exec, so the tool inherits descriptors 1 and 2
        // already pointing at the files. Status 127 marks a failure on this side of exec; no test
        // expects it, so such a failure shows up as a wrong status.
        if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 || chdir(cwd.c_str()) != 0) {
            // _exit, not exit: the child holds a copy of the test program's stdio buffers and exit
            // handlers, and running them here would print pending test output a second time.
            _exit(127);
        }
        std::vector<char*> argv;
        std::string tool = QUORLINGS_TOOL_PATH;
        argv.push_back(tool.data());
        // execv wants writable char pointers, so the arguments are copied. The copies are complete
        // before any pointer into them is taken; adding a string later could move the others and
        // leave argv dangling.
        std::vector<std::string> copies = args;
        for (std::string& a : copies) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(tool.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    // The stream files are read after this wait, when the child has ended and its output is
    // complete.
    if (waitpid(child, &status, 0) != child) return result;
    result.exited = WIFEXITED(status);
    // A normal exit with 3 gives 3; death by signal 11 gives -11, which the tests negate again for
    // their message.
    result.status = result.exited ? WEXITSTATUS(status) : -WTERMSIG(status);
    result.err = read_text(err_path);
    result.out = read_text(out_path);
    return result;
}

// Twenty bytes: twelve of magic, the version, three unused and a four-byte data length. The length
// stays 0 even when the helpers below append pulses.
std::vector<uint8_t> tap_header(uint8_t version) {
    return {'C', '6', '4', '-', 'T', 'A', 'P', 'E', '-', 'R', 'A', 'W', version, 0, 0, 0, 0, 0, 0, 0};
}

// A linear congruential generator with unsigned wrap-around, so a seed gives the same image on
// every platform. The top byte is taken because the low bits of such a generator repeat after
// short periods. Seed 1 becomes 1015568748, whose top byte, 0x3C, is the first pulse.
std::vector<uint8_t> with_random_pulses(std::vector<uint8_t> image, size_t count, uint32_t seed) {
    for (size_t i = 0; i < count; ++i) {
        seed = seed * 1664525u + 1013904223u;
        image.push_back(static_cast<uint8_t>(seed >> 24));
    }
    return image;
}

std::vector<uint8_t> with_bytes(std::vector<uint8_t> image, size_t count, uint8_t value) {
    image.insert(image.end(), count, value);
    return image;
}

const std::string usage = std::string("usage: ") + QUORLINGS_TOOL_PATH +
                          " side_a.tap side_b.tap [out_dir]\n";
// Expected text is compared whole, so the leading newline counts. It also means that no progress
// text comes before the error in the cases that use it.
const std::string not_quorlings =
    "\nerror: side A: not Quorlings (Morvain tape): boot header not found\n";
// The diagnosis after it, for an image without a single standard block.
const std::string no_standard_blocks = "side A: no standard ROM blocks in its first 50,000 pulses\n";

// ---- bad input --------------------------------------------------------------

TEST(CommandLine, BadInputEndsWithItsMessageAndWritesNothing) {
    scratch_dir in;
    // Returns the full path for use as an argument. A failed write is reported with EXPECT, since
    // the ASSERT macros need a function that returns void.
    const auto image = [&](const char* name, const std::vector<uint8_t>& bytes) {
        EXPECT_TRUE(write_bytes(in / name, bytes)) << name;
        return in / name;
    };
    const std::string empty = in / "empty.tap";
    EXPECT_TRUE(std::ofstream(empty));
    // The whole magic and version are present and just the last header byte is missing, so this is
    // refused for its length and not for its contents.
    std::vector<uint8_t> nineteen = tap_header(1);
    nineteen.pop_back();
    const std::string short19 = image("short19.tap", nineteen);
    // A complete header with pulses after it, in which one letter of the magic, the T at index 4,
    // is lower case. Nothing else about the header gives a reason to refuse it.
    std::vector<uint8_t> wrong_bytes = with_bytes(tap_header(1), 100, 0x30);
    wrong_bytes[4] = 't';
    const std::string wrong = image("wrong-magic.tap", wrong_bytes);
    const std::string header_only = image("header-only.tap", tap_header(1));
    const std::string random_v0 = image("random-v0.tap", with_random_pulses(tap_header(0), 60000, 1));
    const std::string random_v1 = image("random-v1.tap", with_random_pulses(tap_header(1), 60000, 2));
    // In a version 1 image a zero byte announces a three-byte length, so these 8000 bytes make
    // 2000 entries of length zero.
    const std::string zeros = image("zeros.tap", with_bytes(tap_header(1), 8000, 0));
    // Each byte stands for 0x56 * 8 = 688 cycles. There are as many pulses as the message above
    // names for the search, and a single unchanging length encodes no data.
    const std::string longs = image("longs.tap", with_bytes(tap_header(1), 50000, 0x56));
    const std::string missing = in / "missing.tap";

    struct bad_case {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    // The statuses fall into groups: 1 for a wrong command line, 2 for images that cannot be used,
    // 3 for an output directory that cannot be written.
    const bad_case cases[] = {
        {"no arguments", {}, 1, usage},
        {"one argument", {random_v1}, 1, usage},
        {"--json-errors without its file", {header_only, header_only, "--json-errors"}, 1,
         usage + "--json-errors needs a file name\n"},
        // The swapped attempt would report the wrong magic; the first
        // attempt's message is the one shown.
        {"missing side A", {missing, wrong}, 2, "\nerror: cannot open " + missing + "\n"},
        {"missing side B", {wrong, missing}, 2,
         "\nerror: " + wrong + " is not a C64 .tap file\n"},
        {"directory as image", {in.path, header_only}, 2,
         "\nerror: " + in.path + " is a directory, not a TAP image or a recording\n"},
        {"empty file", {empty, header_only}, 2, "\nerror: read error " + empty + "\n"},
        {"19 bytes with the magic", {short19, header_only}, 2,
         "\nerror: " + short19 + " is not a C64 .tap file\n"},
        {"wrong magic", {wrong, header_only}, 2, "\nerror: " + wrong + " is not a C64 .tap file\n"},
        {"header only", {header_only, header_only}, 2, not_quorlings + no_standard_blocks},
        {"version 0 random bytes", {random_v0, random_v1}, 2, not_quorlings + no_standard_blocks},
        {"version 1 random bytes", {random_v1, random_v0}, 2, not_quorlings + no_standard_blocks},
        {"all-zero pulse data", {zeros, header_only}, 2, not_quorlings + no_standard_blocks},
        {"50000 long pulses", {longs, header_only}, 2, not_quorlings + no_standard_blocks},
        {"same image for both sides", {random_v1, random_v1}, 2, not_quorlings + no_standard_blocks},
        {"arguments after the third ignored", {header_only, header_only, ".", "extra"}, 2,
         not_quorlings + no_standard_blocks},
        // An unset shell variable: "/quorlings_tape.bin" must not be written.
        // Refused before the images are even read.
        {"empty output directory", {header_only, header_only, ""}, 3, "cannot write to \n"},
    };
    for (const bad_case& c : cases) {
        // A new directory for each case, so a file left by one case cannot be blamed on the next.
        scratch_dir cwd;
        const tool_run r = run_tool(c.args, cwd.path);
        EXPECT_TRUE(r.exited) << c.name << ": died by signal " << -r.status;
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
        EXPECT_EQ(r.out, "") << c.name;
        EXPECT_EQ(entries_of(cwd.path), std::vector<std::string>{}) << c.name;
    }
}

// ---- what a user asks before giving a cassette ------------------------------

TEST(CommandLine, HelpAndVersionAnswerOnStandardOutputWithStatusZero) {
    const std::string version_line = std::string("quorlings-extract ") + QUORLINGS_VERSION + "\n";
    const std::string help_start = "usage: quorlings-extract [options] side_a.tap side_b.tap [out_dir]\n";
    // help selects the check: the version line is compared whole, the help text by its first line
    // and by the pieces it must contain.
    struct info_case {
        const char* name;
        std::vector<std::string> args;
        bool help;
    };
    const info_case cases[] = {
        {"--version alone", {"--version"}, false},
        {"--version before images", {"--version", "a.tap", "b.tap"}, false},
        {"--help alone", {"--help"}, true},
        // Asked for among the arguments of a run, it answers and runs nothing.
        {"--help among a run's arguments", {"missing_a.tap", "--salvage", "missing_b.tap", "--help"}, true},
    };
    for (const info_case& c : cases) {
        scratch_dir cwd;
        const tool_run r = run_tool(c.args, cwd.path);
        EXPECT_TRUE(r.exited) << c.name;
        EXPECT_EQ(r.status, 0) << c.name;
        EXPECT_EQ(r.err, "") << c.name;
        EXPECT_EQ(entries_of(cwd.path), std::vector<std::string>{}) << c.name;
        if (!c.help) {
            EXPECT_EQ(r.out, version_line) << c.name;
            continue;
        }
        // substr cuts at the end of a shorter text, so missing or short output fails the
        // comparison instead of throwing.
        EXPECT_EQ(r.out.substr(0, help_start.size()), help_start) << c.name;
        // The numbers are searched for with two spaces on both sides, which keeps a digit
        // elsewhere in the help from passing for an entry of the exit status list. An option
        // renamed in the help has to be renamed here too.
        for (const char* named : {"--salvage", "--json-errors FILE", "--spare DUMP", "--channel N", "--invert",
                                  "--speed PERCENT|auto", "--help", "--version", "Exit status:",
                                  "  0  ", "  1  ", "  2  ", "  3  ", "  4  "}) {
            EXPECT_NE(r.out.find(named), std::string::npos) << c.name << ": " << named << "\n" << r.out;
        }
    }
}

// ---- progress line ----------------------------------------------------------

TEST(CommandLine, ProgressLineRewritesItselfAndEndsOnlyAtOneHundred) {
    struct progress_case {
        const char* label;
        int percent;
        const char* text;
    };
    // The digits of 0, 63, 99 and 100 end in the same column, so each print covers the one before
    // it. A longer label or number is not cut but pushes the rest to the right. The newline
    // belongs to exactly 100: the row with 1000 has none.
    const progress_case cases[] = {
        {"Loading side A", 0, "\rLoading side A         0%"},
        {"Loading side B", 63, "\rLoading side B        63%"},
        {"Loading side B", 99, "\rLoading side B        99%"},
        {"Done", 100, "\rDone                 100%\n"},
        {"A label of 24 letters!!", 7, "\rA label of 24 letters!!   7%"},
        {"x", 1000, "\rx                    1000%"},
    };
    for (const progress_case& c : cases) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        // Flushed before descriptor 2 is changed, so text already waiting in stderr goes to the
        // real stream and not into the pipe.
        std::fflush(stderr);
        const int saved = dup(2);
        ASSERT_GE(saved, 0);
        dup2(fds[1], 2);
        // After this, descriptor 2 is the last write end of the pipe. Left open, this copy would
        // keep the read loop below waiting for an end of file that never comes.
        close(fds[1]);
        print_progress(c.label, c.percent);
        // Must come before stderr is restored, or buffered text would miss the pipe.
        std::fflush(stderr);
        // Restoring stderr also closes the last write end, so the loop ends once it has read the
        // text. The line is far shorter than a pipe's capacity, so writing it before anyone reads
        // does not block.
        dup2(saved, 2);
        close(saved);
        std::string text;
        char buffer[256];
        ssize_t got;
        while ((got = read(fds[0], buffer, sizeof buffer)) > 0) text.append(buffer, got);
        close(fds[0]);
        EXPECT_EQ(text, c.text) << c.label << " " << c.percent;
    }
}

// ---- runs of the sample cassette ---------------------------------------------

const std::string sample_a = std::string(QUORLINGS_SOURCE_DIR) + "/sample/side_a.tap";
const std::string sample_b = std::string(QUORLINGS_SOURCE_DIR) + "/sample/side_b.tap";

bool sample_present() {
    return std::filesystem::exists(sample_a) && std::filesystem::exists(sample_b);
}

// The summary after a successful run: the progress line ended by "Done",
// the fingerprint, eleven file lines numbered from 0, and the two paths.
// Each line is read back by its numbers and printed again in the expected
// format, so any difference in spacing or order shows.
void expect_summary(const tool_run& r, const std::string& dir, std::string* fingerprint) {
    // Everything up to the first "Done" line is progress output and is skipped; the summary starts
    // right behind it. A failed ASSERT in this helper leaves the helper alone, and the calling
    // test goes on.
    const std::string done = "\rDone                 100%\n";
    const size_t at = r.err.find(done);
    ASSERT_NE(at, std::string::npos) << r.err;
    std::vector<std::string> lines;
    for (size_t pos = at + done.size(); pos < r.err.size();) {
        const size_t nl = r.err.find('\n', pos);
        ASSERT_NE(nl, std::string::npos) << "unterminated line in\n" << r.err;
        lines.push_back(r.err.substr(pos, nl - pos));
        pos = nl + 1;
    }
    // One fingerprint line, eleven file lines and the line with the paths: 1 + 11 + 1.
    ASSERT_EQ(lines.size(), 13u) << r.err;
    unsigned hash = 0;
    // Reading with %x accepts any number of digits; printing again with %08x does not.
    // "fingerprint ab12" would be read, come back as "fingerprint 0000ab12" and fail the
    // comparison.
    ASSERT_EQ(std::sscanf(lines[0].c_str(), "fingerprint %x", &hash), 1) << lines[0];
    char text[128];
    std::snprintf(text, sizeof text, "fingerprint %08x", hash);
    EXPECT_EQ(lines[0], text);
    *fingerprint = text;
    for (int j = 0; j < 11; ++j) {
        int number = -1;
        unsigned count = 0;
        int pulse = -1;
        const std::string& line = lines[1 + j];
        ASSERT_EQ(std::sscanf(line.c_str(), "file %d: %u bytes written, from side B pulse %d",
                              &number, &count, &pulse), 3) << line;
        EXPECT_EQ(number, j);
        // The number printed is j and not the one read, so a line out of order fails here as well
        // as in the check above.
        std::snprintf(text, sizeof text, "file %2d: %5u bytes written, from side B pulse %d", j,
                      count, pulse);
        EXPECT_EQ(line, text);
    }
    EXPECT_EQ(lines[12],
              "wrote " + dir + "/quorlings_tape.bin and " + dir + "/quorlings_loader.bin");
    EXPECT_EQ(r.err.find("error"), std::string::npos) << r.err;
}

TEST(CommandLine, SampleCassetteInEitherOrderWritesBothFiles) {
    if (!sample_present()) GTEST_SKIP() << "the sample cassette is not built";
    struct order_case {
        const char* name;
        std::string first, second;
        bool out_dir_given;
    };
    // The second case changes two things at once, the order of the images and the way the
    // directory is given, yet must produce the same files.
    const order_case cases[] = {
        {"sides in order, default directory", sample_a, sample_b, false},
        {"sides swapped, directory given", sample_b, sample_a, true},
    };
    std::string fingerprints[2];
    for (int i = 0; i < 2; ++i) {
        const order_case& c = cases[i];
        scratch_dir cwd;
        std::vector<std::string> args = {c.first, c.second};
        if (c.out_dir_given) args.push_back(cwd.path);
        const tool_run r = run_tool(args, cwd.path);
        ASSERT_TRUE(r.exited) << c.name;
        EXPECT_EQ(r.status, 0) << c.name << "\n" << r.err;
        EXPECT_EQ(r.out, "") << c.name;
        // Without a directory argument the tool names its default as ".", so the last line then
        // reads "wrote ./quorlings_tape.bin and ./quorlings_loader.bin".
        expect_summary(r, c.out_dir_given ? cwd.path : ".", &fingerprints[i]);
        EXPECT_EQ(std::filesystem::file_size(cwd / "quorlings_tape.bin"), 885076u) << c.name;
        EXPECT_EQ(std::filesystem::file_size(cwd / "quorlings_loader.bin"), 66852u) << c.name;
        EXPECT_EQ(entries_of(cwd.path),
                  (std::vector<std::string>{"quorlings_loader.bin", "quorlings_tape.bin"}));
    }
    // The fingerprint must not depend on the order in which the sides were given.
    EXPECT_EQ(fingerprints[0], fingerprints[1]);
}

// A directory name that makes the tape path fit the 1024-byte buffer and the
// loader path two bytes too long for it, when length is 1003; longer values
// make both too long. The system would resolve either to the scratch dir.
std::string padded_dir(const std::string& dir, size_t length) {
    // Adding "/." or a final "/" lengthens the name without changing the directory it means. From
    // 24 characters to 1003 it takes 489 pairs, which reach 1002, and one slash. A name already
    // longer than length comes back unchanged.
    std::string padded = dir;
    while (padded.size() + 2 <= length) padded += "/.";
    while (padded.size() < length) padded += "/";
    return padded;
}

TEST(CommandLine, UnwritableOutputDirectoryEndsWithStatus3) {
    if (!sample_present()) GTEST_SKIP() << "the sample cassette is not built";
    scratch_dir cwd;
    // Serves twice: as an output "directory" that is a regular file, and as the one entry that
    // must still be there alone after each case.
    ASSERT_TRUE(std::ofstream(cwd / "plain") << "x");
    struct dir_case {
        const char* name;
        std::string dir;
    };
    const dir_case cases[] = {
        {"directory that does not exist", cwd / "missing"},
        {"regular file", cwd / "plain"},
        {"device", "/dev/full"},
        {"both paths too long", padded_dir(cwd.path, 1100)},
        {"loader path alone too long", padded_dir(cwd.path, 1003)},
    };
    // The cases share one working directory and give usable images, so the status can only come
    // from the directory argument.
    for (const dir_case& c : cases) {
        const tool_run r = run_tool({sample_a, sample_b, c.dir}, cwd.path);
        ASSERT_TRUE(r.exited) << c.name;
        EXPECT_EQ(r.status, 3) << c.name << "\n" << r.err;
        EXPECT_EQ(r.out, "") << c.name;
        // Found before the run: nothing read, nothing extracted.
        EXPECT_EQ(r.err, "cannot write to " + c.dir + "\n") << c.name;
        EXPECT_EQ(entries_of(cwd.path), std::vector<std::string>{"plain"}) << c.name;
    }
}

// Options for recordings given with two TAP images mean nothing: said once.
TEST(CommandLine, RecordingOptionsWithTwoTapImagesAreNotedOnce) {
    if (!sample_present()) GTEST_SKIP() << "the sample cassette is not built";
    scratch_dir out;
    // The options stand before the images and out.path after them; the run must still take the
    // three names in the right order and succeed.
    const tool_run r = run_tool({"--speed", "2", "--channel", "2", sample_a, sample_b, out.path}, out.path);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string note = "note: --channel, --invert and --speed apply to recordings only; both sides are TAP images\n";
    const size_t at = r.err.find(note);
    EXPECT_NE(at, std::string::npos) << r.err;
    // The search goes on one character after the first hit, so any second copy of the note fails
    // the test.
    EXPECT_EQ(r.err.find(note, at + 1), std::string::npos) << r.err;
}

}  // namespace

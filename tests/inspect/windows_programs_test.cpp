// The Windows programs (scripts/build-windows.sh) under wine: they write
// what the Linux build writes, from TAP images and from recordings, replace
// their own earlier files, take a folder named in any script, and read a
// path that begins with / as a path.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "inspect/inspect_support.h"

namespace {

const std::string windows_tools = QUORLINGS_WINDOWS_TOOLS_DIR;

// A command line that runs a Windows program under wine, in a prefix of the
// test's own (made on first use, which takes a few seconds).
std::string under_wine(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> words = {"wine", windows_tools + "/" + program};
    words.insert(words.end(), args.begin(), args.end());
    return "WINEPREFIX=" + shell_words({QUORLINGS_WINE_PREFIX}) + " WINEDEBUG=-all " + shell_words(words);
}

bool same_files(const std::string& a, const std::string& b) {
    for (const char* name : {"quorlings_tape.bin", "quorlings_loader.bin"}) {
        const std::vector<uint8_t> left = read_whole_file(a + "/" + name);
        if (left.empty() || left != read_whole_file(b + "/" + name)) return false;
    }
    return true;
}

TEST(WindowsPrograms, WriteWhatTheLinuxBuildWrites) {
    if (std::system("command -v wine >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "wine is not installed (scripts/setup.sh --windows installs it)";
    }
    if (!std::filesystem::exists(windows_tools + "/quorlings-extract.exe") ||
        !std::filesystem::exists(windows_tools + "/quorlings-inspect.exe")) {
        GTEST_SKIP() << "the Windows programs are not built in " << windows_tools
                     << " (scripts/build-windows.sh does it)";
    }
    scratch_dir dir;
    const std::string sides[2] = {"side_a", "side_b"};
    struct input_case {
        const char* name;
        const char* extension;  // null: the TAP images themselves
    };
    const input_case inputs[] = {{"TAP images", nullptr}, {"WAV", "wav"}, {"FLAC", "flac"}};
    for (const input_case& c : inputs) {
        std::string images[2];
        for (int s = 0; s < 2; ++s) {
            images[s] = sample_path(sides[s] + ".tap");
            if (c.extension == nullptr) continue;
            const std::string recording = dir / (sides[s] + "." + c.extension);
            const command_result render =
                run_command(shell_words({QUORLINGS_RENDER_PATH, images[s], recording}));
            ASSERT_EQ(render.status, 0) << c.name << render.output;
            images[s] = recording;
        }
        const std::string linux_out = dir / (std::string("linux-") + c.name);
        const std::string windows_out = dir / (std::string("windows-") + c.name);
        std::filesystem::create_directory(linux_out);
        std::filesystem::create_directory(windows_out);
        const command_result native = run_tool(images[0], images[1], linux_out);
        ASSERT_EQ(native.status, 0) << c.name << native.output;
        // The second run finds the first one's files in its way.
        for (const char* run : {"first run", "second run into the same folder"}) {
            const command_result windows = run_command(
                under_wine("quorlings-extract.exe", {images[0], images[1], windows_out}));
            EXPECT_EQ(windows.status, 0) << c.name << ", " << run << "\n" << windows.output;
            EXPECT_TRUE(same_files(linux_out, windows_out)) << c.name << ", " << run;
        }
    }

    const std::string japanese = dir / "ファイル";
    std::filesystem::create_directory(japanese);
    const command_result named = run_command(under_wine(
        "quorlings-extract.exe", {sample_path("side_a.tap"), sample_path("side_b.tap"), japanese}));
    EXPECT_EQ(named.status, 0) << named.output;
    EXPECT_TRUE(same_files(dir / "linux-TAP images", japanese));

    // An absolute Linux path begins with /, which no option of the
    // inspector's may take for its own; wine maps it to drive Z:.
    const command_result tap = run_command(under_wine("quorlings-inspect.exe", {"tap", sample_path("side_a.tap")}));
    EXPECT_EQ(tap.status, 0) << tap.output;
    EXPECT_EQ(tap.output.find(sample_path("side_a.tap") + ": TAP version 1"), 0u) << tap.output;
    const command_result summary = run_command(under_wine("quorlings-inspect.exe", {"summary", japanese}));
    EXPECT_EQ(summary.status, 0) << summary.output;
    EXPECT_NE(summary.output.find("fingerprint "), std::string::npos) << summary.output;

    // An export takes the place of a folder by renaming: into a new folder,
    // into an empty one, and over an earlier export with --replace.
    const std::string exported = japanese + "/エクスポート";
    const std::string empty = dir / "empty";
    std::filesystem::create_directory(empty);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"export", japanese, exported},
          std::vector<std::string>{"export", japanese, exported, "--replace"},
          std::vector<std::string>{"export", japanese, empty}}) {
        const command_result run = run_command(under_wine("quorlings-inspect.exe", args));
        EXPECT_EQ(run.status, 0) << args.back() << "\n" << run.output;
        EXPECT_NE(run.output.find("index.json"), std::string::npos) << run.output;
    }
    EXPECT_TRUE(std::filesystem::exists(exported + "/file_00_2000.prg"));
    EXPECT_TRUE(std::filesystem::exists(empty + "/index.json"));
}

}  // namespace

// The file-system edge: a finished file replaces an older one of its name,
// and paths in any script reach the file system unchanged.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/files.h"
#include "support/scratch_dir.h"

namespace {

std::string contents_of(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(PlatformFiles, ReplaceTakesTheNewFileInPlaceOfAnOldOneInAnyScript) {
    scratch_dir dir;
    for (const std::string name : {"plain.bin", "ファイル.bin", "Übersicht ünd Ärger.bin"}) {
        const std::string target = dir / name;
        const std::string temporary = target + ".tmp";
        for (const std::string text : {"first", "second, longer"}) {
            std::ofstream(path_of_utf8(temporary), std::ios::binary) << text;
            ASSERT_EQ(replace_file(temporary.c_str(), target.c_str()), 0) << name << ": " << text;
            EXPECT_EQ(contents_of(path_of_utf8(target)), text) << name;
            EXPECT_FALSE(std::filesystem::exists(path_of_utf8(temporary))) << name;
        }
    }
    // A missing source fails and leaves the target as it was.
    const std::string target = dir / "plain.bin";
    EXPECT_NE(replace_file((dir / "missing").c_str(), target.c_str()), 0);
    EXPECT_EQ(contents_of(path_of_utf8(target)), "second, longer");
}

TEST(PlatformFiles, Utf8TextAndPathsConvertBothWays) {
    scratch_dir dir;
    const std::string folder = dir / "ファイル";
    ASSERT_TRUE(std::filesystem::create_directory(path_of_utf8(folder)));
    EXPECT_TRUE(std::filesystem::is_directory(path_of_utf8(folder)));
    EXPECT_EQ(utf8_of_path(path_of_utf8(folder) / "名前.tap"), folder + "/名前.tap");
}

}  // namespace

// The committed sample images are exactly what sample/build.sh makes from
// the assembly sources and the mastering tool, so a change to either that
// is not followed by a rebuild of the images is caught here.
#include <gtest/gtest.h>

#include "tests/sample/sample_support.h"

TEST(SampleRebuild, CommittedImagesMatchTheSources) {
    if (run_command("command -v 64tass").status != 0) {
        GTEST_SKIP() << "64tass is not installed: the committed sample images were not rebuilt";
    }
    sample_scratch out;
    const command_result build =
        run_command(shell_words({sample_path("build.sh"), out.path, QUORLINGS_MASTER_PATH}));
    ASSERT_EQ(build.status, 0) << build.output;

    for (const char* name : {"side_a.tap", "side_b.tap", "manifest.txt", "worn/side_a.tap",
                             "worn/side_b.tap", "worn/manifest.txt", "irq/side_a.tap",
                             "irq/side_b.tap", "irq/manifest.txt", "busy/side_a.tap",
                             "busy/side_b.tap", "busy/manifest.txt"}) {
        const std::vector<uint8_t> committed = read_whole_file(sample_path(name));
        const std::vector<uint8_t> rebuilt = read_whole_file(out.path + "/" + name);
        ASSERT_FALSE(committed.empty()) << name;
        EXPECT_TRUE(committed == rebuilt) << name << " differs from a rebuild: run sample/build.sh sample <quorlings-master>";
    }
}

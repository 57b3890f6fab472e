// The pulse classes of a recording: one per length the format writes, wide
// enough for the spread of a worn tape, and nothing else: not the stray
// glitches, not a burst of noise, not the pauses.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tape/pulse_classes.h"
#include "tests/sample/sample_support.h"

namespace {

std::vector<pulse_class> classes_of(const std::vector<uint32_t>& pulses) {
    pulse_histogram histogram;
    count_pulse_lengths(pulses.data(), 0, static_cast<int32_t>(pulses.size()), &histogram);
    pulse_class found[max_pulse_classes];
    const int32_t n = find_pulse_classes(histogram, found, max_pulse_classes);
    return {found, found + n};
}

TEST(PulseClasses, AreTheFormatsLengthsAndLeaveOutGlitchesNoiseAndPauses) {
    // The worn side B: every pulse a little off, and 24 glitches of 40-96
    // cycles in the pilots; with a burst of noise that touches every length.
    std::vector<uint32_t> worn = sample_pulses("worn/side_b.tap");
    ASSERT_FALSE(worn.empty());
    for (uint32_t k = 0; k < 200; ++k) worn[300000 + k] = 100 + 4 * k;

    const std::vector<pulse_class> classes = classes_of(worn);
    ASSERT_EQ(classes.size(), 2u);
    // The humps of the worn lengths (200-223 and 464-503 cycles), a bin of
    // slack either side.
    EXPECT_EQ(classes[0].peak, 208u);
    EXPECT_EQ(classes[0].from, 192u);
    EXPECT_EQ(classes[0].to, 231u);
    EXPECT_EQ(classes[1].peak, 472u);
    EXPECT_EQ(classes[1].from, 456u);
    EXPECT_EQ(classes[1].to, 511u);
    int64_t outside = 0;
    int64_t glitches_or_pauses = 0;
    for (size_t i = 0; i < worn.size(); ++i) {
        if (in_pulse_class(worn[i], classes.data(), 2)) continue;
        ++outside;
        const bool noise = i >= 300000 && i < 300200;
        if (!noise && (worn[i] < 100 || worn[i] >= 1024)) ++glitches_or_pauses;
    }
    // Only the glitches, the pauses and the noise that misses the classes
    // (all but the 10 and 14 of its 200 lengths that fall into them) are
    // outside; every pulse the saver wrote is inside.
    EXPECT_EQ(glitches_or_pauses, 24 + 13);
    EXPECT_EQ(outside, 24 + 13 + 200 - 10 - 14);
}

}  // namespace

// Pulses detected in a recording are kept as a version-1 TAP image holds
// them: rounded where the image stores 8-cycle units, exact where it stores
// cycle counts, so that writing and reading an image gives them back
// unchanged.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tape/audio_pulses.h"
#include "tape/tap_writer.h"
#include "tape/tape.h"

namespace {

TEST(RecordingPulsesAsTap, RoundToWhatTheImageHoldsAndSurviveARoundTrip) {
    struct rounding {
        uint32_t detected;
        uint32_t kept;
    };
    // Both sides of every boundary: the floor of one unit, halfway between
    // units, the last unit count (255) and the first exact length.
    const rounding cases[] = {
        {1, 8},       {3, 8},       {4, 8},       {11, 8},      {12, 16},     {13, 16},
        {204, 208},   {211, 208},   {2035, 2032}, {2036, 2040}, {2043, 2040}, {2044, 2044},
        {2047, 2047}, {2048, 2048}, {98531, 98531}, {0xFFFFFF, 0xFFFFFF},
    };
    std::vector<uint32_t> pulses;
    for (const rounding& c : cases) pulses.push_back(c.detected);
    round_to_tap_units(pulses.data(), static_cast<int32_t>(pulses.size()));
    for (size_t i = 0; i < pulses.size(); ++i) EXPECT_EQ(pulses[i], cases[i].kept) << cases[i].detected;

    const std::vector<uint8_t> image = encode_tap_image(pulses.data(), static_cast<int32_t>(pulses.size()));
    int32_t count = 0;
    char error[256] = {};
    uint32_t* read = tap_pulses_of_bytes(image.data(), static_cast<int32_t>(image.size()), "round trip", &count,
                                        error, sizeof error);
    ASSERT_NE(read, nullptr) << error;
    const std::vector<uint32_t> read_back(read, read + count);
    free_pulse_list(read);
    EXPECT_EQ(read_back, pulses);
}

}  // namespace

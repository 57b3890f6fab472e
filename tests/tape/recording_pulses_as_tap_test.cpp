// Pulses detected in a recording are kept as a version-1 TAP image holds
// them, so that writing and reading an image gives them back unchanged,
// and the rounding this takes moves no edge by more than 4 cycles.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tape/audio_pulses.h"
#include "tape/tap_writer.h"
#include "tape/tape.h"

namespace {

// The list in memory of malloc's, as the detector hands it over.
std::vector<uint32_t> keep(const std::vector<uint32_t>& detected) {
    auto* list = static_cast<uint32_t*>(std::malloc(detected.size() * sizeof(uint32_t)));
    std::memcpy(list, detected.data(), detected.size() * sizeof(uint32_t));
    const int32_t count = keep_as_tap_pulses(&list, static_cast<int32_t>(detected.size()));
    EXPECT_GE(count, 0);
    std::vector<uint32_t> kept(list, list + std::max(count, 0));
    free_pulse_list(list);
    return kept;
}

std::vector<uint32_t> through_image(const std::vector<uint32_t>& pulses) {
    const std::vector<uint8_t> image = encode_tap_image(pulses.data(), static_cast<int32_t>(pulses.size()));
    int32_t count = 0;
    char error[256] = {};
    uint32_t* read = tap_pulses_of_bytes(image.data(), static_cast<int32_t>(image.size()), "image", &count,
                                        error, sizeof error);
    EXPECT_NE(read, nullptr) << error;
    std::vector<uint32_t> pulses_read(read, read + (read == nullptr ? 0 : count));
    free_pulse_list(read);
    return pulses_read;
}

TEST(RecordingPulsesAsTap, AnImageHoldsThemExactly) {
    // Glitches under one unit, half-way lengths, both sides of the last
    // unit count (255) and of the exact form, a pause longer than one entry.
    const std::vector<uint32_t> detected = {1,    3,    4,    12,   204,  212,  2035, 2036, 2043, 2044,
                                            2047, 2048, 98531, 3,  20000000, 5, 236,  228,  236,  228};
    const std::vector<uint32_t> kept = keep(detected);
    EXPECT_EQ(through_image(kept), kept);
    for (uint32_t p : kept) {
        EXPECT_TRUE(p >= tap_shortest_exact || (p >= 8 && p % 8 == 0)) << p;
    }
    // The long pause as the image's two entries.
    EXPECT_EQ(kept.size(), detected.size() + 1);
    EXPECT_NE(std::find(kept.begin(), kept.end(), tap_longest_entry), kept.end());
}

TEST(RecordingPulsesAsTap, EdgesStayWithinFourCyclesOverATone) {
    // A tone found 4 cycles off the unit grid, alternating up and down, and
    // one found 3 cycles long: rounding each pulse alone would drift by
    // 4 or 5 cycles a pulse.
    for (const std::vector<uint32_t>& pair : {std::vector<uint32_t>{236, 228}, std::vector<uint32_t>{211, 211}}) {
        std::vector<uint32_t> detected;
        for (int i = 0; i < 5000; ++i) detected.push_back(pair[static_cast<size_t>(i % 2)]);
        const std::vector<uint32_t> kept = keep(detected);
        ASSERT_EQ(kept.size(), detected.size());
        int64_t offset = 0;
        int64_t worst = 0;
        for (size_t i = 0; i < kept.size(); ++i) {
            offset += static_cast<int64_t>(kept[i]) - detected[i];
            worst = std::max(worst, std::abs(offset));
        }
        EXPECT_LE(worst, 4) << pair[0] << "/" << pair[1];
    }
}

TEST(RecordingPulsesAsTap, RoundingCarriesAsEachPulseRoundedOnTheRest) {
    // The rule, pulse by pulse: the length wanted is the detected one less
    // what the kept pulses so far run ahead; short ones go to the nearest
    // unit (at least one), and the new lead, but for a lengthened glitch's
    // excess beyond 4, is carried on; an exact pulse takes it up. Glitches,
    // half-way cases and exact pulses mixed at random.
    std::vector<uint32_t> detected;
    uint32_t seed = 12345;
    for (int i = 0; i < 20000; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const uint32_t kind = seed >> 29;
        const uint32_t r = (seed >> 8) & 0xFFFF;
        detected.push_back(kind == 0 ? r % 12 : kind == 1 ? 2030 + r % 30 : kind == 2 ? 4 + 8 * (r % 40) : 150 + r % 600);
    }
    std::vector<uint32_t> expected;
    int64_t carry = 0;
    for (uint32_t p : detected) {
        const int64_t wanted = static_cast<int64_t>(p) - carry;
        if (wanted >= tap_shortest_exact) {
            expected.push_back(static_cast<uint32_t>(wanted));
            carry = 0;
            continue;
        }
        const int64_t kept = std::max<int64_t>(1, (wanted + 4) / 8) * 8;
        carry = std::clamp<int64_t>(kept - wanted, -4, 4);
        expected.push_back(static_cast<uint32_t>(kept));
    }
    EXPECT_EQ(keep(detected), expected);
}

}  // namespace

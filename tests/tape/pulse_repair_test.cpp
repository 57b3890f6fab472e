// Repair of a recording's pulses by the side's classes: a damaged stretch is
// set into a turbo side of two classes (208 and 480 cycles, spread a
// little as a recording spreads them) and comes out mended only where the
// classes leave one reading.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tape/pulse_repair.h"
#include "tape/tape.h"

namespace {

// 4000 pulses of each class in a fixed pseudo-random order, each within
// 16 cycles of its class, and a pause at both ends.
std::vector<uint32_t> turbo_side() {
    std::vector<uint32_t> side = {400000};
    uint32_t state = 12345;
    for (int i = 0; i < 8000; ++i) {
        state = state * 1103515245u + 12345u;
        const uint32_t spread = (state >> 16) % 4 * 8;  // 0, 8, 16 or 24
        side.push_back((state >> 28) % 2 == 0 ? 192 + spread : 464 + spread);
    }
    side.push_back(98528);
    return side;
}

struct repaired {
    std::vector<uint32_t> pulses;
    pulse_repairs repairs;
};

repaired repair(const std::vector<uint32_t>& pulses) {
    pulse_list list{static_cast<uint32_t*>(std::malloc(pulses.size() * sizeof(uint32_t))),
                    static_cast<int32_t>(pulses.size())};
    std::memcpy(list.pulses, pulses.data(), pulses.size() * sizeof(uint32_t));
    repaired out{};
    EXPECT_TRUE(repair_pulses(&list, &out.repairs));
    out.pulses.assign(list.pulses, list.pulses + list.count);
    free_pulse_list(list.pulses);
    return out;
}

TEST(PulseRepair, MendsOnlyWhatTheClassesReadOneWay) {
    struct damage_case {
        const char* what;
        std::vector<uint32_t> damaged;  // set in after pulse 4000, in place of the stretch
        std::vector<uint32_t> mended;
        int32_t joined;
        int32_t cut;
    };
    const damage_case cases[] = {
        {"a 480 split into 96 and 384: the 96 joins the one neighbour it completes",
         {208, 96, 384, 208}, {208, 480, 208}, 1, 0},
        {"two 208s merged into 416 (no class; no other two classes sum to it): cut in two",
         {480, 416, 480}, {480, 208, 208, 480}, 0, 1},
        {"a 208 and a 480 merged into 688: their order is not known, left alone",
         {480, 688, 480}, {480, 688, 480}, 0, 0},
        {"a ripple of 104 before a pause belongs to the silence",
         {208, 104, 98528, 208}, {208, 98632, 208}, 1, 0},
        {"a 208 just outside its class is that class's pulse, left alone",
         {480, 168, 480}, {480, 168, 480}, 0, 0},
        {"a stray that completes either neighbour is ambiguous, left alone",
         {480, 208, 272, 208, 480}, {480, 208, 272, 208, 480}, 0, 0},
    };
    const std::vector<uint32_t> side = turbo_side();
    for (const damage_case& c : cases) {
        std::vector<uint32_t> damaged(side.begin(), side.begin() + 4000);
        damaged.insert(damaged.end(), c.damaged.begin(), c.damaged.end());
        damaged.insert(damaged.end(), side.begin() + 4000, side.end());
        std::vector<uint32_t> expected(side.begin(), side.begin() + 4000);
        expected.insert(expected.end(), c.mended.begin(), c.mended.end());
        expected.insert(expected.end(), side.begin() + 4000, side.end());

        const repaired r = repair(damaged);
        EXPECT_TRUE(r.pulses == expected) << c.what;
        EXPECT_EQ(r.repairs.joined, c.joined) << c.what;
        EXPECT_EQ(r.repairs.cut, c.cut) << c.what;
    }
}

TEST(PulseRepair, LeavesASideWithoutClassesOrDamageAsItIs) {
    const std::vector<uint32_t> side = turbo_side();
    const repaired clean = repair(side);
    EXPECT_TRUE(clean.pulses == side);
    EXPECT_EQ(clean.repairs.joined + clean.repairs.cut, 0);
    // Too few pulses for a class: nothing to judge by.
    const std::vector<uint32_t> few = {400000, 208, 96, 384, 98528};
    EXPECT_TRUE(repair(few).pulses == few);
}

}  // namespace

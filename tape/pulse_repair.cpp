// Repair of a recording's pulse list by the side's classes (pulse_repair.h).
#include "tape/pulse_repair.h"

#include <algorithm>
#include <cstdlib>

#include "tape/pulse_classes.h"
#include "tape/tap_writer.h"

namespace {

// A pause: far longer than any pulse a format writes (the longest, a ROM
// long pulse, is under 700 cycles), and no merge of a few pulses.
constexpr uint32_t pause_cycles = 8192;

// What the classes make of each length below the pause: looked up, as a
// side holds hundreds of thousands of pulses and the rules ask for each
// several times.
enum length_kind : uint8_t { in_class = 0, stray_length = 1, two_of_one = 2 };

struct side_classes {
    pulse_class list[max_pulse_classes];
    int32_t count;
    uint8_t kinds[pause_cycles];  // per length below the pause
};

bool is_pause(uint32_t cycles) { return cycles >= pause_cycles; }

bool fits(const side_classes& c, uint32_t cycles) { return in_pulse_class(cycles, c.list, c.count); }

// A pulse the classes cannot place: no pause, and further from every class
// than half the class's width (24 cycles at least). One just outside a
// class is that class's pulse, moved by the signal's distortion.
bool stray_by_classes(const side_classes& c, uint32_t cycles) {
    for (int32_t k = 0; k < c.count; ++k) {
        const uint32_t margin = std::max<uint32_t>(24, (c.list[k].to - c.list[k].from) / 2);
        if (cycles + margin >= c.list[k].from && cycles <= c.list[k].to + margin) return false;
    }
    return true;
}

// True when the pulse is two of one class and could be no other two: the
// one pair of classes whose sums reach it is a class with itself.
bool two_of_one_class(const side_classes& c, uint32_t cycles) {
    int32_t pairs = 0;
    bool same = false;
    for (int32_t a = 0; a < c.count; ++a) {
        for (int32_t b = a; b < c.count; ++b) {
            if (cycles >= c.list[a].from + c.list[b].from && cycles <= c.list[a].to + c.list[b].to) {
                ++pairs;
                same = a == b;
            }
        }
    }
    return pairs == 1 && same;
}

// Returns whether any length is to be cut.
bool learn_lengths(side_classes& c) {
    bool any_cut = false;
    for (uint32_t cycles = 0; cycles < pause_cycles; ++cycles) {
        const bool stray = stray_by_classes(c, cycles);
        const bool cut = stray && two_of_one_class(c, cycles);
        c.kinds[cycles] = !stray ? in_class : cut ? stray_length | two_of_one : stray_length;
        any_cut |= cut;
    }
    return any_cut;
}

bool stray(const side_classes& c, uint32_t cycles) {
    return !is_pause(cycles) && (c.kinds[cycles] & stray_length) != 0;
}

// A stray that is two pulses of one class.
bool to_cut(const side_classes& c, uint32_t cycles) {
    return !is_pause(cycles) && (c.kinds[cycles] & two_of_one) != 0;
}

// Joining keeps a pulse within what one TAP entry holds.
bool joinable(uint32_t a, uint32_t b) { return a <= tap_longest_entry - b; }

// The first pulse the classes cannot place, or count.
int32_t first_stray_at(const uint32_t* pulses, int32_t count, const side_classes& c) {
    int32_t i = 0;
    while (i < count && !stray(c, pulses[i])) ++i;
    return i;
}

// The joins, in place, from the first stray on (the list before it stays as
// it is): returns the new count. Each pulse is looked at once, after the
// ones before it have been mended.
int32_t join_strays(uint32_t* pulses, int32_t count, int32_t first_stray, const side_classes& c, int32_t* joined) {
    int32_t i = first_stray;
    int32_t kept = i;
    for (; i < count; ++i) {
        const uint32_t p = pulses[i];
        if (!stray(c, p)) {
            pulses[kept++] = p;
            continue;
        }
        const bool has_previous = kept > 0;
        const bool has_next = i + 1 < count;
        // Against a pause, the stray belongs to the silence.
        if (has_next && is_pause(pulses[i + 1]) && joinable(p, pulses[i + 1])) {
            pulses[i + 1] += p;
            ++*joined;
            continue;
        }
        if (has_previous && is_pause(pulses[kept - 1]) && joinable(p, pulses[kept - 1])) {
            pulses[kept - 1] += p;
            ++*joined;
            continue;
        }
        const bool with_previous = has_previous && fits(c, pulses[kept - 1] + p);
        const bool with_next = has_next && fits(c, p + pulses[i + 1]);
        if (with_previous != with_next) {
            if (with_previous) {
                pulses[kept - 1] += p;
            } else {
                pulses[i + 1] += p;
            }
            ++*joined;
            continue;
        }
        pulses[kept++] = p;
    }
    return kept;
}

}  // namespace

bool repair_pulses(pulse_list* list, pulse_repairs* repairs) {
    *repairs = pulse_repairs{0, 0};
    side_classes c;
    pulse_histogram histogram;
    count_pulse_lengths(list->pulses, 0, list->count, &histogram);
    c.count = find_pulse_classes(histogram, c.list, max_pulse_classes);
    if (c.count == 0) return true;
    const bool any_cut = learn_lengths(c);

    uint32_t* pulses = list->pulses;
    const int32_t first_stray = first_stray_at(pulses, list->count, c);
    // Only a stray is joined or cut: a list without one stays as it is, and
    // the lengths' cut count is not taken.
    if (first_stray == list->count) return true;
    const int32_t count = join_strays(pulses, list->count, first_stray, c, &repairs->joined);
    list->count = count;
    int32_t cuts = 0;
    if (!any_cut) return true;
    for (int32_t i = 0; i < count; ++i) cuts += to_cut(c, pulses[i]) ? 1 : 0;
    if (cuts == 0) return true;
    if (count > INT32_MAX - cuts) return false;
    auto* grown = static_cast<uint32_t*>(std::realloc(pulses, static_cast<size_t>(count + cuts) * sizeof(uint32_t)));
    if (grown == nullptr) return false;
    pulses = grown;
    list->pulses = grown;

    // The cuts, from the back, so that no pulse is overwritten before it has
    // moved. Both halves are whole TAP units, as the list holds short pulses.
    int32_t to = count + cuts;
    for (int32_t i = count - 1; i >= 0; --i) {
        const uint32_t p = pulses[i];
        if (to_cut(c, p)) {
            const uint32_t first = (p / 2 + 4) / 8 * 8;
            pulses[--to] = p - first;
            pulses[--to] = first;
            ++repairs->cut;
        } else {
            pulses[--to] = p;
        }
    }
    list->count = count + cuts;
    return true;
}

// Pilot tones on side B (pilot_tones.h).
#include "extraction/pilot_tones.h"

void find_side_classes(const uint32_t* pulses, int32_t count, side_classes* out) {
    pulse_histogram side;
    count_pulse_lengths(pulses, 0, count, &side);
    out->count = find_pulse_classes(side, out->classes, max_pulse_classes);
}

namespace {

bool in_pilot_class(uint32_t pulse, const side_classes& side) {
    return pulse >= side.classes[0].from && pulse <= side.classes[0].to;
}

// A pulse outside every class: a glitch of worn tape.
bool stray_pulse(uint32_t pulse, const side_classes& side) {
    return !in_pulse_class(pulse, side.classes, side.count);
}

// The first pulse of the run of the pilot's class (strays between its
// pulses included) that holds pulse `at`.
int32_t run_start(const uint32_t* pulses, int32_t count, const side_classes& side, int32_t at) {
    int32_t i = at < count ? at : count;
    while (i > 0 && (in_pilot_class(pulses[i - 1], side) ||
                     (i > 1 && stray_pulse(pulses[i - 1], side) &&
                      in_pilot_class(pulses[i - 2], side)))) {
        --i;
    }
    return i;
}

}  // namespace

pilot_tone next_file_tone(const uint32_t* pulses, int32_t count, const side_classes& side,
                          int32_t from, bool running_through) {
    if (side.count == 0 || from >= count) return {-1, -1, 0};
    int32_t at = from < 0 ? 0 : from;
    if (running_through && in_pilot_class(pulses[at], side)) {
        // Scan from the start of the run, so that the tone is whole.
        const pilot_tone tone = next_pilot_tone(pulses, count, side, run_start(pulses, count, side, at));
        if (tone.first >= 0 && tone.after_pause && tone.first <= at) return tone;
    }
    pilot_tone tone = next_pilot_tone(pulses, count, side, at);
    while (tone.first >= 0 && !tone.after_pause) tone = next_pilot_tone(pulses, count, side, tone.end);
    return tone;
}

pilot_tone next_pilot_tone(const uint32_t* pulses, int32_t count, const side_classes& side,
                           int32_t from) {
    if (side.count == 0) return {-1, -1, 0};
    const auto in_pilot = [&](int32_t i) { return in_pilot_class(pulses[i], side); };
    const auto stray = [&](int32_t i) { return stray_pulse(pulses[i], side); };
    int32_t i = from < 0 ? 0 : from;
    while (i > 0 && i < count && in_pilot(i - 1) && in_pilot(i)) ++i;
    while (i < count) {
        if (!in_pilot(i)) {
            ++i;
            continue;
        }
        const int32_t first = i;
        int32_t end = i;  // one past the last pulse of the class seen
        int32_t after_pause = first > 0 && pulses[first - 1] >= pause_pulse_cycles ? 1 : 0;
        while (i < count) {
            if (in_pilot(i)) {
                end = ++i;
            } else if (stray(i) && i + 1 < count && in_pilot(i + 1)) {
                if (pulses[i] >= pause_pulse_cycles) after_pause = 1;
                ++i;
            } else {
                break;
            }
        }
        if (end - first >= min_pilot_pulses) return {first, end, after_pause};
        i = end + 1;
    }
    return {-1, -1, 0};
}

// Fuzz target for the recording reader: arbitrary bytes handed to libsndfile
// from memory and, where it takes them as sound, through the pulse
// detection, with the channel, polarity and speed options varied by the
// input's first byte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "tape/recording.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    recording_options options;
    options.channel = data[0] & 3;
    options.invert = (data[0] & 4) != 0;
    options.speed_auto = (data[0] & 8) != 0;
    options.speed_percent = (data[0] & 16) != 0 ? -3.5 : 0.0;
    pulse_list pulses{nullptr, 0};
    recording_facts facts{};
    char message[256];
    if (read_recording(nullptr, data + 1, size - 1, options, &pulses, &facts, message, sizeof message) != 0) {
        return 0;
    }
    for (int32_t i = 0; i < pulses.count; ++i) {
        if (pulses.pulses[i] == 0) std::abort();
    }
    free_pulse_list(pulses.pulses);
    return 0;
}

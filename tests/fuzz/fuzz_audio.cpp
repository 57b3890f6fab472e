// Fuzz target for the recording reader: arbitrary bytes handed to libsndfile
// from memory, or as a stream read once from its start as a pipe gives it
// (its first twelve bytes already taken, as the input reader takes them),
// and, where it takes them as sound, through the pulse detection, with the
// channel, polarity, speed options and the way in varied by the input's
// first byte.
#include <cstddef>
#include <cstdint>
#include <cstdio>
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
    const uint8_t* bytes = data + 1;
    const size_t length = size - 1;
    int status = 1;
    if ((data[0] & 32) != 0 && length >= 12) {
        std::FILE* stream = fmemopen(const_cast<uint8_t*>(bytes + 12), length - 12, "rb");
        if (stream == nullptr) return 0;
        status = read_recording_stream("stream", stream, bytes, 12, options, &pulses, &facts, message, sizeof message);
    } else {
        status = read_recording(nullptr, bytes, length, options, &pulses, &facts, message, sizeof message);
    }
    if (status != 0) return 0;
    for (int32_t i = 0; i < pulses.count; ++i) {
        if (pulses.pulses[i] == 0) std::abort();
    }
    free_pulse_list(pulses.pulses);
    return 0;
}

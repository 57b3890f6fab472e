// One TAP image looked at as a recording: its header as written, its length
// in tape time, the pulse-length histogram with the classes the standard
// block reader learns from it, and the standard ROM blocks with the state of
// each copy. The JSON document is the primary form (its schema is documented
// in docs/tap-schema.md); the text is printed from it.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "tape/recording.h"

inline constexpr int tap_schema_version = 1;

// Histogram of every pulse in 8-cycle bins, the unit of a TAP byte: bin k
// counts the pulses of 8k to 8k+7 cycles up to 1023, longer ones apart
// (tape/pulse_classes.h).
inline constexpr int tap_histogram_bins = 128;

struct tap_image {
    std::string path;
    // The header's bytes as recorded.
    uint8_t version = 0;
    uint8_t machine = 0;
    uint8_t video = 0;
    uint32_t declared_length = 0;
    uint64_t actual_length = 0;  // bytes after the 20-byte header
    std::vector<uint32_t> pulses;  // CPU cycles, as the tape reader gives them
    // For a sound recording: what reading it found. The header fields are
    // then those of the TAP that `convert` writes from it.
    std::optional<recording_facts> recording;
};

// Reads the image through the tape reader, or a recording through the
// pulse detection with the options; throws inspect_error with the reader's
// message when it cannot.
tap_image load_tap_image(const std::string& path, const recording_options& options = {});

// CPU clock of the video standard in the header (PAL for an unknown one).
double tap_clock_hz(const tap_image& image);

nlohmann::ordered_json analyse_tap(const tap_image& image);

void print_tap_text(const nlohmann::ordered_json& analysis, std::ostream& out);

// "3:05": whole seconds of tape as minutes and seconds.
std::string minutes_seconds(double seconds);

// The subcommands of quorlings-inspect, callable from the command line and
// from tests. Each returns the exit status and throws inspect_error for a
// failure the user can fix.
#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "tape/recording.h"

struct screen_options {
    std::optional<std::string> character_rom;  // --chargen
};

int run_summary(const std::string& dir, bool json, const std::optional<std::string>& side_b_tap,
                std::ostream& out, std::ostream& messages);
// replace: DEST may hold an earlier export, which the new one replaces.
int run_export(const std::string& dir, const std::string& dest, const screen_options& options,
               std::ostream& out, std::ostream& messages, bool replace = false);
// out_png empty with text: prints the screen as text.
int run_screen(const std::string& dir, const std::string& out_png, bool text,
               const screen_options& options, std::ostream& out, std::ostream& messages);
int run_diff(const std::string& dir_a, const std::string& dir_b, bool strict, std::ostream& out);

// Either a TAP image or a recording, read with the recording options.
int run_tap(const std::string& tap_path, bool json, std::ostream& out,
            const recording_options& recording = {});

// taps: none, or the side-A and side-B images (or recordings). errors: the
// error document of a failed run; dir may then be empty (a page of the
// failure alone), and a dir that holds a JSON document is taken for one.
// spares: further dumps of side B, run through the loader to tell where each
// lost file has a sound copy (needs dir).
int run_report(const std::string& dir, const std::vector<std::string>& taps, const std::string& out_html,
               std::ostream& out, const recording_options& recording = {},
               const std::optional<std::string>& errors = std::nullopt,
               const std::vector<std::string>& spares = {});

// Writes the pulses detected in a recording as a TAP image (version 1, PAL).
int run_convert(const std::string& recording_path, const std::string& out_tap,
                const recording_options& recording, std::ostream& out);

enum class memory_image { base, loader, file };
int run_disasm(const std::string& dir, memory_image image, int file, const std::string& from,
               const std::optional<std::string>& to, std::ostream& out);

// "$C000", "0xC000" or "C000": a 16-bit address in hexadecimal.
uint32_t parse_address(const std::string& text);

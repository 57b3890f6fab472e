/*
 * Carries out the inspector's subcommands: each function loads what it needs from an extraction
 * directory, a TAP image or a recording, hands it to the reporting, export, drawing, comparison or
 * disassembly code, and writes the result. Input is loaded and arguments are checked before output
 * starts, so a failed load or a bad argument throws before that command has printed its result.
 * The results go to the stream passed in, while notes and warnings go to a separate stream or to
 * standard error, which keeps JSON and other piped output unmixed. The functions share no state;
 * the value returned is the exit status, and only the comparison returns anything but 0.
 */
#include "inspect/commands.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <initializer_list>
#include <iostream>
#include <ostream>
#include <vector>

#include "inspect/diff.h"
#include "inspect/disasm.h"
#include "inspect/export.h"
#include "inspect/output.h"
#include "inspect/report.h"
#include "inspect/report_failure.h"
#include "inspect/records.h"
#include "inspect/screen.h"
#include "inspect/summary.h"
#include "inspect/tap_analysis.h"
#include "platform/files.h"
#include "tape/tap_writer.h"
#include "tape/tape.h"
#include "tape/tape_input.h"

namespace {

// Reads with default recording options and asks for no recording facts, so no channel, polarity or
// speed given on a command line reaches this read.
std::vector<uint32_t> read_side_b(const std::string& path) {
    char message[256] = {};
    pulse_list pulses{nullptr, 0};
    if (read_tape_input(path.c_str(), recording_options{}, &pulses, nullptr, message, sizeof message) != 0) {
        throw inspect_error(message);
    }
    // The pulses are copied into a vector so that the C-style list can be given back here and
    // callers have nothing to free.
    std::vector<uint32_t> list(pulses.pulses, pulses.pulses + pulses.count);
    free_pulse_list(pulses.pulses);
    return list;
}

// An empty result means that no --chargen was given; callers turn it into a null pointer for the
// renderer and the exporter.
std::optional<std::array<uint8_t, 4096>> character_rom_of(const screen_options& options) {
    if (!options.character_rom) return std::nullopt;
    return load_character_rom(*options.character_rom);
}

// JSON text must be UTF-8, but a path is any bytes: a byte that is not part of
// a UTF-8 sequence is written as U+FFFD (the text forms print the path as
// given).
std::string json_document_text(const nlohmann::ordered_json& document) {
    return document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

// Accumulates hexadecimal digits after removing one optional prefix. "$" alone ends with no digits
// and is refused; "0x" alone is too short to count as a prefix, so its x is refused as a digit.
uint32_t parse_address(const std::string& text) {
    std::string digits = text;
    if (!digits.empty() && digits[0] == '$') {
        digits.erase(0, 1);
    } else if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        digits.erase(0, 2);
    }
    uint32_t value = 0;
    for (char c : digits) {
        // The range test comes before the multiplication: a value up to $FFF gives at most $FFF *
        // 16 + 15 = $FFFF. For "C0000" the value is already $C000 when the fifth digit arrives, so
        // it throws, while leading zeros as in "00C000" pass. The cast to unsigned char is needed
        // because isxdigit is undefined for negative values.
        if (!std::isxdigit(static_cast<unsigned char>(c)) || value > 0xFFF) {
            throw inspect_error("not an address from $0000 to $FFFF: " + text);
        }
        value = value * 16 + static_cast<uint32_t>(std::isdigit(static_cast<unsigned char>(c))
                                                       ? c - '0'
                                                       : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
    }
    if (digits.empty()) throw inspect_error("not an address from $0000 to $FFFF: " + text);
    return value;
}

int run_summary(const std::string& dir, bool json, const std::optional<std::string>& side_b_tap,
                std::ostream& out, std::ostream&) {
    const auto tape = load_tape(dir);
    const auto loader = load_loader(dir);
    // An empty list stands for "no side B given"; the summary is then made from the extraction
    // alone.
    const std::vector<uint32_t> pulses = side_b_tap ? read_side_b(*side_b_tap) : std::vector<uint32_t>{};
    nlohmann::ordered_json summary = summarise(*tape, *loader, pulses);
    add_mended(summary, dir);
    summary["source"] = dir;
    if (json) {
        out << json_document_text(summary) << "\n";
    } else {
        print_summary_text(summary, out);
    }
    return 0;
}

int run_export(const std::string& dir, const std::string& dest, const screen_options& options,
               std::ostream& out, std::ostream& messages, bool replace) {
    const auto tape = load_tape(dir);
    const auto loader = load_loader(dir);
    // The character image is loaded before the export begins, so an unusable one stops the command
    // before export_extraction is called.
    const auto rom = character_rom_of(options);
    export_extraction(*tape, *loader, dest, rom ? &*rom : nullptr, out, messages, replace);
    return 0;
}

int run_screen(const std::string& dir, const std::string& out_png, bool text,
               const screen_options& options, std::ostream& out, std::ostream& messages) {
    const auto loader = load_loader(dir);
    // The text form returns before --chargen is looked at and leaves out_png unused.
    if (text) {
        print_screen_text(*loader, out);
        return 0;
    }
    const auto rom = character_rom_of(options);
    const rendered_screen screen = render_screen(*loader, rom ? &*rom : nullptr);
    write_file_whole(out_png, encode_png(screen));
    // Only known after rendering: the flag tells whether this screen took glyphs from the
    // character ROM, so a screen that does not use it gets no note.
    if (screen.read_character_rom && !rom) {
        messages << "note: the screen uses the character ROM, which this system does not carry; "
                    "drawn with this project's own font (--chargen FILE for a character image)\n";
    }
    const video_setup setup = video_setup_of(*loader);
    out << out_png << ": " << view_width << "x" << view_height << ", " << video_mode_name(setup.mode)
        << ", screen " << hex_address(setup.screen) << "\n";
    return 0;
}

int run_diff(const std::string& dir_a, const std::string& dir_b, bool strict, std::ostream& out) {
    const auto tape_a = load_tape(dir_a);
    const auto loader_a = load_loader(dir_a);
    const auto tape_b = load_tape(dir_b);
    const auto loader_b = load_loader(dir_b);
    // The status comes from print_diff: 1 for differences that count, 0 otherwise.
    return print_diff(diff_extractions(*tape_a, *loader_a, *tape_b, *loader_b), strict, out);
}

namespace {

// The recording options given where no input is a recording: said once.
void note_unused_recording_options(const recording_options& o, std::initializer_list<const tap_image*> images) {
    // Options still at these values count as not given, so there is nothing to say.
    if (o.channel == 0 && !o.invert && !o.speed_auto && o.speed_percent == 0.0) return;
    for (const tap_image* image : images) {
        // One recording among the inputs is enough to silence the note, since the options then had
        // something to apply to; a recording paired with a TAP image prints nothing.
        if (image->recording) return;
    }
    std::cerr << "quorlings-inspect: note: --channel, --invert and --speed apply to recordings only; "
              << (images.size() == 1 ? "this is a TAP image" : "both sides are TAP images") << "\n";
}

}  // namespace

int run_tap(const std::string& tap_path, bool json, std::ostream& out, const recording_options& recording) {
    const tap_image image = load_tap_image(tap_path, recording);
    note_unused_recording_options(recording, {&image});
    const nlohmann::ordered_json analysis = analyse_tap(image);
    if (json) {
        out << json_document_text(analysis) << "\n";
    } else {
        print_tap_text(analysis, out);
    }
    return 0;
}

int run_report(const std::string& dir, const std::vector<std::string>& taps, const std::string& out_html,
               std::ostream& out, const recording_options& recording,
               const std::optional<std::string>& errors, const std::vector<std::string>& spares) {
    if (!taps.empty() && taps.size() != 2) throw inspect_error("report: --tap takes SIDE_A SIDE_B");
    std::optional<std::string> document = errors;
    std::string extraction = dir;
    // The directory test comes first, so looks_like_json is asked only about a path that is not a
    // directory. A JSON document given as DIR moves to `document` and leaves `extraction` empty,
    // which selects the page of the failure alone further down.
    if (!extraction.empty() && !std::filesystem::is_directory(path_of_utf8(extraction)) && looks_like_json(extraction)) {
        if (document) throw inspect_error("report: two error documents (DIR and --errors)");
        document = extraction;
        extraction.clear();
    }
    // From here on, an empty `extraction` implies that `document` is set; the dereference in the
    // failure page relies on it.
    if (extraction.empty() && !document) throw inspect_error("report: give DIR or --errors FILE.json");
    if (!spares.empty() && extraction.empty()) {
        throw inspect_error("report: --spare needs the extraction's directory: the loads of a spare begin "
                            "from the base state its tape file holds");
    }
    std::vector<failed_load> failures;
    if (document) failures = load_errors_document(*document);
    std::optional<tap_image> side_a, side_b;
    if (!taps.empty()) {
        side_a = load_tap_image(taps[0], recording);
        // Read as the extractor reads it: at side A's speed with --speed auto.
        recording_options side_b_recording;
        // Side A must be loaded first because its facts and pulses go into side B's options. When
        // side A is a TAP image it has no facts, and default ones are passed in their place.
        if (!side_b_options(recording, side_a->recording.value_or(recording_facts{}), side_a->pulses.data(),
                            static_cast<int32_t>(side_a->pulses.size()), &side_b_recording)) {
            throw inspect_error(taps[0] + ": no standard leader to measure the speed on (--speed auto)");
        }
        side_b = load_tap_image(taps[1], side_b_recording);
        note_unused_recording_options(recording, {&*side_a, &*side_b});
    }
    // Null pointers tell the page builders that no tapes were given. They point into the optionals
    // above, which live until the page is built.
    const tap_image* a = side_a ? &*side_a : nullptr;
    const tap_image* b = side_b ? &*side_b : nullptr;
    std::string html;
    if (extraction.empty()) {
        html = failure_page_html(failures, *document, a, b);
    } else {
        const auto tape = load_tape(extraction);
        const auto loader = load_loader(extraction);
        // The document knows more of a lost file than the partial file does.
        if (!document) failures = failures_of_partial(*tape, b);
        // Runs after the list of failures is settled, whichever source it came from, because the
        // findings are added to those entries.
        if (!spares.empty()) add_spare_findings(failures, *tape, b, spares);
        html = report_html(*tape, *loader, extraction, a, b, failures);
    }
    // The page is built completely in memory first, so an exception from any step above leaves the
    // output path untouched.
    write_file_whole(out_html, std::vector<uint8_t>(html.begin(), html.end()));
    out << out_html << ": " << html.size() << " bytes" << (taps.empty() ? "" : ", with both tapes");
    if (!failures.empty()) {
        out << ", " << failures.size() << (failures.size() == 1 ? " failed load" : " failed loads");
    }
    out << "\n";
    return 0;
}

int run_convert(const std::string& recording_path, const std::string& out_tap,
                const recording_options& recording, std::ostream& out) {
    // --speed auto measures on the standard leader at a side's start, which
    // only side A has; side B is corrected by side A's figure.
    recording_options as_recorded = recording;
    // With --speed auto the first read applies no correction at all, so that a recording without a
    // leader can be told apart and answered with advice fitting a side B.
    as_recorded.speed_auto = false;
    as_recorded.speed_percent = 0.0;
    tap_image image = load_tap_image(recording_path, recording.speed_auto ? as_recorded : recording);
    if (!image.recording) throw inspect_error(recording_path + " is a TAP image already, not a recording");
    if (recording.speed_auto) {
        if (!image.recording->leader_found) {
            throw inspect_error(recording_path + ": no standard leader to measure the speed on (--speed auto); "
                                "a side B has none: `quorlings-inspect tap` on side A's recording prints its "
                                "speed deviation, give that figure here as --speed PERCENT");
        }
        // The second read replaces the uncorrected pulses with ones read under the options as
        // given; the count below must be taken after it.
        image = load_tap_image(recording_path, recording);
    }
    const int32_t count = static_cast<int32_t>(image.pulses.size());
    // The one writer of the inspector's outputs: a device or a pipe takes the
    // bytes as they come, a symbolic link is written through, a file is
    // replaced whole.
    write_file_whole(out_tap, encode_tap_image(image.pulses.data(), count));
    const recording_facts& f = *image.recording;
    char cut_short[160];
    // A recording that was cut short is only warned about: the TAP image has been written by now
    // and the status stays 0.
    if (recording_cut_short_text(f, cut_short, sizeof cut_short)) {
        std::cerr << "quorlings-inspect: warning: " << recording_path << ": " << cut_short << "\n";
    }
    out << out_tap << ": " << count << " pulses from channel " << f.channel << ", "
        << recording_polarity_name(f) << "\n";
    return 0;
}

int run_disasm(const std::string& dir, memory_image image, int file, const std::string& from,
               const std::optional<std::string>& to, std::ostream& out) {
    const uint32_t first = parse_address(from);
    // Without TO, 64 addresses are shown, FROM included: $C000 runs to $C03F. Near the top the end
    // is held at $FFFF, so $FFF0 gives 16 addresses. TO equal to FROM is accepted and covers one
    // address.
    const uint32_t last = to ? parse_address(*to) : std::min<uint32_t>(first + 0x3F, 0xFFFF);
    if (last < first) throw inspect_error("TO lies before FROM");
    std::vector<uint8_t> memory;
    if (image == memory_image::loader) {
        const auto loader = load_loader(dir);
        // The full 64 KiB is copied whichever range is asked for, so an address from $0000 to
        // $FFFF can index the image directly.
        memory.assign(loader->ram, loader->ram + 65536);
    } else {
        const auto tape = load_tape(dir);
        if (image == memory_image::base) {
            memory.assign(tape->base.ram, tape->base.ram + 65536);
        } else {
            // `file` matters only for this image. The range test must come before the record test,
            // which indexes the array of files with it.
            if (file < 0 || file >= side_b_file_count) {
                throw inspect_error("--file takes a file number from 0 to " +
                                    std::to_string(side_b_file_count - 1));
            }
            if (file_record_missing(tape->files[file])) {
                throw inspect_error("file " + std::to_string(file) + " did not load: the partial tape file has "
                                    "no record of it");
            }
            memory = file_image(*tape, file);
        }
    }
    disassemble(memory.data(), first, last, out);
    return 0;
}

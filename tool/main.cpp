// quorlings-extract: turns the two TAP images (or sound recordings) of the
// cassette into the tape file and the loader file.
//
//   quorlings-extract side_a.tap side_b.tap [out_dir]
//
// The sides are tried in the order given and, if that fails, swapped. All
// text goes to the error stream. Exit status: 0 success, 1 usage, 2 both
// attempts failed, 3 an output file was not written (a name that is no
// directory is refused before any attempt), 4 a salvage lost side-B files.
//
// A failed run explains itself after its first line; --json-errors FILE
// writes the same as JSON, and --salvage keeps the side-B files that load
// when others do not (tool/failure_report.h). --spare DUMP takes the boot
// file side A loses and the files side B loses from further dumps of either
// side and writes the mended sides beside the outputs (extraction/spares.h,
// tool/spares_text.h).
#include <cstdint>
#include <cstdio>
#include <filesystem>

#include "extraction/diagnosis.h"
#include "extraction/extraction.h"
#include "extraction/record_files.h"
#include "extraction/spares.h"
#include "platform/files.h"
#include "tool/failure_report.h"
#include "tool/help_text.h"
#include "tool/progress.h"
#include "tool/recording_args.h"
#include "tool/report_options.h"
#include "tool/spares_text.h"

static constexpr int32_t message_size = 256;

// Filled by the attempts; both use the same block and nothing clears it in
// between.
static tape_capture capture;
// What each attempt did, for the diagnosis of a failed run.
static attempt_report reports[2];
// How recordings among the inputs are read, and what reading them found.
static recording_session recordings;
// What the spares (--spare) did.
static mend_report mending;

int main(int argc, char** argv) {
    // --help and --version answer on standard output, the one text this
    // program writes there, so that they can be paged or captured.
    if (const int status = answer_help_or_version(argc, argv, stdout); status >= 0) return status;
    char option_message[message_size] = {};
    if (argc > 1) {
        argc = take_recording_options(argc, argv, &recordings.options, option_message,
                                      message_size);
    }
    report_options options;
    const int options_bad = take_report_options(&argc, argv, &options);
    if (options_bad != 0 || argc < 3) {
        const char* program = argc > 0 && argv[0] != nullptr ? argv[0] : "quorlings-extract";
        if (option_message[0] != '\0') std::fprintf(stderr, "%s\n", option_message);
        std::fprintf(stderr, "usage: %s side_a.tap side_b.tap [out_dir]\n", program);
        if (options_bad == 1) std::fprintf(stderr, "--json-errors needs a file name\n");
        if (options_bad == 2) std::fprintf(stderr, "--spare needs a file name\n");
        if (options_bad == 3) std::fprintf(stderr, "at most %d spares\n", max_spare_options);
        return 1;
    }
    const char* side_a_path = argv[1];
    const char* side_b_path = argv[2];
    const char* out_dir = argc > 3 ? argv[3] : ".";
    // Refused before the run, with the message a failed write gives: an
    // empty name (an unset shell variable most often, which would put the
    // files into the filesystem root), anything but a directory, and a name
    // too long for the files' paths.
    char tape_path[path_size];
    char loader_path[path_size];
    std::error_code no_directory;
    if (out_dir[0] == '\0' || !std::filesystem::is_directory(path_of_utf8(out_dir), no_directory) ||
        !make_output_path(tape_path, out_dir, "quorlings_tape.bin") ||
        !make_output_path(loader_path, out_dir, "quorlings_loader.bin")) {
        std::fprintf(stderr, "cannot write to %s\n", out_dir);
        return 3;
    }

    const spare_request spares = {options.spares, options.spare_count, &mending};
    const run_paths paths = {side_a_path, side_b_path, out_dir,
                             options.spare_count > 0 ? &mending : nullptr};
    char first_message[message_size] = {};
    char second_message[message_size] = {};
    int attempts = 1;
    if (run_extraction_reporting(side_a_path, side_b_path, capture, print_progress, first_message,
                                 message_size, &reports[0], options.salvage, &recordings,
                                 &spares) != 0) {
        attempts = 2;
        if (run_extraction_reporting(side_b_path, side_a_path, capture, print_progress,
                                     second_message, message_size, &reports[1],
                                     options.salvage, &recordings, &spares) != 0) {
            return report_failed_run(paths, options, reports, 2, &recordings);
        }
    }
    const bool swapped = attempts == 2;
    if (reports[attempts - 1].salvaged) {
        print_recording_summary(stderr, recordings, swapped ? side_b_path : side_a_path,
                                swapped ? side_a_path : side_b_path);
        return finish_salvage(paths, options, reports, attempts, attempts - 1, capture);
    }

    mended_paths mended;
    if (write_tape_file(tape_path, capture) != 0 || write_loader_file(loader_path) != 0 ||
        (options.spare_count > 0 && !write_mended_taps(mending, out_dir, &mended))) {
        std::fprintf(stderr, "cannot write to %s\n", out_dir);
        return 3;
    }

    std::fprintf(stderr, "fingerprint %08x\n", tape_fingerprint(capture));
    for (int j = 0; j < side_b_file_count; ++j) {
        const file_capture& file = capture.files[j];
        std::fprintf(stderr, "file %2d: %5u bytes written, from side B pulse %d\n", j,
                     file.write_count, file.side_b_pulse);
    }
    std::fprintf(stderr, "wrote %s and %s\n", tape_path, loader_path);
    print_recording_summary(stderr, recordings, swapped ? side_b_path : side_a_path,
                            swapped ? side_a_path : side_b_path);
    if (options.spare_count > 0) print_spares(mending, mended);
    return 0;
}

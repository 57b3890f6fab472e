// The failed and the salvaged run (failure_report.h).
#include "tool/failure_report.h"

#include <cstdio>
#include <string>
#include <vector>

#include "extraction/record_files.h"
#include "tool/diagnosis_text.h"
#include "tool/errors_json.h"
#include "tool/spares_text.h"

namespace {


void print_lines(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) std::fprintf(stderr, "%s\n", line.c_str());
}

// Sets the fields that both endings share. The empty initializer zeroes the rest, so
// report_failed_run keeps explained_attempt at 0, the attempt it explains, and null file names.
// The result only borrows its pointers: paths, options and reports must stay alive until the
// document is written.
run_outcome outcome_of(const run_paths& paths, const report_options& options,
                       const attempt_report reports[2], int attempt_count) {
    run_outcome o = {};
    o.side_a = paths.side_a;
    o.side_b = paths.side_b;
    o.out_dir = paths.out_dir;
    o.salvage_requested = options.salvage;
    // Both slots are set even after a single attempt; attempt_count tells how many of them hold a
    // report.
    o.attempts[0] = &reports[0];
    o.attempts[1] = &reports[1];
    o.attempt_count = attempt_count;
    // Zero would name the first attempt as salvaged, so the "none" value has to be set by hand.
    o.salvaged_attempt = -1;
    o.mending = paths.mending;
    return o;
}

// The JSON document, when asked for; a path that cannot be written is told.
void write_document(const report_options& options, const run_outcome& outcome) {
    if (options.json_errors == nullptr) return;
    // A failure here is only printed. The caller's exit status stands, since it tells how the
    // extraction went.
    if (write_text_file(options.json_errors, errors_document(outcome)) != 0) {
        std::fprintf(stderr, "cannot write %s\n", options.json_errors);
    }
}

}  // namespace

bool make_output_path(char (&buffer)[path_size], const char* dir, const char* name) {
    // snprintf returns the length the whole path would have, without its terminator, even when it
    // cuts. With path_size 1024 a path of 1023 characters therefore fits and one of 1024 is
    // refused.
    const int length = std::snprintf(buffer, path_size, "%s/%s", dir, name);
    return length >= 0 && static_cast<size_t>(length) < path_size;
}

namespace {

// A lossy codec keeps how a recording sounds, not where its edges lie: at a
// low bit rate it merges and splits pulses beyond what any loader takes.
void add_codec_lines(std::vector<std::string>& lines, const run_paths& paths, const recording_session& recordings,
                     int attempt_count) {
    // The facts lie in the order the last attempt read the sides. After two attempts that order is
    // the reverse of the command line's, so side A as the user named it (named 0) is found in
    // facts[1].
    const bool swapped = attempt_count > 1;
    for (int named = 0; named < 2; ++named) {
        const recording_facts& f = recordings.facts[swapped ? 1 - named : named];
        if (!f.is_recording || !f.lossy) continue;
        lines.push_back(std::string("side ") + "AB"[named] + ": " + (named == 0 ? paths.side_a : paths.side_b) +
                        " is a lossy recording (" + f.format +
                        "): the recording is likely too damaged by its codec to be read; a lossless copy "
                        "(WAV or FLAC) of the tape may load");
    }
}

}  // namespace

int report_failed_run(const run_paths& paths, const report_options& options,
                      const attempt_report reports[2], int attempt_count, const recording_session* recordings) {
    // The first attempt read the sides as the user named them, so its
    // message is the one that explains the failure.
    std::fprintf(stderr, "\nerror: %s\n", reports[0].message);
    std::vector<std::string> lines = describe_attempt(reports[0]);
    // The second attempt is worth telling only when the order given never reached the boot phase
    // and the swapped one got as far as side B. The tests compare phases by order, so they depend
    // on the order of the phase values.
    if (attempt_count > 1 && reports[0].phase < phase_boot && reports[1].phase >= phase_side_b) {
        lines.push_back(std::string("with the sides swapped, side A booted and failed: ") +
                        reports[1].message);
        for (std::string& line : describe_attempt(reports[1])) lines.push_back(line);
    }
    if (recordings != nullptr) add_codec_lines(lines, paths, *recordings, attempt_count);
    if (paths.mending != nullptr) {
        // No mended side is written after a failed run, so the paths handed over are empty.
        for (std::string& line : describe_spares(*paths.mending, mended_paths{})) {
            lines.push_back(line);
        }
    }
    print_lines(lines);
    run_outcome outcome = outcome_of(paths, options, reports, attempt_count);
    outcome.message = reports[0].message;
    outcome.exit_status = 2;
    // A pointer to the local vector: the document has to be written before this function returns.
    // It carries the same lines that were just printed.
    outcome.lines = &lines;
    write_document(options, outcome);
    return 2;
}

// salvaged is an index into reports and must name an attempt that ran; main passes the last one,
// whose files capture holds.
int finish_salvage(const run_paths& paths, const report_options& options,
                   const attempt_report reports[2], int attempt_count, int salvaged,
                   const tape_capture& capture) {
    const attempt_report& report = reports[salvaged];
    // What was lost and why comes first; the files' summary only once they
    // are written, as after a whole extraction.
    std::fprintf(stderr, "\nsalvage: %s\n", report.message);
    std::vector<std::string> lines = describe_attempt(report);
    std::string missing;
    int lost = 0;
    for (int j = 0; j < side_b_file_count; ++j) {
        if (!report.file_lost[j]) continue;
        // The count is tested before it is raised, so the comma goes in front of every number but
        // the first. With files 3 and 7 lost, lost ends at 2 and missing reads "3, 7".
        if (lost++ > 0) missing += ", ";
        missing += std::to_string(j);
    }
    lines.push_back("salvage: " + std::to_string(lost) + (lost == 1 ? " file" : " files") +
                    " missing: " + missing + "; the other " +
                    std::to_string(side_b_file_count - lost) + " loaded");
    for (std::string& line : describe_resumed_files(report)) lines.push_back(line);
    // Printed before anything is written, so the diagnosis is on the screen even when the writing
    // below fails and the function returns 3.
    print_lines(lines);

    char partial_path[path_size];
    char loader_path[path_size];
    mended_paths mended;
    // The chain stops at the first failure, and both paths are formed before the first file is
    // written. The mended sides come last and fill mended, which stays empty without spares.
    if (!make_output_path(partial_path, paths.out_dir, "quorlings_tape.partial.bin") ||
        !make_output_path(loader_path, paths.out_dir, "quorlings_loader.bin") ||
        write_partial_tape_file(partial_path, capture) != 0 || write_loader_file(loader_path) != 0 ||
        (paths.mending != nullptr &&
         !write_mended_taps(*paths.mending, paths.out_dir, &mended))) {
        std::fprintf(stderr, "cannot write to %s\n", paths.out_dir);
        return 3;
    }
    for (int j = 0; j < side_b_file_count; ++j) {
        const file_capture& file = capture.files[j];
        if (report.file_lost[j]) {
            std::fprintf(stderr, "file %2d: missing\n", j);
        } else {
            std::fprintf(stderr, "file %2d: %5u bytes written, from side B pulse %d\n", j,
                         file.write_count, file.side_b_pulse);
        }
    }
    std::fprintf(stderr, "wrote %s and %s\n", partial_path, loader_path);
    if (paths.mending != nullptr) {
        // print_lines has already run, so the lines added here serve the JSON document.
        for (std::string& line : print_spares(*paths.mending, mended)) lines.push_back(line);
    }

    run_outcome outcome = outcome_of(paths, options, reports, attempt_count);
    outcome.message = report.message;
    outcome.exit_status = salvage_status;
    outcome.explained_attempt = salvaged;
    outcome.lines = &lines;
    outcome.salvaged_attempt = salvaged;
    outcome.capture = &capture;
    outcome.partial_file = partial_path;
    outcome.loader_file = loader_path;
    // An empty path means that no such side was written, which run_outcome expresses as null. The
    // pointers reach into mended, as the two above reach into local buffers, so they hold only
    // until this function returns.
    outcome.mended_file = mended.side_b.empty() ? nullptr : mended.side_b.c_str();
    outcome.mended_side_a_file = mended.side_a.empty() ? nullptr : mended.side_a.c_str();
    write_document(options, outcome);
    return salvage_status;
}

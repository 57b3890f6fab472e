// quorlings-inspect: opens the tape and loader files of an extraction to
// summarise, export, show, compare and disassemble what was loaded.
//
// Results go to standard output, messages to standard error. Exit status: 0
// success (for diff: the contents agree), 1 diff found differences, 2 any
// error, with a one-line message.
#include <CLI/CLI.hpp>

#include <cmath>
#include <cstring>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "inspect/commands.h"
#include "inspect/records.h"
#include "quorlings_version.h"

namespace {

// Kept apart from 1, which scripts read as "diff found differences".
constexpr int error_status = 2;

}  // namespace

// Declares the subcommands with the variables their options fill, checks by hand two cases that
// CLI11 would misread, parses, and then runs the one subcommand given. Rules that span several
// options are checked after parsing and thrown as inspect_error, so they end in the same one-line
// message and status as a failure inside a command.
int main(int argc, char** argv) {
    CLI::App app{"Opens the files of a Quorlings extraction (quorlings_tape.bin and "
                 "quorlings_loader.bin). DIR is the extraction's output directory, or the one "
                 "file a subcommand needs.",
                 "quorlings-inspect"};
    // Exactly one subcommand per run. The shared variables below and the chain of parsed() tests
    // at the end both rely on it.
    app.require_subcommand(1);
    // A word that begins with / is a path, on Windows too (CLI11 would take
    // it there for an option); set before the subcommands, which inherit it.
    app.allow_windows_style_options(false);
    app.set_version_flag("--version", std::string("quorlings-inspect ") + quorlings_version,
                         "print the program's version and exit");
    app.footer("Exit status: 0 success, 1 diff found differing contents, 2 error.");

    // Several subcommands bind the same variables: dir serves all but convert, json both summary
    // and tap, chargen both export and screen. They cannot clash, since only one subcommand is
    // parsed in a run.
    std::string dir, dir_b, dest, out_png, from;
    // Optional, so that an option left out can be told from one that was given.
    std::optional<std::string> to, side_b_tap, chargen;
    bool json = false, text = false, strict = false, base = false, loader = false;
    // Optional because 0 is a valid file number and so cannot stand for "not given".
    std::optional<int> file;

    CLI::App* summary = app.add_subcommand(
        "summary", "The base state, each side-B file and the loading-screen snapshot in brief");
    summary->add_option("DIR", dir, "extraction directory")->required();
    summary->add_flag("--json", json, "one JSON document (schema in docs/summary-schema.md)");
    summary->add_option("--side-b", side_b_tap,
                        "the side-B TAP image, for each file's length in seconds of tape");

    CLI::App* tap = app.add_subcommand(
        "tap", "One TAP image as a recording: header, length, pulse-length peaks, standard blocks");
    tap->add_option("FILE", dir, "TAP image")->required();
    tap->add_flag("--json", json, "one JSON document (schema in docs/tap-schema.md)");

    std::vector<std::string> taps;
    std::string out_html;
    CLI::App* report = app.add_subcommand(
        "report", "One self-contained HTML page: loading screen, address map, side-B timeline, files, tapes");
    std::optional<std::string> errors_json;
    report->add_option("DIR", dir,
                       "extraction directory (its tape file or partial tape file), or the error "
                       "document of a failed run");
    // expected(2) makes one --tap take both paths, and a single path is a parse error. The order
    // matters: side A comes first in taps.
    report->add_option("--tap", taps, "the two TAP images, side A then side B")
        ->expected(2)
        ->type_name("TAP");
    report->add_option("-o,--output", out_html, "HTML file to write")->required();
    report->add_option("--errors", errors_json,
                       "the document quorlings-extract --json-errors wrote: the page shows the failure");
    std::vector<std::string> report_spares;
    // Without allow_extra_args(false) a vector option would go on taking the words after it, and
    // "--spare X DIR" would lose DIR to the list. Each --spare takes one dump; repeating it adds
    // more.
    report->add_option("--spare", report_spares,
                       "a further dump of side B (repeatable): the page names the dumps that hold a sound "
                       "copy of each lost file")
        ->type_name("DUMP")
        ->allow_extra_args(false);

    CLI::App* export_command = app.add_subcommand(
        "export", "Write RAM images, one PRG per cluster of recorded ranges, screen.png and index.json");
    export_command->add_option("DIR", dir, "extraction directory")->required();
    export_command->add_option("DEST", dest, "output directory: new, empty, or an earlier export with --replace")->required();
    export_command->add_option("--chargen", chargen, "4096-byte character image for screen.png");
    bool replace = false;
    export_command->add_flag("--replace", replace,
                             "DEST may hold an earlier export, which is replaced whole (other files "
                             "in DEST are never replaced)");

    CLI::App* screen = app.add_subcommand(
        "screen", "Draw the loading screen from the loader snapshot as a 384x272 PNG");
    screen->add_option("DIR", dir, "extraction directory or loader file")->required();
    // Not marked required, because --text can do without it; that one of the two was given is
    // checked after parsing.
    screen->add_option("OUT", out_png, "PNG file to write");
    screen->add_option("--chargen", chargen, "4096-byte character image (one you own)");
    screen->add_flag("--text", text, "print the screen's characters with ANSI colours instead");

    CLI::App* diff = app.add_subcommand(
        "diff", "Compare two extractions; status 0 when the contents agree, 1 when they differ");
    diff->add_option("DIR_A", dir, "first extraction directory")->required();
    diff->add_option("DIR_B", dir_b, "second extraction directory")->required();
    diff->add_flag("--strict", strict, "count differences by timing alone as well");

    CLI::App* disasm = app.add_subcommand(
        "disasm", "6502 disassembly of the base RAM, the loader RAM or a file's RAM image");
    disasm->add_option("DIR", dir, "extraction directory")->required();
    disasm->add_option("FROM", from, "first address, hexadecimal ($C000, 0xC000 or C000)")
        ->required();
    disasm->add_option("TO", to, "last address (default FROM + $3F)");
    CLI::Option* base_flag = disasm->add_flag("--base", base, "the base state's RAM");
    CLI::Option* loader_flag = disasm->add_flag("--loader", loader, "the loader snapshot's RAM");
    CLI::Option* file_option =
        disasm->add_option("--file", file, "file N's RAM image (0-10): the base with its record");
    // These exclusions cover all three pairs, so at most one image can be chosen. That at least
    // one was chosen is checked after parsing.
    base_flag->excludes(loader_flag)->excludes(file_option);
    loader_flag->excludes(file_option);

    // How recordings are read, wherever one may stand for a TAP image.
    recording_options recording;
    // Held as text because it is either a number or the word auto; it is turned into fields of
    // recording after parsing.
    std::optional<std::string> speed;
    // Gives tap, report and convert the same options, all bound to the one recording and speed
    // above. Those are captured by reference, so they must outlive the parse.
    const auto add_recording_options = [&](CLI::App* command) {
        command->add_option("--channel", recording.channel,
                            "a recording's channel to read (from 1; default the strongest)")
            ->check(CLI::Range(1, 1024));
        command->add_flag("--invert", recording.invert,
                          "a recording's other polarity than the automatic choice");
        command->add_option("--speed", speed,
                            "a recording's deck speed error to correct, in per cent (+ fast), or auto "
                            "(measured on its standard leader)")
            ->type_name("PERCENT|auto");
    };
    add_recording_options(tap);
    add_recording_options(report);

    std::string recording_path, out_tap;
    CLI::App* convert = app.add_subcommand(
        "convert", "Write the pulses detected in a recording (WAV, FLAC, ...) as a TAP image (version 1, PAL)");
    convert->add_option("RECORDING", recording_path, "sound recording of one side")->required();
    convert->add_option("OUT", out_tap, "TAP image to write")->required();
    add_recording_options(convert);

    // CLI11 would take an unknown word for a missing subcommand.
    const auto known = [&](const std::string& word) {
        // The filter that accepts everything is needed: without one, get_subcommands returns only
        // the subcommands already parsed, and before the parse there are none.
        for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
            if (sub->get_name() == word) return true;
        }
        return false;
    };
    // Only the first word is checked, and one that starts with - is left to the parser, so --help
    // and --version still work without a subcommand.
    if (argc > 1 && argv[1][0] != '-' && !known(argv[1])) {
        std::cerr << "quorlings-inspect: unknown subcommand: " << argv[1] << " (--help for usage)\n";
        return error_status;
    }
    // CLI11 would take the word after "--channel=" as its value.
    for (int i = 1; i < argc; ++i) {
        // Only the bare form is refused: "--channel=2" differs from "--channel=" and goes through
        // to the parser.
        for (const char* option : {"--channel=", "--speed="}) {
            if (std::strcmp(argv[i], option) == 0) {
                // One character less drops the equals sign, so the message names "--channel".
                std::cerr << "quorlings-inspect: " << std::string(option, std::strlen(option) - 1)
                          << ": the value is missing (--help for usage)\n";
                return error_status;
            }
        }
    }
    try {
        // CLI11 reports --help and --version by throwing Success, which derives from ParseError,
        // so its handler has to stand first. Real parse errors do not go through app.exit, which
        // would return CLI11's own codes instead of 2.
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {
        return app.exit(e);  // --help: the help of the command given, on standard output
    } catch (const CLI::ParseError& e) {
        std::cerr << "quorlings-inspect: " << e.what() << " (--help for usage)\n";
        return error_status;
    }

    try {
        if (speed) {
            if (*speed == "auto") {
                recording.speed_auto = true;
            } else {
                // stod stops at the first character it cannot use and stores in used how many it
                // took. "3%" gives 1 of 2 characters and is refused, while "-2.5" gives 4 of 4 and
                // passes.
                size_t used = 0;
                try {
                    recording.speed_percent = std::stod(*speed, &used);
                } catch (const std::exception&) {
                    // Text with no number in it, or one out of range, makes stod throw; 0 sends it
                    // to the same message below.
                    used = 0;
                }
                // Written as a negated "less than" so that NaN, which stod accepts and which fails
                // every comparison, is refused too. The limits themselves are out: 50 and -50 are
                // errors.
                if (used == 0 || used != speed->size() || !(std::fabs(recording.speed_percent) < 50.0)) {
                    throw inspect_error("--speed: not a percentage or auto: '" + *speed + "'");
                }
            }
        }
        const screen_options options{chargen};
        if (convert->parsed()) return run_convert(recording_path, out_tap, recording, std::cout);
        if (summary->parsed()) return run_summary(dir, json, side_b_tap, std::cout, std::cerr);
        if (tap->parsed()) return run_tap(dir, json, std::cout, recording);
        if (report->parsed()) return run_report(dir, taps, out_html, std::cout, recording, errors_json, report_spares);
        if (export_command->parsed()) return run_export(dir, dest, options, std::cout, std::cerr, replace);
        if (screen->parsed()) {
            if (out_png.empty() && !text) throw inspect_error("screen: give OUT.png or --text");
            return run_screen(dir, out_png, text, options, std::cout, std::cerr);
        }
        // Any result but 0 becomes 1, so diff cannot return the error status; its failures arrive
        // as exceptions.
        if (diff->parsed()) return run_diff(dir, dir_b, strict, std::cout) == 0 ? 0 : 1;
        if (disasm->parsed()) {
            if (!base && !loader && !file) {
                throw inspect_error("disasm: give one of --base, --loader, --file N");
            }
            // With at most one choice possible and none already refused, what is neither base nor
            // loader must be --file. For the other two, value_or supplies 0 as the file number.
            const memory_image image =
                base ? memory_image::base : loader ? memory_image::loader : memory_image::file;
            return run_disasm(dir, image, file.value_or(0), from, to, std::cout);
        }
    } catch (const inspect_error& e) {
        std::cerr << "quorlings-inspect: " << e.what() << "\n";
        return error_status;
    } catch (const std::exception& e) {
        // Failures of other kinds, such as those thrown by the standard library, also end in one
        // line and status 2 rather than in an abort.
        std::cerr << "quorlings-inspect: " << e.what() << "\n";
        return error_status;
    }
    // Reached only if no subcommand was parsed, which require_subcommand(1) rules out.
    return error_status;
}

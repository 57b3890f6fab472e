// The extractor's --help and --version (help_text.h).
#include "tool/help_text.h"

#include <cstring>

#include "quorlings_version.h"

namespace {

// Adjacent literals join into one string, so every line needs its own \n. The limit of 8 spares is
// spelled out here, while main.cpp prints it from max_spare_options: changing that constant means
// editing this text as well. The same goes for the exit statuses, which main and
// failure_report.cpp return as plain numbers or constants.
constexpr char help_text[] =
    "usage: quorlings-extract [options] side_a.tap side_b.tap [out_dir]\n"
    "\n"
    "Runs the game's own turbo loader on a cycle-exact C64 model while it reads\n"
    "the two sides of a Quorlings cassette (TAP images or sound recordings), and\n"
    "writes quorlings_tape.bin and quorlings_loader.bin into out_dir (default .,\n"
    "which must exist). If the sides fail in the order given, they are tried\n"
    "swapped. Progress, errors and the run summary go to standard error.\n"
    "\n"
    "Options (anywhere among the arguments):\n"
    "  --salvage             go on after a side-B file fails and keep every file\n"
    "                        that loads (quorlings_tape.partial.bin when one is lost)\n"
    "  --json-errors FILE    after a failed run or a lossy salvage, write the\n"
    "                        diagnosis as a JSON document to FILE\n"
    "  --spare DUMP          a further dump of side B or A (TAP or recording; up to\n"
    "                        8): a file the main dump loses is taken from it, and\n"
    "                        the mended side is written as side_b.mended.tap (side\n"
    "                        A's boot file: side_a.mended.tap)\n"
    "  --channel N           a recording's channel to read (from 1; default the one\n"
    "                        with the most regular pulses)\n"
    "  --invert              a recording's other polarity than the automatic choice\n"
    "  --speed PERCENT|auto  correct a deck that ran PERCENT fast (+) or slow (-);\n"
    "                        auto measures it on side A's standard leader\n"
    "  --help                this text\n"
    "  --version             the program's version\n"
    "\n"
    "Exit status:\n"
    "  0  both files written; fingerprint and summary printed\n"
    "  1  fewer than two arguments, or a bad option (usage)\n"
    "  2  the extraction failed with the sides in both orders\n"
    "  3  an output file could not be written\n"
    "  4  --salvage kept what loaded, but lost at least one side-B file\n";

}  // namespace

// One pass tests each argument for both options, which is what makes the earlier one win:
// "--version --help" prints the version. main calls this before it parses anything else, so the
// answer needs no tape sides on the command line.
int answer_help_or_version(int argc, char** argv, std::FILE* out) {
    for (int i = 1; i < argc; ++i) {
        // The whole argument has to match, so "--helpful" is passed over.
        if (std::strcmp(argv[i], "--help") == 0) {
            std::fputs(help_text, out);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::fprintf(out, "quorlings-extract %s\n", quorlings_version);
            return 0;
        }
    }
    // No exit status is negative, so main can tell "go on" from "answered with 0". An empty
    // argument list ends here too.
    return -1;
}

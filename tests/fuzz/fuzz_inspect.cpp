// Fuzz target for the inspector behind its readers: plausible records with
// valid headers and a body patched by the input (record_body.h), read as
// the inspector reads them, then summarised (JSON and text), drawn as the
// loading screen, exported into a scratch directory and made into the report
// page, with a side-B pulse list whose length the input chooses, so that the
// files' starts may lie within the side or beyond it. Any record the readers
// accept must go through all of it without a fault.
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "inspect/export.h"
#include "inspect/output.h"
#include "inspect/records.h"
#include "inspect/report.h"
#include "inspect/screen.h"
#include "inspect/summary.h"
#include "inspect/tap_analysis.h"
#include "memfd_input.h"
#include "record_body.h"

namespace {

memfd_input tape_input;
memfd_input loader_input;

// A scratch directory for the exports, made once and removed at exit (the
// name is kept where no destructor reaches it before the exit handler).
char export_dir[4096];

void remove_export_dir() {
    std::error_code ignored;
    std::filesystem::remove_all(export_dir, ignored);
}

void make_export_dir() {
    if (export_dir[0] != 0) return;
    const std::string pattern = (std::filesystem::temp_directory_path() / "fuzz_inspect-XXXXXX").string();
    if (pattern.size() >= sizeof export_dir) std::abort();
    pattern.copy(export_dir, pattern.size());
    if (mkdtemp(export_dir) == nullptr) std::abort();
    std::atexit(remove_export_dir);
}

tap_image side_of(size_t pulses) {
    tap_image image;
    image.path = "side.tap";
    image.version = 1;
    image.video = 0;
    image.actual_length = pulses;
    image.declared_length = static_cast<uint32_t>(pulses);
    image.pulses.assign(pulses, 400);
    return image;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Two bytes of side-B pulse count, a byte choosing the costlier stages
    // (bit 0 the report, bit 1 the export), then the patches.
    if (size < 3) return 0;
    const size_t side_b_pulses = data[0] | data[1] << 8;
    const bool report = data[2] & 1;
    const bool export_files = data[2] & 2;
    const fuzz_records& records = patched_records(data + 3, size - 3);
    try {
        const auto tape = load_tape(store_in_memfd(tape_input, "tape", records.tape.data(), records.tape.size()));
        const auto loader =
            load_loader(store_in_memfd(loader_input, "loader", records.loader.data(), records.loader.size()));
        const tap_image side_a = side_of(100);
        const tap_image side_b = side_of(side_b_pulses);

        std::ostringstream sink;
        const nlohmann::ordered_json summary = summarise(*tape, *loader, side_b.pulses);
        sink << summary.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        print_summary_text(summary, sink);
        (void)encode_png(render_screen(*loader, nullptr));
        print_screen_text(*loader, sink);
        if (report) {
            sink << report_html(*tape, *loader, "fuzz", &side_a, &side_b);
            sink << report_html(*tape, *loader, "fuzz", nullptr, nullptr);
        }
        if (export_files) {
            make_export_dir();
            export_extraction(*tape, *loader, std::string(export_dir) + "/out", nullptr, sink, sink, true);
        }
    } catch (const inspect_error&) {
        // A record the readers refuse, with its message.
    }
    return 0;
}

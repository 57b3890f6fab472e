// Fuzz target for the reader of the partial tape file a salvage writes. The
// first byte chooses: even, the rest of the input is a whole file, given to
// the partial reader and to the reader that takes either kind (magic,
// length and size checks); odd, it patches a plausible partial file that
// lost files 3 and 7 (the checks of lost records and of the loads' order).
// A partial file the reader accepts must be one the inspector may index
// with and must have lost a file: every file that loaded has ascending
// addresses within its count and starts after the one before.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "extraction/record_files.h"
#include "memfd_input.h"
#include "record_body.h"

namespace {

memfd_input input;

void check_partial(const tape_capture& tape) {
    int previous = -1;
    bool any_lost = false;
    for (int j = 0; j < side_b_file_count; ++j) {
        const file_capture& file = tape.files[j];
        if (file.write_count > static_cast<uint32_t>(max_file_writes)) std::abort();
        if (file_record_missing(file)) {
            if (file.side_b_pulse != -1 || file.write_count != 0) std::abort();
            any_lost = true;
            continue;
        }
        if (previous >= 0 && file.side_b_pulse <= tape.files[previous].side_b_pulse) std::abort();
        for (uint32_t i = 1; i < file.write_count; ++i) {
            if (file.addresses[i - 1] >= file.addresses[i]) std::abort();
        }
        previous = j;
    }
    if (!any_lost) std::abort();
    (void)tape_fingerprint(tape);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static auto tape = std::make_unique<tape_capture>();
    char message[256];
    if (size == 0) return 0;
    if ((data[0] & 1) == 0) {
        const char* path = store_in_memfd(input, "fuzz_partial", data + 1, size - 1);
        if (read_partial_tape_file(path, *tape, message, sizeof message) == 0) check_partial(*tape);
        int partial = 0;
        if (read_tape_or_partial_file(path, *tape, &partial, message, sizeof message) == 0 && partial != 0) {
            check_partial(*tape);
        }
        return 0;
    }
    const fuzz_records& records = patched_partial_records(data + 1, size - 1);
    const char* path = store_in_memfd(input, "fuzz_partial", records.tape.data(), records.tape.size());
    if (read_partial_tape_file(path, *tape, message, sizeof message) == 0) check_partial(*tape);
    return 0;
}

// Fuzz target for the readers of the tape and loader files. An input whose
// first byte is even is a whole file, given to both readers as it is (magic,
// length and size checks); an odd one patches the body of plausible records
// behind a valid header (the content checks). A record a reader accepts
// must be one that the inspector may index with: addresses ascending within
// the count, and each side-B start not negative and after the one before.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "extraction/record_files.h"
#include "memfd_input.h"
#include "record_body.h"

namespace {

memfd_input input;

void check_tape(const tape_capture& tape) {
    for (int j = 0; j < side_b_file_count; ++j) {
        const file_capture& file = tape.files[j];
        if (file.write_count > static_cast<uint32_t>(max_file_writes) || file.side_b_pulse < 0 ||
            (j > 0 && file.side_b_pulse <= tape.files[j - 1].side_b_pulse)) {
            std::abort();
        }
        for (uint32_t i = 1; i < file.write_count; ++i) {
            if (file.addresses[i - 1] >= file.addresses[i]) std::abort();
        }
    }
    (void)tape_fingerprint(tape);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static auto tape = std::make_unique<tape_capture>();
    static auto loader = std::make_unique<machine_state>();
    char message[256];
    if (size == 0 || (data[0] & 1) == 0) {
        const char* path = store_in_memfd(input, "fuzz_records", data, size);
        if (read_tape_file(path, *tape, message, sizeof message) == 0) check_tape(*tape);
        (void)read_loader_file(path, *loader, message, sizeof message);
        return 0;
    }
    const fuzz_records& records = patched_records(data + 1, size - 1);
    const char* path = store_in_memfd(input, "fuzz_records", records.tape.data(), records.tape.size());
    if (read_tape_file(path, *tape, message, sizeof message) == 0) check_tape(*tape);
    path = store_in_memfd(input, "fuzz_records", records.loader.data(), records.loader.size());
    if (read_loader_file(path, *loader, message, sizeof message) != 0) std::abort();
    return 0;
}

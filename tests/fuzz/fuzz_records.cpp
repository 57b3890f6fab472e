// Fuzz target for the readers of the tape and loader files. The first byte
// chooses: 0 mod 4, the rest of the input is a whole file, given to both
// readers as it is; 2 mod 4, a plausible file is reshaped (its magic,
// length field and size changed by the input: the checks of the header and
// the size, which a small whole file cannot reach); odd, the input patches
// the body of plausible records behind a valid header (the content checks). A record a reader accepts
// must be one that the inspector may index with: addresses ascending within
// the count, and each side-B start not negative and after the one before.
#include <cstdint>
#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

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

// A plausible file, tape or loader ([0] bit 0), under its magic, the other
// kind's, the partial one's or the input's own ([0] bits 1-2, then 8 bytes),
// with the length field [4 bytes] and the size changed by [2 bytes, signed]
// bytes (cut, or padded with zeros).
const std::vector<uint8_t>& reshaped_record(const uint8_t* data, size_t size) {
    static std::vector<uint8_t> file;
    uint8_t bytes[15] = {};
    std::memcpy(bytes, data, size < sizeof bytes ? size : sizeof bytes);
    const fuzz_records& plausible = plausible_records();
    const std::vector<uint8_t>& from = (bytes[0] & 1) != 0 ? plausible.loader : plausible.tape;
    const int16_t change = static_cast<int16_t>(bytes[13] | bytes[14] << 8);
    const size_t new_size = change < 0 && static_cast<size_t>(-change) > from.size() ? 0 : from.size() + change;
    file.assign(from.begin(), from.begin() + static_cast<std::ptrdiff_t>(std::min(new_size, from.size())));
    file.resize(new_size, 0);
    const char* magics[4] = {nullptr, (bytes[0] & 1) != 0 ? tape_file_magic : loader_file_magic,
                             partial_tape_file_magic, reinterpret_cast<const char*>(bytes + 1)};
    const char* magic = magics[(bytes[0] >> 1) & 3];
    if (magic != nullptr) std::memcpy(file.data(), magic, std::min<size_t>(8, file.size()));
    if ((bytes[0] & 8) != 0 && file.size() >= record_file_header_size) std::memcpy(file.data() + 8, bytes + 9, 4);
    return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static auto tape = std::make_unique<tape_capture>();
    static auto loader = std::make_unique<machine_state>();
    char message[256];
    if (size == 0) return 0;
    if ((data[0] & 3) == 0) {
        const char* path = store_in_memfd(input, "fuzz_records", data + 1, size - 1);
        if (read_tape_file(path, *tape, message, sizeof message) == 0) check_tape(*tape);
        (void)read_loader_file(path, *loader, message, sizeof message);
        return 0;
    }
    if ((data[0] & 3) == 2) {
        const std::vector<uint8_t>& file = reshaped_record(data + 1, size - 1);
        const char* path = store_in_memfd(input, "fuzz_records", file.data(), file.size());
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

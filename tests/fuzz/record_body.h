// Record files with a valid header around a body that a fuzz input patches:
// the body starts as a plausible extraction (each file's load further along
// side B, a few ascending addresses, the display on in a text mode) and the
// input's patches overwrite any bytes of it, so that small inputs reach the
// checks of the readers and whatever lies behind them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "extraction/record_files.h"

struct fuzz_records {
    std::vector<uint8_t> tape;    // the whole tape file
    std::vector<uint8_t> loader;  // the whole loader file
};

inline std::vector<uint8_t> record_file(const char (&magic)[8], const void* body, uint32_t size) {
    std::vector<uint8_t> file(record_file_header_size + size);
    std::memcpy(file.data(), magic, 8);
    for (int i = 0; i < 4; ++i) file[8 + static_cast<size_t>(i)] = static_cast<uint8_t>(size >> (8 * i));
    std::memcpy(file.data() + record_file_header_size, body, size);
    return file;
}

inline const fuzz_records& plausible_records() {
    static const fuzz_records made = [] {
        auto* tape = new tape_capture{};
        for (int j = 0; j < side_b_file_count; ++j) {
            file_capture& file = tape->files[j];
            file.side_b_pulse = j * 4000;
            file.write_count = 4;
            const uint16_t addresses[4] = {0x0001, 0x0400, 0x0401, static_cast<uint16_t>(0xD000 + j * 3)};
            std::memcpy(file.addresses, addresses, sizeof addresses);
        }
        auto* loader = new machine_state{};
        loader->vic_regs[0x11] = 0x1B;  // display on, 25 rows
        loader->vic_regs[0x16] = 0x08;  // 40 columns
        loader->vic_regs[0x18] = 0x14;  // screen $0400, characters $1000 (the ROM)
        fuzz_records records{record_file(tape_file_magic, tape, sizeof *tape),
                             record_file(loader_file_magic, loader, sizeof *loader)};
        delete tape;
        delete loader;
        return records;
    }();
    return made;
}

// The plausible tape file as a salvage that lost files 3 and 7 writes it:
// under the partial magic, their records blank but for side-B pulse -1.
inline const std::vector<uint8_t>& plausible_partial_tape() {
    static const std::vector<uint8_t> made = [] {
        std::vector<uint8_t> file = plausible_records().tape;
        std::memcpy(file.data(), partial_tape_file_magic, sizeof partial_tape_file_magic);
        for (const size_t lost : {3, 7}) {
            uint8_t* record = file.data() + record_file_header_size + offsetof(tape_capture, files) +
                              sizeof(file_capture) * lost;
            std::memset(record, 0, sizeof(file_capture));
            const int32_t mark = -1;
            std::memcpy(record + offsetof(file_capture, side_b_pulse), &mark, sizeof mark);
        }
        return file;
    }();
    return made;
}

// Patches from the input, each [target: even the tape, odd the loader]
// [offset: 3 bytes, little-endian, taken modulo the body's size] [length]
// [bytes], until the input runs out. The header stays as it was. Returns the
// records, patched; they stay so until the next call, which first puts back
// the bytes the previous one changed (far cheaper than copying the records
// for every input).
struct record_patch {
    bool loader;
    size_t offset;
    size_t length;
};

// Puts back what the patches before changed in records, then applies the
// input's patches, noting them in applied.
inline void patch_records(const fuzz_records& pristine, fuzz_records& records, std::vector<record_patch>& applied,
                          const uint8_t* data, size_t size) {
    for (const record_patch& p : applied) {
        const std::vector<uint8_t>& from = p.loader ? pristine.loader : pristine.tape;
        std::vector<uint8_t>& to = p.loader ? records.loader : records.tape;
        std::memcpy(to.data() + p.offset, from.data() + p.offset, p.length);
    }
    applied.clear();
    size_t at = 0;
    while (at + 5 <= size) {
        const bool loader = data[at] & 1;
        std::vector<uint8_t>& file = loader ? records.loader : records.tape;
        const size_t body = file.size() - record_file_header_size;
        const size_t offset =
            record_file_header_size + (data[at + 1] | data[at + 2] << 8 | data[at + 3] << 16) % body;
        size_t length = data[at + 4];
        at += 5;
        if (length > size - at) length = size - at;
        if (length > file.size() - offset) length = file.size() - offset;
        std::memcpy(file.data() + offset, data + at, length);
        applied.push_back({loader, offset, length});
        at += length;
    }
}

inline const fuzz_records& patched_records(const uint8_t* data, size_t size) {
    static fuzz_records records = plausible_records();
    static std::vector<record_patch> applied;
    patch_records(plausible_records(), records, applied, data, size);
    return records;
}

// The same over the partial tape file of plausible_partial_tape (as .tape;
// .loader is the plausible loader file).
inline const fuzz_records& patched_partial_records(const uint8_t* data, size_t size) {
    static const fuzz_records pristine{plausible_partial_tape(), plausible_records().loader};
    static fuzz_records records = pristine;
    static std::vector<record_patch> applied;
    patch_records(pristine, records, applied, data, size);
    return records;
}

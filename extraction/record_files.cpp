// The two output files and the fingerprint of a capture.
//
// Both files are a magic of 8 ASCII characters, the body length as an
// unsigned 32-bit little-endian number and the body: the tape file carries
// the whole tape_capture block, the loader file the loading-screen snapshot.
// The records are written byte for byte as they lie in memory, which is their
// file layout on a little-endian host.
//
// A file is first written under a temporary name beside its final one and
// renamed into place only after every byte was written and the file closed
// without error; rename within one directory replaces the old file in one
// step. A failed write therefore never leaves a truncated file under the
// output name, nor destroys the file of an earlier run.
#include "extraction/record_files.h"

#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "extraction/fnv1a.h"
#include "platform/files.h"


static_assert(std::endian::native == std::endian::little,
              "the output records are written as they lie in memory");

// Paths are made by the command line in buffers of this size; a longer one
// did not come from it and is refused.
static constexpr size_t max_path_size = 1024;

// Writes magic, length and body as the whole file (through a temporary file
// that replaces it only when complete); 0 on success, 1 otherwise.
static int write_file(const char* path, const char (&magic)[8], const void* body,
                      uint32_t body_size) {
    if (std::strlen(path) >= max_path_size) return 1;
    const uint8_t length[4] = {
        static_cast<uint8_t>(body_size), static_cast<uint8_t>(body_size >> 8),
        static_cast<uint8_t>(body_size >> 16), static_cast<uint8_t>(body_size >> 24)};
    const auto* magic_bytes = reinterpret_cast<const uint8_t*>(magic);
    const auto* body_bytes = static_cast<const uint8_t*>(body);
    return write_whole_file(path, {{magic_bytes, sizeof magic}, {length, sizeof length},
                                   {body_bytes, body_size}}) == 0
               ? 0
               : 1;
}

int write_tape_file(const char* path, const tape_capture& capture) {
    return write_file(path, tape_file_magic, &capture, sizeof capture);
}

int write_partial_tape_file(const char* path, const tape_capture& capture) {
    return write_file(path, partial_tape_file_magic, &capture, sizeof capture);
}

int write_loader_file(const char* path) {
    // Without a snapshot of this attempt there is nothing to write, and a
    // loader file left by an earlier run stays as it is.
    if (loader_snapshot_taken == 0) return 1;
    return write_file(path, loader_file_magic, &loader_snapshot, sizeof loader_snapshot);
}

// Formats "<path>: <what>" into the caller's message buffer; returns 1.
static int fail_reading(char* message, int32_t message_size, const char* path, const char* what) {
    if (message != nullptr && message_size > 0) {
        std::snprintf(message, static_cast<size_t>(message_size), "%s: %s", path, what);
    }
    return 1;
}

// Reads magic, length and body of a file that must be exactly
// record_file_header_size + body_size bytes long. A file with other_magic is
// refused as the other kind. Given also (a kind of the same size and its
// magic), a file of that kind is read as well and *took_also says which was
// read. The file is read once, from start to end, so that a pipe serves.
struct also_kind {
    const char (&magic)[8];
    const char* kind;
    int* took;
};
static int read_file(const char* path, const char (&magic)[8], const char (&other_magic)[8],
                     const char* kind, const char* other_kind, void* body, uint32_t body_size,
                     char* message, int32_t message_size, const also_kind* also = nullptr) {
    char what[160];
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        std::snprintf(what, sizeof what, "cannot open: %s", std::strerror(errno));
        return fail_reading(message, message_size, path, what);
    }
    const uint32_t file_size = record_file_header_size + body_size;
    uint8_t header[record_file_header_size];
    const size_t header_read = std::fread(header, 1, sizeof header, file);
    size_t body_read = 0;
    uint8_t extra = 0;
    bool longer = false;
    if (header_read == sizeof header) {
        body_read = std::fread(body, 1, body_size, file);
        longer = body_read == body_size && std::fread(&extra, 1, 1, file) == 1;
    }
    const bool read_error = std::ferror(file) != 0;
    std::fclose(file);
    if (read_error) return fail_reading(message, message_size, path, "cannot read");

    if (header_read >= sizeof magic && std::memcmp(header, other_magic, sizeof magic) == 0) {
        std::snprintf(what, sizeof what, "a %s file, not a %s file", other_kind, kind);
        return fail_reading(message, message_size, path, what);
    }
    const bool took_also = also != nullptr && header_read >= sizeof magic &&
                           std::memcmp(header, also->magic, sizeof magic) == 0;
    if (also != nullptr) *also->took = took_also ? 1 : 0;
    if (took_also) kind = also->kind;
    if (!took_also && (header_read < sizeof magic || std::memcmp(header, magic, sizeof magic) != 0)) {
        std::snprintf(what, sizeof what, "not a %s file (no %.8s magic)", kind, magic);
        return fail_reading(message, message_size, path, what);
    }
    const size_t got = header_read + body_read;
    if (got < file_size) {
        std::snprintf(what, sizeof what, "too short: %zu bytes, a %s file has %u", got, kind,
                      file_size);
        return fail_reading(message, message_size, path, what);
    }
    if (longer) {
        std::snprintf(what, sizeof what, "too long: a %s file has %u bytes", kind, file_size);
        return fail_reading(message, message_size, path, what);
    }
    const uint32_t length = uint32_t{header[8]} | uint32_t{header[9]} << 8 |
                            uint32_t{header[10]} << 16 | uint32_t{header[11]} << 24;
    if (length != body_size) {
        std::snprintf(what, sizeof what, "damaged: body length %u, a %s file has %u", length, kind,
                      body_size);
        return fail_reading(message, message_size, path, what);
    }
    return 0;
}

// Whether file j's load began at a pulse that can lie on side B: an index
// into the side's pulse list, so not negative, and after the start of the
// file before it (`previous`, the one before j that a partial file holds),
// since the loads followed one another along the tape. A start the
// inspector cannot take as an index is a damaged record, refused here so
// that nothing downstream indexes a pulse list with it. (Whether it lies
// within a given side-B image is for that image to tell.) On failure what
// says why.
static bool side_b_start_sane(const tape_capture& capture, int j, int previous, char* what,
                              size_t what_size) {
    const int32_t start = capture.files[j].side_b_pulse;
    if (start < 0) {
        std::snprintf(what, what_size, "damaged: file %d begins at side-B pulse %d, before the start of side B",
                      j, start);
        return false;
    }
    if (previous >= 0 && start <= capture.files[previous].side_b_pulse) {
        std::snprintf(what, what_size,
                      "damaged: file %d begins at side-B pulse %d, not after file %d (pulse %d)", j,
                      start, previous, capture.files[previous].side_b_pulse);
        return false;
    }
    return true;
}

// A lost file's record in a partial file: side-B pulse -1 and nothing else
// written, so that no half-kept record passes for a lost one.
static bool lost_record(const file_capture& file) {
    if (file.side_b_pulse != -1) return false;
    const auto* bytes = reinterpret_cast<const uint8_t*>(&file);
    for (size_t i = 0; i < sizeof file; ++i) {
        const bool in_pulse = i >= offsetof(file_capture, side_b_pulse) &&
                              i < offsetof(file_capture, side_b_pulse) + sizeof file.side_b_pulse;
        if (!in_pulse && bytes[i] != 0) return false;
    }
    return true;
}

// The records of a tape file or a partial one: no write count beyond a
// record's room, addresses ascending, the loads in tape order. In a partial
// file a lost file's record (no addresses, side-B pulse -1, nothing else
// written) is left out of the order.
static int check_tape_records(const char* path, const tape_capture& capture, bool partial,
                              char* message, int32_t message_size) {
    for (int j = 0; j < side_b_file_count; ++j) {
        const file_capture& file = capture.files[j];
        if (partial && file.side_b_pulse == -1 && !lost_record(file)) {
            char what[80];
            std::snprintf(what, sizeof what, "damaged: the record of file %d cannot be a capture", j);
            return fail_reading(message, message_size, path, what);
        }
        bool sane = file.write_count <= static_cast<uint32_t>(max_file_writes);
        for (uint32_t i = 1; sane && i < file.write_count; ++i) {
            sane = file.addresses[i - 1] < file.addresses[i];
        }
        if (!sane) {
            char what[80];
            std::snprintf(what, sizeof what, "damaged: the record of file %d cannot be a capture", j);
            return fail_reading(message, message_size, path, what);
        }
    }
    int previous = -1;
    for (int j = 0; j < side_b_file_count; ++j) {
        const file_capture& file = capture.files[j];
        if (partial && lost_record(file)) continue;
        char what[120];
        if (!side_b_start_sane(capture, j, previous, what, sizeof what)) {
            return fail_reading(message, message_size, path, what);
        }
        previous = j;
    }
    // A salvage writes a partial file only when it lost a file: one under
    // that magic whose every file loaded has been altered, and must not pass
    // for a complete extraction.
    bool any_lost = false;
    for (const file_capture& file : capture.files) any_lost |= lost_record(file);
    if (partial && !any_lost) {
        return fail_reading(message, message_size, path, "damaged: a partial tape file in which no file is lost");
    }
    return 0;
}

int read_tape_file(const char* path, tape_capture& capture, char* message,
                   int32_t message_size) {
    if (read_file(path, tape_file_magic, loader_file_magic, "tape", "loader", &capture,
                  sizeof capture, message, message_size) != 0) {
        return 1;
    }
    return check_tape_records(path, capture, false, message, message_size);
}

int read_tape_or_partial_file(const char* path, tape_capture& capture, int* partial,
                              char* message, int32_t message_size) {
    int took_partial = 0;
    const also_kind partial_kind = {partial_tape_file_magic, "partial tape", &took_partial};
    if (read_file(path, tape_file_magic, loader_file_magic, "tape", "loader", &capture,
                  sizeof capture, message, message_size, &partial_kind) != 0) {
        return 1;
    }
    if (partial != nullptr) *partial = took_partial;
    return check_tape_records(path, capture, took_partial != 0, message, message_size);
}

int read_partial_tape_file(const char* path, tape_capture& capture, char* message,
                           int32_t message_size) {
    if (read_file(path, partial_tape_file_magic, tape_file_magic, "partial tape", "tape",
                  &capture, sizeof capture, message, message_size) != 0) {
        return 1;
    }
    return check_tape_records(path, capture, true, message, message_size);
}

int read_loader_file(const char* path, machine_state& state, char* message,
                     int32_t message_size) {
    return read_file(path, loader_file_magic, tape_file_magic, "loader", "tape", &state,
                     sizeof state, message, message_size);
}

// The fingerprint covers the RAM of base from $0200 up (the zero page and
// the stack page are left out), then, file by file, every recorded entry at
// $0200 or above as its value byte followed by the low byte of its address.
// The high byte of an address never enters the hash. A write_count beyond
// the record's room is read as full, so a damaged block cannot lead the
// walk past the arrays.
uint32_t tape_fingerprint(const tape_capture& capture) {
    uint32_t hash = fnv1a_offset_basis;
    for (uint32_t address = 0x0200; address <= 0xFFFF; ++address) {
        hash = fnv1a_byte(hash, capture.base.ram[address]);
    }
    for (const file_capture& file : capture.files) {
        const uint32_t count = file.write_count <= max_file_writes
                                   ? file.write_count
                                   : static_cast<uint32_t>(max_file_writes);
        for (uint32_t i = 0; i < count; ++i) {
            const uint16_t address = file.addresses[i];
            if (address < 0x0200) continue;
            hash = fnv1a_byte(hash, file.values[i]);
            hash = fnv1a_byte(hash, static_cast<uint8_t>(address));
        }
    }
    return hash;
}

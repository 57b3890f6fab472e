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
#include <cstdio>
#include <cstring>

#include "extraction/fnv1a.h"

static constexpr char temp_suffix[] = ".tmp";

// Paths are made by the command line in buffers of this size; the writer
// needs room for the temporary name beside the path.
static constexpr size_t max_path_size = 1024;

static_assert(std::endian::native == std::endian::little,
              "the output records are written as they lie in memory");

// Writes magic, length and body to the open file and closes it; true only
// when every byte reached the file and the close succeeded.
static bool write_and_close(std::FILE* file, const char (&magic)[8], const void* body,
                            uint32_t body_size) {
    const uint8_t length[4] = {
        static_cast<uint8_t>(body_size), static_cast<uint8_t>(body_size >> 8),
        static_cast<uint8_t>(body_size >> 16), static_cast<uint8_t>(body_size >> 24)};
    bool ok = std::fwrite(magic, 1, sizeof magic, file) == sizeof magic;
    ok = ok && std::fwrite(length, 1, sizeof length, file) == sizeof length;
    ok = ok && std::fwrite(body, 1, body_size, file) == body_size;
    // Buffered bytes may fail only when flushed; the close flushes too, but
    // an explicit flush makes a late failure show in the stream's error flag.
    ok = ok && std::fflush(file) == 0 && std::ferror(file) == 0;
    const bool closed = std::fclose(file) == 0;
    return ok && closed;
}

static int write_file(const char* path, const char (&magic)[8], const void* body,
                      uint32_t body_size) {
    char temp_path[max_path_size + sizeof temp_suffix];
    const size_t path_length = std::strlen(path);
    if (path_length == 0 || path_length >= max_path_size) return 1;
    std::memcpy(temp_path, path, path_length);
    std::memcpy(temp_path + path_length, temp_suffix, sizeof temp_suffix);

    std::FILE* file = std::fopen(temp_path, "wb");
    if (file == nullptr) return 1;
    if (!write_and_close(file, magic, body, body_size) ||
        std::rename(temp_path, path) != 0) {
        std::remove(temp_path);
        return 1;
    }
    return 0;
}

int write_tape_file(const char* path, const tape_capture& capture) {
    return write_file(path, tape_file_magic, &capture, sizeof capture);
}

int write_loader_file(const char* path) {
    // Without a snapshot of this attempt there is nothing to write, and a
    // loader file left by an earlier run stays as it is.
    if (loader_snapshot_taken == 0) return 1;
    return write_file(path, loader_file_magic, &loader_snapshot, sizeof loader_snapshot);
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

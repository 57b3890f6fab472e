// The readers take a path, so a fuzz input is handed over through an
// anonymous in-memory file (memfd) made once per name and rewritten for
// every run; the reader opens it by its /proc path and sees exactly the
// input's bytes, with no file left behind on disk.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

struct memfd_input {
    int fd = -1;
    char path[64] = {};
};

// Makes the file on first use; aborts when the system cannot.
inline const char* store_in_memfd(memfd_input& input, const char* name, const uint8_t* data,
                                  size_t size) {
    if (input.fd < 0) {
        input.fd = memfd_create(name, 0);
        if (input.fd < 0) std::abort();
        std::snprintf(input.path, sizeof input.path, "/proc/self/fd/%d", input.fd);
    }
    if (ftruncate(input.fd, 0) != 0) std::abort();
    size_t done = 0;
    while (done < size) {
        const ssize_t n = pwrite(input.fd, data + done, size - done, static_cast<off_t>(done));
        if (n <= 0) std::abort();
        done += static_cast<size_t>(n);
    }
    return input.path;
}

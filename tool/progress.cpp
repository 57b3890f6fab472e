// The progress display handed to the extraction as its progress callback.
#include "tool/progress.h"

#include <cstdio>

void print_progress(const char* label, int percent) {
    std::fprintf(stderr, "\r%-20s %3d%%", label, percent);
    if (percent == 100) std::fputc('\n', stderr);
    std::fflush(stderr);
}

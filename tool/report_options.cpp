// The report options (report_options.h).
#include "tool/report_options.h"

#include <cstring>

// One pass takes the report options out of argv and moves the other arguments down over the gaps,
// with kept as the write position behind i. The names stored in options point into argv and are
// not copied. An error does not end the scan, so all options are still taken out, and a later
// error replaces an earlier one in result.
int take_report_options(int* argc, char** argv, report_options* options) {
    options->salvage = 0;
    options->json_errors = nullptr;
    options->spare_count = 0;
    int kept = *argc > 0 ? 1 : 0;  // argv[0], the program
    int result = 0;
    static constexpr char json_prefix[] = "--json-errors=";
    static constexpr char spare_prefix[] = "--spare=";
    const auto add_spare = [&](const char* path) {
        if (path == nullptr || path[0] == '\0') {
            result = 2;
        } else if (options->spare_count == max_spare_options) {
            result = 3;
        } else {
            options->spares[options->spare_count++] = path;
        }
    };
    for (int i = kept; i < *argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--salvage") == 0) {
            options->salvage = 1;
        } else if (std::strcmp(arg, "--json-errors") == 0) {
            if (i + 1 >= *argc || argv[i + 1][0] == '\0') {
                result = 1;
            } else {
                options->json_errors = argv[++i];
            }
        } else if (std::strcmp(arg, "--spare") == 0) {
            add_spare(i + 1 < *argc ? argv[++i] : nullptr);
        } else if (std::strncmp(arg, spare_prefix, sizeof spare_prefix - 1) == 0) {
            // sizeof counts the prefix's closing NUL, hence the - 1 that lands on the first
            // character after "=".
            add_spare(arg + sizeof spare_prefix - 1);
        } else if (std::strncmp(arg, json_prefix, sizeof json_prefix - 1) == 0) {
            options->json_errors = arg + sizeof json_prefix - 1;
            if (options->json_errors[0] == '\0') result = 1;
        } else {
            argv[kept++] = argv[i];
        }
    }
    // Keeps the shortened argv null-terminated, as main's own is.
    if (kept < *argc) argv[kept] = nullptr;
    *argc = kept;
    return result;
}

// Side B mended from several dumps (spares.h).
//
// Each spare is run through the loader as a salvage, from the same base
// state, which tells for every file whether it loads from that dump and
// which stretch of the dump the loader read it from: from where its load
// began (the end of the file before, or the pilot tone a salvage found it
// at) to where the loader reached its end address, just after the file's
// checksum. A stretch that made the loader reach its end carries the whole
// file with a checksum that holds, so it can stand in for the same file's
// stretch of the main dump.
#include "extraction/spares.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "extraction/pilot_tones.h"
#include "tape/tap_writer.h"
#include "tape/tape_input.h"

namespace {

// The machine's records of a spare's capture, and what it found; static
// for their size.
tape_capture spare_capture;
attempt_report spare_report;
attempt_report main_report;

// The mean length of the pulses in each class: a peak is only a bin of 8
// cycles, too coarse for a speed.
void class_means(const uint32_t* pulses, int32_t count, const side_classes& side, double* means) {
    double sums[max_pulse_classes] = {};
    int64_t counts[max_pulse_classes] = {};
    for (int32_t i = 0; i < count; ++i) {
        for (int32_t k = 0; k < side.count; ++k) {
            if (pulses[i] >= side.classes[k].from && pulses[i] <= side.classes[k].to) {
                sums[k] += pulses[i];
                ++counts[k];
                break;
            }
        }
    }
    for (int32_t k = 0; k < side.count; ++k) means[k] = counts[k] > 0 ? sums[k] / counts[k] : 0.0;
}

// A deck that ran slow or fast stretches every pulse alike, so the spare's
// classes are the main dump's times one factor. Returns that factor (main
// over spare), or 0 when the classes do not match: another format, another
// cassette.
constexpr double most_speed_error = 0.15;    // 15 % either way
constexpr double classes_agree_within = 0.03;  // the classes' factors
double speed_factor(const uint32_t* main, int32_t main_count, const uint32_t* spare,
                    int32_t spare_count) {
    side_classes a;
    side_classes b;
    find_side_classes(main, main_count, &a);
    find_side_classes(spare, spare_count, &b);
    if (a.count == 0 || a.count != b.count) return 0.0;
    double means_a[max_pulse_classes];
    double means_b[max_pulse_classes];
    class_means(main, main_count, a, means_a);
    class_means(spare, spare_count, b, means_b);
    double low = 0.0;
    double high = 0.0;
    double sum = 0.0;
    for (int32_t k = 0; k < a.count; ++k) {
        if (means_b[k] <= 0.0) return 0.0;
        const double factor = means_a[k] / means_b[k];
        low = k == 0 || factor < low ? factor : low;
        high = k == 0 || factor > high ? factor : high;
        sum += factor;
    }
    const double factor = sum / a.count;
    if (high - low > classes_agree_within * factor) return 0.0;
    if (std::fabs(factor - 1.0) > most_speed_error) return 0.0;
    return factor;
}

// Below this the factor is taken as 1: the pulses' own spread is larger.
constexpr double speed_tolerance = 0.005;

void scale_pulses(uint32_t* pulses, int32_t count, double factor) {
    for (int32_t i = 0; i < count; ++i) {
        const double scaled = std::floor(pulses[i] * factor + 0.5);
        pulses[i] = tap_kept_length(scaled > 0xFFFFFF ? 0xFFFFFFu : static_cast<uint32_t>(scaled));
    }
}

bool same_file(const file_capture& a, const file_capture& b) {
    return a.write_count == b.write_count &&
           std::memcmp(a.addresses, b.addresses, a.write_count * sizeof a.addresses[0]) == 0 &&
           std::memcmp(a.values, b.values, a.write_count) == 0;
}

// Where a lost load was damaged: the biggest suspect run of the file's own
// stretch, else its last write.
tape_point damage_of(const load_failure& f) {
    if (f.suspect_count > 0 && !f.suspects[0].later_on_tape) {
        return {f.suspects[0].first_pulse, f.suspects[0].seconds};
    }
    if (f.last_write.pulse >= 0) return f.last_write;
    return {-1, 0.0};
}

__attribute__((format(printf, 2, 3))) void refuse(spare_outcome& s, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(s.message, sizeof s.message, format, args);
    va_end(args);
    s.used = 0;
}

// Reads spare i, brings it to the main dump's speed and runs the loader
// over it. Leaves it unused, with the reason, when it cannot be read, is of
// another cassette or too short to hold the first lost file.
void study_spare(const uint32_t* main, int32_t main_count, const tape_capture& capture,
                 int32_t first_lost, spare_outcome& s, pulse_list* kept, int32_t* starts,
                 int32_t* ends) {
    char detail[256] = {};
    pulse_list pl = {nullptr, 0};
    if (read_tape_input(s.path, recording_options{}, &pl, &s.facts, detail, sizeof detail) != 0) {
        refuse(s, "%s", detail);
        return;
    }
    s.pulse_count = pl.count;
    const double factor = speed_factor(main, main_count, pl.pulses, pl.count);
    if (factor == 0.0) {
        free_pulse_list(pl.pulses);
        refuse(s, "its pulse classes do not match side B's: another cassette, or not this format");
        return;
    }
    s.scale = std::fabs(factor - 1.0) > speed_tolerance ? factor : 1.0;
    if (s.scale != 1.0) scale_pulses(pl.pulses, pl.count, s.scale);
    const double length = tape_seconds(pl.pulses, pl.count, pl.count);
    const double needed = main_report.lost[first_lost].load_start.seconds;
    if (length < needed) {
        free_pulse_list(pl.pulses);
        refuse(s, "too short: %.1f s of tape, and file %d begins %.1f s into side B", length,
               first_lost, needed);
        return;
    }

    spare_capture.base = capture.base;
    std::memset(&spare_report, 0, sizeof spare_report);
    char ignored[256] = {};
    capture_side_b_reporting(pl.pulses, pl.count, spare_capture, nullptr, ignored, sizeof ignored,
                             &spare_report, 1);
    int32_t loaded = 0;
    int32_t agree = 0;
    for (int j = 0; j < side_b_file_count; ++j) {
        s.file_loaded[j] = spare_report.file_lost[j] ? 0 : 1;
        s.damage[j] = spare_report.file_lost[j] ? damage_of(spare_report.lost[j]) : tape_point{-1, 0.0};
        starts[j] = spare_capture.files[j].side_b_pulse;
        ends[j] = spare_report.load_end[j];
        if (!s.file_loaded[j]) continue;
        ++loaded;
        if (!main_report.file_lost[j]) {
            if (!same_file(spare_capture.files[j], capture.files[j])) {
                free_pulse_list(pl.pulses);
                refuse(s, "file %d loads from it with other contents than from side B: another "
                          "cassette", j);
                return;
            }
            ++agree;
        }
    }
    if (loaded == 0 || (agree == 0 && loaded < side_b_file_count)) {
        free_pulse_list(pl.pulses);
        refuse(s, "%s", loaded == 0 ? "no file loads from it: another cassette?"
                                    : "no file that loads from side B loads from it alike: another cassette?");
        return;
    }
    s.used = 1;
    *kept = pl;
}

void append(std::vector<uint32_t>& out, const uint32_t* pulses, int32_t from, int32_t to) {
    if (to > from) out.insert(out.end(), pulses + from, pulses + to);
}

// Where the file after lost file k begins on the main dump, k's own stretch
// beginning at `from`: the next file's pilot tone after k's own.
int32_t main_file_end(const uint32_t* pulses, int32_t count, const side_classes& side,
                      int32_t from) {
    const pilot_tone own = next_file_tone(pulses, count, side, from, true);
    if (own.first < 0) return count;
    const pilot_tone next = next_file_tone(pulses, count, side, own.end, false);
    return next.first >= 0 ? next.first : count;
}

}  // namespace

uint32_t tap_kept_length(uint32_t cycles) {
    if (cycles < 4 || cycles >= tap_shortest_exact) return cycles;
    return (cycles + 4) / 8 * 8;
}

int capture_side_b_with_spares(const uint32_t* pulses, int32_t count, tape_capture& capture,
                               progress_callback progress, char* message, int32_t message_size,
                               attempt_report* report, int salvage, const spare_request& request) {
    mend_report& m = *request.report;
    free_pulse_list(m.mended.pulses);
    std::memset(&m, 0, sizeof m);
    m.spare_count = request.count < max_spares ? request.count : max_spares;
    for (int32_t i = 0; i < m.spare_count; ++i) m.spares[i].path = request.paths[i];

    std::memset(&main_report, 0, sizeof main_report);
    char main_message[256] = {};
    capture_side_b_reporting(pulses, count, capture, progress, main_message, sizeof main_message,
                             &main_report, 1);
    int32_t first_lost = -1;
    for (int j = side_b_file_count - 1; j >= 0; --j) {
        m.main_lost[j] = main_report.file_lost[j];
        if (main_report.file_lost[j]) {
            first_lost = j;
            m.main_damage[j] = damage_of(main_report.lost[j]);
        }
    }
    if (first_lost < 0) {
        // Nothing to mend: the capture as it is.
        for (int32_t i = 0; i < m.spare_count; ++i) {
            refuse(m.spares[i], "not needed: every file loads from side B");
        }
        if (report != nullptr) {
            std::memcpy(report->load_end, main_report.load_end, sizeof report->load_end);
        }
        return 0;
    }

    pulse_list kept[max_spares] = {};
    static int32_t starts[max_spares][side_b_file_count];
    static int32_t ends[max_spares][side_b_file_count];
    for (int32_t i = 0; i < m.spare_count; ++i) {
        study_spare(pulses, count, capture, first_lost, m.spares[i], &kept[i], starts[i], ends[i]);
    }

    // The mended list: the main dump, with each lost file's stretch from
    // the first spare that loads it.
    side_classes side;
    find_side_classes(pulses, count, &side);
    std::vector<uint32_t> out;
    out.reserve(static_cast<size_t>(count) + static_cast<size_t>(count) / 4);
    int32_t cursor = 0;
    for (int j = 0; j < side_b_file_count;) {
        if (!main_report.file_lost[j]) {
            ++j;
            continue;
        }
        int end_run = j;
        while (end_run < side_b_file_count && main_report.file_lost[end_run]) ++end_run;
        int32_t from = main_report.lost[j].load_start.pulse;
        from = from < cursor ? cursor : from > count ? count : from;
        append(out, pulses, cursor, from);
        for (int k = j; k < end_run; ++k) {
            int32_t to = k + 1 == end_run && end_run < side_b_file_count
                             ? capture.files[end_run].side_b_pulse
                             : main_file_end(pulses, count, side, from);
            if (to < from) to = from;
            int32_t source = -1;
            for (int32_t i = 0; i < m.spare_count && source < 0; ++i) {
                if (m.spares[i].used && m.spares[i].file_loaded[k] && ends[i][k] > starts[i][k]) {
                    source = i;
                }
            }
            if (source >= 0) {
                m.files[k] = {1, source, starts[source][k], ends[source][k],
                              static_cast<int32_t>(out.size())};
                append(out, kept[source].pulses, starts[source][k], ends[source][k]);
                ++m.mended_count;
            } else {
                append(out, pulses, from, to);
            }
            from = to;
        }
        cursor = end_run < side_b_file_count ? capture.files[end_run].side_b_pulse : count;
        if (cursor < from) cursor = from;
        j = end_run;
    }
    append(out, pulses, cursor, count);
    for (int32_t i = 0; i < m.spare_count; ++i) free_pulse_list(kept[i].pulses);

    if (m.mended_count == 0) {
        // No spare holds a lost file: the capture of the main dump stands.
        return capture_side_b_reporting(pulses, count, capture, nullptr, message, message_size,
                                        report, salvage);
    }
    // Whatever reads the list as a TAP image must read the same pulses.
    for (uint32_t& p : out) p = tap_kept_length(p);
    m.mended.count = static_cast<int32_t>(out.size());
    m.mended.pulses = static_cast<uint32_t*>(std::malloc(out.size() * sizeof(uint32_t)));
    if (m.mended.pulses == nullptr) {
        return fail_phase(message, message_size, "out of memory mending side B");
    }
    std::memcpy(m.mended.pulses, out.data(), out.size() * sizeof(uint32_t));
    return capture_side_b_reporting(m.mended.pulses, m.mended.count, capture, nullptr, message,
                                    message_size, report, salvage);
}

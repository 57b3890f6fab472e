// Side B mended from several dumps (spares.h).
//
// Each spare is run through the loader as a salvage, from the same base
// state, which tells for every file whether it loads from that dump and
// which stretch of the dump the loader read it from: from where its load
// began (the end of the file before, or the pilot tone a salvage found it
// at) to where the loader reached its end address, just after the file's
// checksum. A stretch that made the loader reach its end carries the whole
// file with a checksum that holds, so it can stand in for the same file's
// stretch of the main dump. Every piece is cut where both dumps stand at the
// same place of the format (the end of a file's checksum, the start of the
// trailer before a pilot tone), so the loader meets nothing new at a seam.
#include "extraction/spares.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "extraction/extraction.h"
#include "extraction/pilot_tones.h"
#include "tape/tap_writer.h"
#include "tape/tape_input.h"

namespace {

// The machine's records of a spare's capture, and what it found; static
// for their size.
tape_capture spare_capture;
attempt_report spare_report;
attempt_report main_report;

// Each spare's pulses, read once in an attempt when first needed.
pulse_list spare_lists[max_spares];
int32_t spare_state[max_spares];  // 0 not read yet, 1 read, -1 unreadable

// Reads spare i unless it was read before; false when it cannot be (its
// outcome then says why).
bool read_spare(int32_t i, spare_outcome& s) {
    if (spare_state[i] == 0) {
        char detail[256] = {};
        if (read_tape_input(s.path, recording_options{}, &spare_lists[i], &s.facts, detail,
                            sizeof detail) != 0) {
            spare_state[i] = -1;
            std::snprintf(s.message, sizeof s.message, "%s", detail);
            s.used = 0;
            return false;
        }
        spare_state[i] = 1;
        s.pulse_count = spare_lists[i].count;
        s.side_a = holds_standard_blocks(spare_lists[i].pulses, spare_lists[i].count) ? 1 : 0;
    }
    return spare_state[i] == 1;
}

// The class a pulse falls in, -1 for none.
int32_t class_of(uint32_t pulse, const side_classes& side) {
    for (int32_t k = 0; k < side.count; ++k) {
        if (pulse >= side.classes[k].from && pulse <= side.classes[k].to) return k;
    }
    return -1;
}

// The mean length of the pulses in each class: a peak is only a bin of 8
// cycles, too coarse for a speed.
void class_means(const uint32_t* pulses, int32_t count, const side_classes& side, double* means) {
    double sums[max_pulse_classes] = {};
    int64_t counts[max_pulse_classes] = {};
    for (int32_t i = 0; i < count; ++i) {
        const int32_t k = class_of(pulses[i], side);
        if (k < 0) continue;
        sums[k] += pulses[i];
        ++counts[k];
    }
    for (int32_t k = 0; k < side.count; ++k) means[k] = counts[k] > 0 ? sums[k] / counts[k] : 0.0;
}

// A deck that ran slow or fast stretches every pulse alike, so the spare's
// classes are the main dump's times one factor.
constexpr double most_speed_error = 0.15;    // 15 % either way
constexpr double classes_agree_within = 0.03;  // the classes' factors

// The mean of the n classes' factors (main's mean over the spare's), or 0
// when they do not agree or the speeds differ too much.
double agreed_factor(const double* main_means, const double* spare_means, int32_t n) {
    double low = 0.0;
    double high = 0.0;
    double sum = 0.0;
    for (int32_t k = 0; k < n; ++k) {
        if (spare_means[k] <= 0.0) return 0.0;
        const double factor = main_means[k] / spare_means[k];
        low = k == 0 || factor < low ? factor : low;
        high = k == 0 || factor > high ? factor : high;
        sum += factor;
    }
    const double factor = sum / n;
    if (high - low > classes_agree_within * factor) return 0.0;
    if (std::fabs(factor - 1.0) > most_speed_error) return 0.0;
    return factor;
}

// The factor by side B's pulse classes (main over spare), or 0 when the
// classes do not match: another format, another cassette.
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
    return agreed_factor(means_a, means_b, a.count);
}

// Below this the factor is taken as 1: the pulses' own spread is larger.
constexpr double speed_tolerance = 0.005;

void scale_pulses(uint32_t* pulses, int32_t count, double factor) {
    for (int32_t i = 0; i < count; ++i) {
        const double scaled = std::floor(pulses[i] * factor + 0.5);
        pulses[i] = tap_kept_length(scaled > 0xFFFFFF ? 0xFFFFFFu : static_cast<uint32_t>(scaled));
    }
}

// Brings spare s's pulses to the main dump's speed by factor, unless it is
// within the tolerance; s.scale says what was applied.
void bring_to_speed(spare_outcome& s, const pulse_list& list, double factor) {
    s.scale = std::fabs(factor - 1.0) > speed_tolerance ? factor : 1.0;
    if (s.scale != 1.0) scale_pulses(list.pulses, list.count, s.scale);
}

// Whether two records of one file hold the same contents from $0200 on.
// The zero page and the stack hold the loader's counters and return
// addresses, which the timing of a dump may change.
constexpr uint16_t contents_from = 0x0200;
bool same_file(const file_capture& a, const file_capture& b) {
    uint32_t i = 0;
    uint32_t k = 0;
    while (i < a.write_count && a.addresses[i] < contents_from) ++i;
    while (k < b.write_count && b.addresses[k] < contents_from) ++k;
    if (a.write_count - i != b.write_count - k) return false;
    for (; i < a.write_count; ++i, ++k) {
        if (a.addresses[i] != b.addresses[k] || a.values[i] != b.values[k]) return false;
    }
    return true;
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

// Putting a file together from several dumps. Where every dump loses a
// file, each is usually damaged at another place: a dropout or a burst of
// noise leaves pulses that fit no class. The main dump's stretch of the
// file is kept, and each damaged region in it is replaced by the spare's
// stretch that lines up with it, found by the classes of the pulses just
// before and just after the region (tolerant of a few pulses lost or added
// by the damage). Only a region whose replacement is itself sound is taken,
// and the loader is the judge: the file must load, its checksum holding.
constexpr int32_t region_margin = 16;    // sound pulses kept around a region
constexpr int32_t region_gap = 64;       // suspect pulses this close: one region
constexpr int32_t context_pulses = 96;   // compared to line a region up
constexpr int32_t context_misses = 3;    // pulses of another class allowed
constexpr int32_t max_shift = 512;       // pulses lost or added before a region
constexpr int32_t max_regions = max_mended_pieces;
constexpr int32_t max_combinations = 8;  // loads tried per file
constexpr int32_t judge_tail = 512;      // pulses after the file for its load to end on

struct region {
    int32_t first;
    int32_t end;
};

bool suspect_pulse(uint32_t pulse, const side_classes& side) {
    return pulse < pause_pulse_cycles && !in_pulse_class(pulse, side.classes, side.count);
}

// The damaged regions of p[0, n), margins included; false when there are
// more than max_regions.
bool damaged_regions(const uint32_t* p, int32_t n, const side_classes& side,
                     std::vector<region>& out) {
    out.clear();
    for (int32_t i = 0; i < n; ++i) {
        if (!suspect_pulse(p[i], side)) continue;
        const int32_t first = i > region_margin ? i - region_margin : 0;
        if (!out.empty() && first <= out.back().end + region_gap) {
            out.back().end = i + 1;
        } else {
            out.push_back({first, i + 1});
        }
    }
    for (region& r : out) r.end = r.end + region_margin < n ? r.end + region_margin : n;
    return static_cast<int32_t>(out.size()) <= max_regions;
}

// Whether the classes of a[0, len) and b[0, len) agree but for a few.
bool same_classes(const uint32_t* a, const side_classes& sa, const uint32_t* b,
                  const side_classes& sb, int32_t len) {
    int32_t misses = 0;
    for (int32_t i = 0; i < len && misses <= context_misses; ++i) {
        const int32_t ka = class_of(a[i], sa);
        if (ka < 0 || ka != class_of(b[i], sb)) ++misses;
    }
    return misses <= context_misses;
}

// The place in s[0, sn) that lines up with place `at` of m[0, mn): judged by
// the pulses before it (before set) or from it on; looked for nearest to
// at + shift first. -1 when none lines up.
int32_t line_up(const uint32_t* m, int32_t mn, const side_classes& ms, const uint32_t* s,
                int32_t sn, const side_classes& ss, int32_t at, int32_t shift, bool before) {
    const int32_t m_from = before ? at - context_pulses : at;
    if (m_from < 0 || m_from + context_pulses > mn) return -1;
    for (int32_t d = 0; d <= max_shift; ++d) {
        for (const int32_t sign : {1, -1}) {
            if (d == 0 && sign < 0) continue;
            const int32_t place = at + shift + sign * d;
            const int32_t s_from = before ? place - context_pulses : place;
            if (s_from < 0 || s_from + context_pulses > sn) continue;
            if (same_classes(m + m_from, ms, s + s_from, ss, context_pulses)) return place;
        }
    }
    return -1;
}

struct candidate_piece {
    int32_t spare;
    int32_t from;  // within the spare's stretch of the file
    int32_t to;
};

// Tries to put file k together from the main dump's stretch m[0, mn) and
// the spares' stretches of it; on success appends it to out and fills
// file's pieces.
bool put_together(int k, int32_t m_offset, const uint32_t* m, int32_t mn, const uint32_t* after,
                  int32_t after_count,
                  const side_classes& ms, const mend_report& report, const pulse_list* kept,
                  const int32_t (*starts)[side_b_file_count],
                  const int32_t (*ends)[side_b_file_count], const tape_capture& capture,
                  std::vector<uint32_t>& out, mended_file& file) {
    std::vector<region> regions;
    if (!damaged_regions(m, mn, ms, regions) || regions.empty()) return false;
    const auto usable = [&](int32_t i) {
        return report.spares[i].used && starts[i][k] >= 0 && ends[i][k] > starts[i][k];
    };
    side_classes spare_sides[max_spares];
    for (int32_t i = 0; i < report.spare_count; ++i) {
        if (usable(i)) find_side_classes(kept[i].pulses, kept[i].count, &spare_sides[i]);
    }
    // For each region, the sound stretches of the spares that line up.
    std::vector<std::vector<candidate_piece>> choices(regions.size());
    for (size_t r = 0; r < regions.size(); ++r) {
        for (int32_t i = 0; i < report.spare_count; ++i) {
            if (!usable(i)) continue;
            const uint32_t* s = kept[i].pulses + starts[i][k];
            const int32_t sn = ends[i][k] - starts[i][k];
            const side_classes& ss = spare_sides[i];
            const int32_t from = line_up(m, mn, ms, s, sn, ss, regions[r].first, 0, true);
            if (from < 0) continue;
            const int32_t to = line_up(m, mn, ms, s, sn, ss, regions[r].end, from - regions[r].first, false);
            if (to < from) continue;
            bool sound = true;
            for (int32_t p = from; p < to && sound; ++p) sound = !suspect_pulse(s[p], ss);
            if (sound) choices[r].push_back({i, starts[i][k] + from, starts[i][k] + to});
        }
        if (choices[r].empty()) return false;
    }
    // The first choice everywhere, then each region's others in turn.
    std::vector<size_t> pick(regions.size(), 0);
    std::vector<uint32_t> trial;
    for (int32_t tries = 0; tries < max_combinations; ++tries) {
        trial.clear();
        int32_t at = 0;
        for (size_t r = 0; r < regions.size(); ++r) {
            const candidate_piece& c = choices[r][pick[r]];
            trial.insert(trial.end(), m + at, m + regions[r].first);
            trial.insert(trial.end(), kept[c.spare].pulses + c.from, kept[c.spare].pulses + c.to);
            at = regions[r].end;
        }
        trial.insert(trial.end(), m + at, m + mn);
        const size_t piece_end = trial.size();
        trial.insert(trial.end(), after, after + (after_count < judge_tail ? after_count : judge_tail));
        spare_capture.base = capture.base;
        if (load_one_file(trial.data(), static_cast<int32_t>(trial.size()), spare_capture, k, 0) >= 0) {
            file = {};
            file.at = static_cast<int32_t>(out.size());
            file.piece_count = static_cast<int32_t>(regions.size());
            for (size_t r = 0; r < regions.size(); ++r) {
                const candidate_piece& c = choices[r][pick[r]];
                file.pieces[r] = {c.spare, c.from, c.to, m_offset + regions[r].first,
                                  m_offset + regions[r].end};
            }
            out.insert(out.end(), trial.begin(), trial.begin() + static_cast<std::ptrdiff_t>(piece_end));
            return true;
        }
        // The next combination: the first region with another choice left.
        size_t r = 0;
        while (r < regions.size() && pick[r] + 1 >= choices[r].size()) pick[r++] = 0;
        if (r == regions.size()) break;
        ++pick[r];
    }
    return false;
}

// Reads spare i, brings it to the main dump's speed and runs the loader
// over it. Leaves it unused, with the reason, when it cannot be read, is of
// side A or another cassette, or is too short to hold the first lost file.
// main_lost: the files the main dump lost; needed: where on the tape the
// first of them begins (seconds; 0 where unknown); main null: the spare is
// taken at its own speed.
void study_spare(const uint32_t* main, int32_t main_count, const tape_capture& capture,
                 const int32_t* main_lost, int32_t first_lost, double needed, int32_t i,
                 spare_outcome& s, pulse_list* kept, int32_t* starts, int32_t* ends) {
    if (!read_spare(i, s)) return;
    if (s.side_a) {
        // Unless the boot already judged it.
        if (!s.used && s.message[0] == '\0') {
            refuse(s, "a dump of side A (its start holds standard blocks): not needed, the boot "
                      "file loads from side A");
        }
        return;
    }
    const pulse_list pl = spare_lists[i];
    const double factor = main != nullptr ? speed_factor(main, main_count, pl.pulses, pl.count) : 1.0;
    if (factor == 0.0) {
        refuse(s, "its pulse classes do not match side B's: another cassette, or not this format");
        return;
    }
    bring_to_speed(s, pl, factor);
    const double length = tape_seconds(pl.pulses, pl.count, pl.count);
    if (length < needed) {
        refuse(s, "too short: %.1f s of tape, and file %d begins %.1f s into side B", length,
               first_lost, needed);
        return;
    }

    side_classes spare_side;
    find_side_classes(pl.pulses, pl.count, &spare_side);
    spare_capture.base = capture.base;
    std::memset(&spare_report, 0, sizeof spare_report);
    // What the spare's loss of a file the main dump loads looks like is of
    // no use here.
    for (int j = 0; j < side_b_file_count; ++j) spare_report.undiagnosed[j] = main_lost[j] ? 0 : 1;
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
        if (!s.file_loaded[j]) {
            // Its own stretch, for putting a file together from several dumps.
            starts[j] = spare_report.lost[j].load_start.pulse;
            ends[j] = main_file_end(pl.pulses, pl.count, spare_side, starts[j]);
            continue;
        }
        ++loaded;
        if (!main_lost[j]) {
            if (!same_file(spare_capture.files[j], capture.files[j])) {
                refuse(s, "file %d loads from it with other contents than from side B: another "
                          "cassette", j);
                return;
            }
            ++agree;
        }
    }
    if (loaded == 0 || (agree == 0 && loaded < side_b_file_count)) {
        refuse(s, "%s",
               loaded == 0 ? "no file loads from it: another cassette?"
                           : "no file that loads from side B loads from it alike: another cassette?");
        return;
    }
    s.used = 1;
    *kept = pl;
}

}  // namespace

int capture_side_b_with_spares(const uint32_t* pulses, int32_t count, tape_capture& capture,
                               progress_callback progress, char* message, int32_t message_size,
                               attempt_report* report, int salvage, const spare_request& request) {
    mend_report& m = *request.report;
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
            // A side-A spare keeps what the boot made of it.
            if (!m.spares[i].side_a && spare_state[i] != -1) {
                refuse(m.spares[i], "not needed: every file loads from side B");
            }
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
        study_spare(pulses, count, capture, main_report.file_lost, first_lost,
                    main_report.lost[first_lost].load_start.seconds, i, m.spares[i], &kept[i], starts[i],
                    ends[i]);
    }

    // The mended list: the main dump, with each lost file's stretch from
    // the first spare that loads it, or put together from the dumps.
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
                m.files[k] = {};
                m.files[k].mended = 1;
                m.files[k].spare = source;
                m.files[k].from = starts[source][k];
                m.files[k].to = ends[source][k];
                m.files[k].at = static_cast<int32_t>(out.size());
                append(out, kept[source].pulses, starts[source][k], ends[source][k]);
                ++m.mended_count;
            } else if (put_together(k, from, pulses + from, to - from, pulses + to, count - to,
                                    side, m, kept, starts, ends, capture, out, m.files[k])) {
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

    if (m.mended_count == 0) {
        // Nothing mended: side B is captured as it is, with the user's
        // salvage setting.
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

// Side A. The ROM saver writes the boot file as a header and a program,
// each twice, and ends the program's repeat with the end-of-data marker and
// a trailer of short pulses; then the tape was stopped, which a dump shows
// as a pause, and the game's own loader takes over after it. A spare's
// stretch up to the end of the program's repeat replaces the main side A's
// up to the same place, which lies as many pulses before the first pause
// after the boot file on the main dump as it does on the spare: the trailer
// between is the same on every dump of the cassette. The pause looked for
// is the first after the main dump's last standard block, so a long pulse
// of damage can only make the place come early, which gives the game's
// loader more tape to pass over before its pilot tone, never less.
namespace {

// The first pause at or after pulse `from`; count when there is none.
int32_t next_pause(const uint32_t* pulses, int32_t count, int32_t from) {
    int32_t i = from < 0 ? 0 : from;
    while (i < count && pulses[i] < pause_pulse_cycles) ++i;
    return i;
}

// Whether a sound copy of the spare's boot program on the main side A holds
// other bytes: another version of the game.
bool other_boot_program(const rom_block* blocks, int32_t n, const boot_file& spare) {
    const int32_t program_bytes = rom_data_word(*spare.header, rom_header_end) -
                                  rom_data_word(*spare.header, rom_header_start);
    for (int32_t b = 0; b < n; ++b) {
        if (rom_copy_sound(blocks[b], program_bytes) && !rom_copies_agree(blocks[b], *spare.program)) {
            return true;
        }
    }
    return false;
}

// What the main side A has no sound copy of.
boot_block_lost lost_boot_block(const rom_block* blocks, int32_t n) {
    for (int32_t b = 0; b < n; ++b) {
        if (is_boot_header(blocks[b])) return boot_program_lost;
    }
    return boot_header_lost;
}

// The mean lengths of the standard format's short, medium and long pulses
// at a dump's start; false when it does not show the three.
bool standard_means(const uint32_t* pulses, int32_t count, double* means) {
    rom_pulse_classes classes;
    if (!learn_rom_pulse_classes(pulses, count, &classes)) return false;
    const int32_t n = count < rom_scan_limit ? count : rom_scan_limit;
    const uint32_t bounds[4] = {0, classes.medium_from, classes.long_from,
                                classes.long_from + (classes.long_from - classes.medium_from)};
    double sums[3] = {};
    int64_t counts[3] = {};
    for (int32_t i = 0; i < n; ++i) {
        for (int k = 0; k < 3; ++k) {
            if (pulses[i] >= bounds[k] && pulses[i] < bounds[k + 1]) {
                sums[k] += pulses[i];
                ++counts[k];
            }
        }
    }
    for (int k = 0; k < 3; ++k) {
        if (counts[k] == 0) return false;
        means[k] = sums[k] / counts[k];
    }
    return true;
}

// speed_factor for side A, by the standard format's three pulses alone: the
// game's own format after the boot file has classes close to those, which a
// deck's jitter merges or splits.
double side_a_speed_factor(const uint32_t* main, int32_t main_count, const uint32_t* spare,
                           int32_t spare_count) {
    double a[3];
    double b[3];
    if (!standard_means(main, main_count, a) || !standard_means(spare, spare_count, b)) return 0.0;
    return agreed_factor(a, b, 3);
}

// Tries side-A spare i for the main side A; on success fills boot's
// source and list.
bool boot_file_from(int32_t i, spare_outcome& s, const uint32_t* main, int32_t main_count,
                    const rom_block* main_blocks, int32_t main_n, mended_boot& boot) {
    const double factor =
        side_a_speed_factor(main, main_count, spare_lists[i].pulses, spare_lists[i].count);
    if (factor == 0.0) {
        refuse(s, "a dump of side A whose pulse classes do not match side A's: another cassette, "
                  "or not this format");
        return false;
    }
    bring_to_speed(s, spare_lists[i], factor);
    const uint32_t* pulses = spare_lists[i].pulses;
    const int32_t count = spare_lists[i].count;
    static rom_block blocks[max_rom_blocks];
    const int32_t n = decode_rom_blocks(pulses, count, blocks, max_rom_blocks);
    boot_file file = {nullptr, nullptr, 0};
    if (find_boot_file(blocks, n, &file) == 0) {
        refuse(s, "a dump of side A, but its boot file is damaged too (no sound copy of its %s)",
               lost_boot_block(blocks, n) == boot_header_lost ? "header" : "program");
        return false;
    }
    if (other_boot_program(main_blocks, main_n, file)) {
        refuse(s, "a dump of side A whose boot program differs from side A's: another cassette");
        return false;
    }
    const int32_t trailer = next_pause(pulses, count, file.play_pulse) - file.play_pulse;
    const int32_t main_boot_end = main_n > 0 ? main_blocks[main_n - 1].end_pulse : 0;
    const int32_t main_pause = next_pause(main, main_count, main_boot_end);
    if (trailer >= count - file.play_pulse || main_pause >= main_count || main_pause - trailer < 0) {
        refuse(s, "a dump of side A, but no pause after its boot file or side A's to line them up at");
        return false;
    }
    const int32_t main_from = main_pause - trailer;
    const int32_t total = file.play_pulse + (main_count - main_from);
    auto* list = static_cast<uint32_t*>(std::malloc(static_cast<size_t>(total) * sizeof(uint32_t)));
    if (list == nullptr) {
        refuse(s, "out of memory mending side A");
        return false;
    }
    std::memcpy(list, pulses, static_cast<size_t>(file.play_pulse) * sizeof(uint32_t));
    std::memcpy(list + file.play_pulse, main + main_from,
                static_cast<size_t>(main_count - main_from) * sizeof(uint32_t));
    // Whatever reads the list as a TAP image must read the same pulses.
    for (int32_t p = 0; p < total; ++p) list[p] = tap_kept_length(list[p]);
    boot.mended = 1;
    boot.spare = i;
    boot.to = file.play_pulse;
    boot.main_from = main_from;
    boot.list = {list, total};
    s.used = 1;
    return true;
}

}  // namespace

bool holds_standard_blocks(const uint32_t* pulses, int32_t count) {
    rom_block block;
    return decode_rom_blocks(pulses, count, &block, 1) > 0;
}

void release_spares() {
    for (int32_t i = 0; i < max_spares; ++i) {
        free_pulse_list(spare_lists[i].pulses);
        spare_lists[i] = {nullptr, 0};
        spare_state[i] = 0;
    }
}

void begin_mending(const spare_request& request, const char* side_a, const char* side_b) {
    mend_report& m = *request.report;
    free_pulse_list(m.mended.pulses);
    free_pulse_list(m.boot.list.pulses);
    std::memset(&m, 0, sizeof m);
    release_spares();
    m.side_a = side_a;
    m.side_b = side_b;
    m.spare_count = request.count < max_spares ? request.count : max_spares;
    for (int32_t i = 0; i < m.spare_count; ++i) m.spares[i].path = request.paths[i];
}

const pulse_list* mend_side_a(const uint32_t* pulses, int32_t count, const spare_request& request) {
    mend_report& m = *request.report;
    static rom_block blocks[max_rom_blocks];
    const int32_t n = decode_rom_blocks(pulses, count, blocks, max_rom_blocks);
    m.boot.lost = lost_boot_block(blocks, n);
    for (int32_t i = 0; i < m.spare_count; ++i) {
        spare_outcome& s = m.spares[i];
        if (!read_spare(i, s) || !s.side_a) continue;
        if (m.boot.mended) {
            refuse(s, "a dump of side A: not needed, the boot file came from %s",
                   m.spares[m.boot.spare].path);
            continue;
        }
        boot_file_from(i, s, pulses, count, blocks, n, m.boot);
    }
    return m.boot.mended ? &m.boot.list : nullptr;
}

void survey_spare(const char* path, const uint32_t* main, int32_t main_count, const tape_capture& capture,
                  const int32_t* lost, spare_outcome* outcome, int32_t* starts, int32_t* ends) {
    std::memset(outcome, 0, sizeof *outcome);
    outcome->path = path;
    int32_t first_lost = 0;
    while (first_lost < side_b_file_count - 1 && !lost[first_lost]) ++first_lost;
    pulse_list kept = {nullptr, 0};
    study_spare(main, main_count, capture, lost, first_lost, 0.0, 0, *outcome, &kept, starts, ends);
    release_spares();
}

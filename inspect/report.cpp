/*
 * Builds the extraction report as a single HTML string with its style sheet, SVG plots and
 * loading-screen image embedded in it. The records are first condensed into a JSON summary, and
 * each tape image into a JSON analysis; helper functions then turn parts of these into HTML or SVG
 * fragments, which report_html joins in page order. The helpers share only constants, such as the
 * per-file colours that tie the map, timeline, table and legend together. Text taken from records,
 * paths or tapes has to pass through html_escape on its way into the markup.
 */
#include "inspect/report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "inspect/output.h"
#include "inspect/records.h"
#include "inspect/report_failure.h"
#include "inspect/screen.h"
#include "inspect/summary.h"
#include "quorlings_version.h"

// Prints with two decimals and then strips what carries no information, which keeps the SVG short:
// 12.50 becomes "12.5" and 100.00 becomes "100". The decimal point is always there to stop the
// zero-stripping loop, so the zeros of a whole number such as 100 survive, and 0.00 ends as "0".
std::string plot_number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    std::string s = text;
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
    return s;
}

// Adds up the lengths of the pulses before index and divides by the clock, so the result is the
// time at which that pulse starts. An index past the end is clamped and gives the length of the
// whole list; a negative one gives 0. Each call sums from the beginning, so its cost grows with
// the index.
double seconds_to_pulse(const std::vector<uint32_t>& pulses, int64_t index, double clock) {
    uint64_t cycles = 0;
    const int64_t end = std::min<int64_t>(index, static_cast<int64_t>(pulses.size()));
    for (int64_t i = 0; i < end; ++i) cycles += pulses[static_cast<size_t>(i)];
    return static_cast<double>(cycles) / clock;
}

namespace {

using json = nlohmann::ordered_json;

// One colour per side-B file, told apart on screen and on paper.
constexpr const char* file_colours[side_b_file_count] = {
    "#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd", "#8c564b",
    "#e377c2", "#5c5c5c", "#bcbd22", "#17becf", "#393b79"};

std::string num(double value) { return plot_number(value); }

// A JSON string is returned without its quotes, since dump would keep them; other values come out
// as their JSON text, so the number 5 gives "5" and null gives "null". The result is not escaped
// for HTML.
std::string str(const json& value) { return value.is_string() ? value.get<std::string>() : value.dump(); }

// The further dumps that hold a sound copy of a lost file, as one list.
std::string sound_copies_text(const failed_load& f) {
    // An empty result doubles as the answer "no sound copy", which the timeline and the table test
    // to choose the class and the wording of a lost file.
    std::string copies;
    for (const std::string& path : f.sound_copies) copies += (copies.empty() ? "" : ", ") + path;
    return copies;
}

double seconds_to(const std::vector<uint32_t>& pulses, int64_t index, double clock) {
    return seconds_to_pulse(pulses, index, clock);
}

// ---- The 64 KiB address-space map -------------------------------------

struct area {
    // Both ends are inclusive, as in address_range, so a width is computed from last + 1.
    uint32_t first, last;
    const char* name;
    const char* fill;
};

// Used twice, for the backgrounds of the map and for the legend under it, so a new entry appears
// in both. Addresses between the entries keep the plain background.
constexpr area marked_areas[] = {
    {0x0000, 0x01FF, "zero page, stack", "#eeeeee"},
    {0xA000, 0xBFFF, "BASIC ROM", "#fff4d6"},
    {0xD000, 0xDFFF, "I/O", "#ffe0e0"},
    {0xE000, 0xFFFF, "KERNAL ROM", "#e3ecff"},
};

// The base state's RAM in 256-byte pages. RAM comes up at power-on in runs
// of 64 bytes of $00 or $FF, so a page counts as in use unless each of its
// four quarters holds one value throughout. The run of used pages around the
// program counter is the program the loads ran under.
struct base_use {
    // Runs of used pages, ascending, without the run that holds the program counter.
    std::vector<address_range> used;
    // Meaningful only when program_found is true; the initial 0-0 is no real range.
    address_range program{0, 0};
    bool program_found = false;
};

// Works in two passes: the first marks each of the 256 pages as used or not, the second joins
// neighbouring used pages into inclusive address ranges. If the program counter lies in a page
// that looks unused, no run contains it and program_found stays false.
base_use base_use_of(const machine_state& base) {
    base_use use;
    bool in_use[256];
    for (int page = 0; page < 256; ++page) {
        in_use[page] = false;
        for (int quarter = 0; quarter < 4; ++quarter) {
            const uint8_t* bytes = base.ram + page * 256 + quarter * 64;
            // A quarter is uniform when its 64 bytes equal its first one, whatever that value is.
            // One differing byte in one quarter is enough to mark the page, while a page of 64
            // bytes $00, 64 bytes $FF and so on stays unused.
            if (!std::all_of(bytes, bytes + 64, [&](uint8_t b) { return b == bytes[0]; })) in_use[page] = true;
        }
    }
    for (int page = 0; page < 256;) {
        if (!in_use[page]) {
            ++page;
            continue;
        }
        int end = page;
        while (end + 1 < 256 && in_use[end + 1]) ++end;
        // Pages 8 to 23 give 8 * 256 = $0800 up to 23 * 256 + 255 = $17FF.
        const address_range run{static_cast<uint32_t>(page) * 256, static_cast<uint32_t>(end) * 256 + 255};
        if (base.pc >= run.first && base.pc <= run.last) {
            use.program = run;
            use.program_found = true;
        } else {
            use.used.push_back(run);
        }
        // Resumes behind the run just taken, so a page belongs to one run at most and the loop
        // advances even for a single page.
        page = end + 1;
    }
    return use;
}

// The 86 units left of the map hold the lane labels, which are right-aligned against map_left.
constexpr double map_left = 86, map_right = 990;

// Linear over the 64 KiB: $8000 lands at 86 + 904 / 2 = 538. The argument may be 65536, one past
// the last address, which gives map_right exactly; callers need that for the right edge of a range
// ending at $FFFF.
double map_x(uint32_t address) { return map_left + (map_right - map_left) * address / 65536.0; }

std::string map_rect(const address_range& r, double y, double height, const std::string& fill,
                     const std::string& title, const char* cls) {
    const double x = map_x(r.first);
    // The end is inclusive, hence last + 1. One address is only about 0.014 units wide, so the
    // minimum of 0.8 keeps short runs visible, at the price of drawing them wider than they are.
    const double width = std::max(map_x(r.last + 1) - x, 0.8);
    std::ostringstream s;
    s << "<rect class=\"" << cls << "\" x=\"" << num(x) << "\" y=\"" << num(y) << "\" width=\""
      << num(width) << "\" height=\"" << num(height) << "\" fill=\"" << fill << "\"><title>"
      << html_escape(title) << "</title></rect>";
    return s.str();
}

// Draws one lane for the base state and one below it for each side-B file, over a shared address
// axis. SVG paints in document order, so the area backgrounds come first, then the grid, and the
// recorded ranges last; moving the backgrounds down would cover the lanes.
std::string address_map_svg(const tape_capture& tape, const base_use& use) {
    constexpr double top = 28, lane = 20, gap = 4;
    const int lanes = 1 + side_b_file_count;
    // With eleven files there are twelve lanes of 24 units, so bottom is 28 + 288 = 316; another
    // 22 units leave room for the address labels.
    const double bottom = top + lanes * (lane + gap);
    const double height = bottom + 22;
    std::ostringstream s;
    s << "<svg class=\"plot map\" viewBox=\"0 0 1000 " << num(height)
      << "\" role=\"img\" aria-labelledby=\"map-title\"><title id=\"map-title\">Which file wrote which "
         "addresses of the 64 KiB address space</title>";
    for (const area& a : marked_areas) {
        // The backgrounds start 18 units above the lanes so that the area names, written at top -
        // 6, stand on their own colour.
        s << "<rect x=\"" << num(map_x(a.first)) << "\" y=\"" << num(top - 18) << "\" width=\""
          << num(map_x(a.last + 1) - map_x(a.first)) << "\" height=\"" << num(bottom - top + 18)
          << "\" fill=\"" << a.fill << "\"><title>" << html_escape(a.name) << " "
          << range_text({a.first, a.last}) << "</title></rect>";
        s << "<text class=\"area\" x=\"" << num((map_x(a.first) + map_x(a.last + 1)) / 2) << "\" y=\""
          << num(top - 6) << "\" text-anchor=\"middle\">" << html_escape(a.name) << "</text>";
    }
    // Seventeen lines bound the sixteen 4 KiB blocks. The last one stands at $10000, which has no
    // four-digit address, so it gets no label.
    for (uint32_t k = 0; k <= 16; ++k) {
        const double x = map_x(k * 0x1000);
        s << "<line class=\"grid\" x1=\"" << num(x) << "\" y1=\"" << num(top) << "\" x2=\"" << num(x)
          << "\" y2=\"" << num(bottom) << "\"/>";
        if (k < 16) {
            s << "<text class=\"tick\" x=\"" << num(x) << "\" y=\"" << num(bottom + 14)
              << "\" text-anchor=\"middle\">" << hex_address(k * 0x1000) << "</text>";
        }
    }
    double y = top;
    s << "<text class=\"lane\" x=\"" << num(map_left - 6) << "\" y=\"" << num(y + lane - 6)
      << "\" text-anchor=\"end\">base</text>";
    // The program's run is not in this list, so it is drawn once, in its own darker colour, by the
    // step after it.
    for (const address_range& r : use.used) {
        s << map_rect(r, y, lane, "#b8b8b8", "base state: RAM in use " + range_text(r), "base");
    }
    if (use.program_found) {
        s << map_rect(use.program, y, lane, "#222222",
                      "base program (around the program counter): " + range_text(use.program), "base");
    }
    for (int j = 0; j < side_b_file_count; ++j) {
        // Advanced before drawing, so file 0 goes to the second lane and the base keeps the first.
        y += lane + gap;
        const bool missing = file_record_missing(tape.files[j]);
        s << "<text class=\"lane" << (missing ? " missing" : "") << "\" x=\"" << num(map_left - 6) << "\" y=\""
          << num(y + lane - 6) << "\" text-anchor=\"end\">file " << j << "</text>";
        if (missing) {
            s << "<text class=\"lane missing\" x=\"" << num(map_left + 6) << "\" y=\"" << num(y + lane - 6)
              << "\">missing: did not load</text>";
        }
        for (const address_range& r : recorded_ranges(tape.files[j])) {
            s << map_rect(r, y, lane, file_colours[j],
                          "file " + std::to_string(j) + ": " + range_text(r) + " (" +
                              std::to_string(r.last - r.first + 1) + " addresses)",
                          "written");
        }
    }
    s << "</svg>";
    return s.str();
}

// ---- The side-B timeline ----------------------------------------------

// The failures mark the lanes of the files that did not load: the stretch
// of tape their load can have covered, hatched red, the suspect pulses as
// red ticks and the stop as a black line.
std::string timeline_svg(const json& files, const tap_image* side_b, const std::vector<failed_load>& failures) {
    // Lanes end at 780 of 1000 units; the rest holds the written-out span beside each lane.
    constexpr double left = 60, right = 780, top = 8, lane = 18, gap = 5;
    const int n = static_cast<int>(files.size());
    const double bottom = top + n * (lane + gap);
    // The 1.0 is a placeholder for the case without a side-B image, where positions stay in pulses
    // and no clock is applied.
    const double clock = side_b != nullptr ? tap_clock_hz(*side_b) : 1.0;
    // Spans in seconds with the TAP image, in pulses without it.
    std::vector<double> start(static_cast<size_t>(n)), end(static_cast<size_t>(n));
    // Starts as true and is set per loaded file. Entries for missing files are never consulted,
    // because the drawing loop leaves those lanes early.
    std::vector<bool> end_known(static_cast<size_t>(n), true);
    const auto position = [&](int64_t pulse) {
        return side_b != nullptr ? seconds_to(side_b->pulses, pulse, clock) : static_cast<double>(pulse);
    };
    for (int j = 0; j < n; ++j) {
        // A missing file keeps start and end at zero, which cannot raise the maximum below; its
        // lane is drawn from the failure record instead.
        if (files[j]["missing"].get<bool>()) continue;
        const int64_t first = files[j]["side_b_pulse"].get<int64_t>();
        const json& length = files[j]["length_pulses"];
        // An unknown length puts the end on the start, so the file still counts towards the scale
        // by where it begins. end_known remembers that this end is not real.
        const int64_t last = length.is_null() ? first : first + length.get<int64_t>();
        end_known[static_cast<size_t>(j)] = !length.is_null();
        if (side_b != nullptr) {
            start[static_cast<size_t>(j)] = seconds_to(side_b->pulses, first, clock);
            end[static_cast<size_t>(j)] = seconds_to(side_b->pulses, last, clock);
        } else {
            start[static_cast<size_t>(j)] = static_cast<double>(first);
            end[static_cast<size_t>(j)] = static_cast<double>(last);
        }
    }
    // With the image the axis covers the whole side, however early the last file ends; without it
    // the largest known position has to do.
    double total = side_b != nullptr ? seconds_to(side_b->pulses, static_cast<int64_t>(side_b->pulses.size()), clock)
                                     : *std::max_element(end.begin(), end.end());
    for (const failed_load& f : failures) {
        // A failed load can have stopped beyond the last file that loaded. Without the image
        // nothing else would stretch the axis that far, and its marks would fall outside the plot.
        if (side_b == nullptr) total = std::max(total, static_cast<double>(std::max(f.stop.pulse, f.last_write.pulse)));
    }
    if (side_b == nullptr) total *= 1.05;  // room for the last file, whose end is unknown
    // Keeps the division in x_of and the logarithm for the tick step defined when no position is
    // known.
    if (total <= 0) total = 1;
    // Maps 0 to left and total to right: with total 600, the value 150 lands at 60 + 720 / 4 =
    // 240.
    const auto x_of = [&](double v) { return left + (right - left) * v / total; };

    std::ostringstream s;
    s << "<svg class=\"plot timeline\" viewBox=\"0 0 1000 " << num(bottom + 24)
      << "\" role=\"img\" aria-label=\"Each file's span on side B\">";
    // The hatch is defined once under a fixed id, and only when there is a failure to use it.
    if (!failures.empty()) {
        s << "<defs><pattern id=\"missing-hatch\" width=\"6\" height=\"6\" patternUnits=\"userSpaceOnUse\" "
             "patternTransform=\"rotate(45)\"><rect width=\"6\" height=\"6\" fill=\"#fde4e4\"/>"
             "<rect width=\"3\" height=\"6\" fill=\"#c8102e\"/></pattern></defs>";
    }
    // Ticks: every 15 s of tape on a short side, every minute or five on a
    // longer one, or a round number of pulses.
    double step = total > 1200 ? 300 : total > 300 ? 60 : 15;
    if (side_b == nullptr) {
        // The power of ten at or below half the total gives between 2 and 20 steps; halving it
        // when there are fewer than 4 keeps the axis from looking empty. A total of 1,260,000
        // pulses gives steps of 100,000, and 300,000 gives 100,000 halved to 50,000.
        step = std::pow(10.0, std::floor(std::log10(total / 2)));
        if (total / step < 4) step /= 2;
    }
    // The small tolerance keeps a tick that falls on the very end of the axis from being lost to
    // rounding in the repeated addition.
    for (double t = 0; t <= total + 1e-9; t += step) {
        const double x = x_of(t);
        s << "<line class=\"grid\" x1=\"" << num(x) << "\" y1=\"" << num(top) << "\" x2=\"" << num(x)
          << "\" y2=\"" << num(bottom) << "\"/><text class=\"tick\" x=\"" << num(x) << "\" y=\""
          << num(bottom + 14) << "\" text-anchor=\"middle\">"
          << (side_b != nullptr ? minutes_seconds(t) : std::to_string(static_cast<long long>(t)))
          << "</text>";
    }
    for (int j = 0; j < n; ++j) {
        const size_t u = static_cast<size_t>(j);
        const double y = top + j * (lane + gap);
        if (files[j]["missing"].get<bool>()) {
            s << "<text class=\"lane missing\" x=\"" << num(left - 6) << "\" y=\"" << num(y + lane - 5)
              << "\" text-anchor=\"end\">file " << j << "</text>";
            // A file can be missing without a failure that describes it, for instance when the
            // caller has no failures to pass; from then stays null and the lane only says so.
            const auto failure = std::find_if(failures.begin(), failures.end(),
                                              [&](const failed_load& f) { return f.file == j; });
            const tape_place* from = nullptr;
            const tape_place* to = nullptr;
            if (failure != failures.end()) {
                // A negative pulse means the place is unknown, so each end falls back to the next
                // best bound: the start to the earliest possible one, the end from the last write
                // to the stop and then to the latest possible end.
                from = failure->load_start.pulse >= 0 ? &failure->load_start : &failure->earliest_start;
                to = failure->last_write.pulse >= 0 ? &failure->last_write
                     : failure->stop.pulse >= 0     ? &failure->stop
                                                    : &failure->latest_end;
            }
            // from and to are set together, so testing one for null covers both. Leaving the lane
            // here is also what allows the code below to dereference failure.
            if (from == nullptr || from->pulse < 0 || to->pulse < from->pulse) {
                s << "<text class=\"span-label missing\" x=\"" << num(left + 4) << "\" y=\""
                  << num(y + lane - 5) << "\">missing</text>";
                continue;
            }
            const double x1 = x_of(position(from->pulse)), x2 = x_of(position(to->pulse));
            const std::string where = side_b != nullptr ? tape_time(position(from->pulse)) + "–" +
                                                              tape_time(position(to->pulse))
                                                        : "pulses " + std::to_string(from->pulse) + "–" +
                                                              std::to_string(to->pulse);
            // A lost file that a spare holds sound is outlined as the mended
            // files are, and its tooltip names the dump.
            const std::string copies = sound_copies_text(*failure);
            // At least 2 units wide, so that a load that broke off almost at once can still be
            // seen and hovered over.
            s << "<rect class=\"span missing" << (copies.empty() ? "" : " mendable") << "\" x=\"" << num(x1)
              << "\" y=\"" << num(y) << "\" width=\"" << num(std::max(x2 - x1, 2.0)) << "\" height=\""
              << num(lane) << "\"><title>file " << j << " did not load; its load ran in " << html_escape(where)
              << (copies.empty() ? std::string() : "; a sound copy on " + html_escape(copies))
              << "</title></rect>";
            // This can hold only when the bar ends at the last write: without a last write the bar
            // already ends at the stop, and if the stop is unknown too, it is negative and lies
            // before the end.
            if (failure->stop.pulse > to->pulse) {
                // After its last write the loader searched on until it was given up.
                const double x3 = x_of(position(failure->stop.pulse));
                s << "<line class=\"searched\" x1=\"" << num(x2) << "\" y1=\"" << num(y + lane / 2) << "\" x2=\""
                  << num(x3) << "\" y2=\"" << num(y + lane / 2) << "\"><title>searched on to "
                  << html_escape(side_b != nullptr ? tape_time(position(failure->stop.pulse))
                                                   : "pulse " + std::to_string(failure->stop.pulse))
                  << "</title></line>";
            }
            for (const suspect_stretch& r : failure->suspects) {
                // last_pulse is inclusive, so the mark runs to the start of the pulse after it.
                // The marks reach 2 units above and below the bar so that they stand out from the
                // hatching.
                const double r1 = x_of(position(r.first_pulse)), r2 = x_of(position(r.last_pulse + 1));
                s << "<rect class=\"suspect\" x=\"" << num(r1) << "\" y=\"" << num(y - 2) << "\" width=\""
                  << num(std::max(r2 - r1, 2.0)) << "\" height=\"" << num(lane + 4) << "\"><title>pulses "
                  << r.first_pulse << "–" << r.last_pulse << " fit no pulse class</title></rect>";
            }
            // x2 is the place of the last write only under this condition; otherwise it is the
            // stop or a bound, and a line there would claim a write that is not known.
            if (failure->last_write.pulse >= 0) {
                s << "<line class=\"stop\" x1=\"" << num(x2) << "\" y1=\"" << num(y - 3) << "\" x2=\"" << num(x2)
                  << "\" y2=\"" << num(y + lane + 3) << "\"><title>the last write (pulse "
                  << failure->last_write.pulse << ")</title></line>";
            }
            s << "<text class=\"span-label missing\" x=\"" << num(right + 10) << "\" y=\"" << num(y + lane - 5)
              << "\">missing: " << html_escape(where) << "</text>";
            continue;
        }
        const double x = x_of(start[u]);
        // A file with an unknown end gets a fixed stub of 6 units with a dashed outline, so its
        // width says nothing about its length. A known span is at least 1 unit wide.
        const double width = end_known[u] ? std::max(x_of(end[u]) - x, 1.0) : 6.0;
        std::string span;
        if (side_b != nullptr && !end_known[u]) {
            span = minutes_seconds(start[u]) + "–?";
        } else if (side_b != nullptr) {
            span = minutes_seconds(start[u]) + "–" + minutes_seconds(end[u]) + " (" +
                   num(end[u] - start[u]) + " s)";
        } else {
            // Here start and end hold pulse numbers, not seconds, and are turned back into
            // integers to print without decimals.
            span = "pulse " + std::to_string(static_cast<long long>(start[u])) + "–" +
                   (end_known[u] ? std::to_string(static_cast<long long>(end[u])) : "?");
        }
        s << "<text class=\"lane\" x=\"" << num(left - 6) << "\" y=\"" << num(y + lane - 5)
          << "\" text-anchor=\"end\">file " << j << "</text>";
        s << "<rect class=\"span\" x=\"" << num(x) << "\" y=\"" << num(y) << "\" width=\"" << num(width)
          << "\" height=\"" << num(lane) << "\" fill=\"" << file_colours[j] << "\""
          << (end_known[u] ? "" : " stroke-dasharray=\"3 2\" stroke=\"#000\"") << "><title>file " << j
          << ": " << html_escape(span) << "</title></rect>";
        // files is const, and operator[] on a const JSON object needs the key to be present, so
        // contains has to be asked first.
        const bool mended = files[j].contains("mended_from") && files[j]["mended_from"].is_object();
        if (mended) {
            // Drawn over the coloured bar of the same size; the style sheet gives it no fill, so
            // the file's own colour shows through the green outline.
            s << "<rect class=\"span mended\" x=\"" << num(x) << "\" y=\"" << num(y) << "\" width=\"" << num(width)
              << "\" height=\"" << num(lane) << "\"><title>file " << j << " mended from "
              << html_escape(files[j]["mended_from"]["path"].get<std::string>()) << "</title></rect>";
            span += " · mended";
        }
        s << "<text class=\"span-label" << (mended ? " mended" : "") << "\" x=\"" << num(right + 10) << "\" y=\""
          << num(y + lane - 5) << "\">" << html_escape(span) << "</text>";
    }
    s << "</svg>";
    return s.str();
}

// ---- Pulse-length histograms ------------------------------------------

std::string histogram_svg(const json& analysis, const std::string& label) {
    constexpr double left = 72, right = 970, top = 16, plot_height = 170;
    const double bottom = top + plot_height;
    // One entry per bin of 8 cycles; the axis scales itself to however many there are.
    const json& counts = analysis["histogram"]["counts"];
    const int bins = static_cast<int>(counts.size());
    // Starting at 1 keeps log_most above zero, so an empty histogram does not divide by zero.
    int64_t most = 1;
    for (const json& c : counts) most = std::max(most, c.get<int64_t>());
    const double bin_width = (right - left) / bins;
    // Counts on a logarithmic scale: a clean tape's peaks and the few stray
    // pulses of a worn one show in one picture.
    const double log_most = std::log10(1.0 + static_cast<double>(most));
    // Adding 1 puts a count of 0 on the baseline and still gives a count of 1 a visible height.
    // With a maximum of 999, log_most is 3 and a count of 9 reaches log10(10) / 3, a third of the
    // plot height; 999 reaches the top.
    const auto y_of = [&](double count) { return bottom - plot_height * std::log10(1.0 + count) / log_most; };

    std::ostringstream s;
    s << "<svg class=\"plot histogram\" viewBox=\"0 0 1000 " << num(bottom + 34)
      << "\" role=\"img\" aria-label=\"" << html_escape(label) << "\">";
    // Grid lines at 1, 10, 100 and so on up to the largest count; they go through y_of like the
    // bars, so both follow the same scale.
    for (double decade = 1; decade <= static_cast<double>(most); decade *= 10) {
        const double y = y_of(decade);
        s << "<line class=\"grid\" x1=\"" << num(left) << "\" y1=\"" << num(y) << "\" x2=\"" << num(right)
          << "\" y2=\"" << num(y) << "\"/><text class=\"tick\" x=\"" << num(left - 4) << "\" y=\""
          << num(y + 3) << "\" text-anchor=\"end\">" << static_cast<long long>(decade) << "</text>";
    }
    // A label every 128 cycles, which is every sixteenth bin. The position is computed in cycles
    // and divided by 8 because bin_width is the width of 8 cycles.
    for (int cycles = 0; cycles <= bins * 8; cycles += 128) {
        const double x = left + bin_width * cycles / 8;
        s << "<line class=\"axis\" x1=\"" << num(x) << "\" y1=\"" << num(bottom) << "\" x2=\"" << num(x)
          << "\" y2=\"" << num(bottom + 4) << "\"/><text class=\"tick\" x=\"" << num(x) << "\" y=\""
          << num(bottom + 16) << "\" text-anchor=\"middle\">" << cycles << "</text>";
    }
    s << "<text class=\"tick\" x=\"" << num((left + right) / 2) << "\" y=\"" << num(bottom + 30)
      << "\" text-anchor=\"middle\">pulse length in CPU cycles (8-cycle bins)</text>";
    for (int bin = 0; bin < bins; ++bin) {
        const int64_t count = counts[static_cast<size_t>(bin)].get<int64_t>();
        // An empty bin would have height zero; skipping it saves a rectangle and its tooltip.
        if (count == 0) continue;
        const double y = y_of(static_cast<double>(count));
        // The bar is 0.6 units narrower than its bin to leave a gap between neighbours, but never
        // thinner than 0.6.
        s << "<rect class=\"bar\" x=\"" << num(left + bin * bin_width) << "\" y=\"" << num(y)
          << "\" width=\"" << num(std::max(bin_width - 0.6, 0.6)) << "\" height=\"" << num(bottom - y)
          << "\"><title>" << bin * 8 << "-" << bin * 8 + 7 << " cycles: " << count
          << " pulses</title></rect>";
    }
    s << "<line class=\"axis\" x1=\"" << num(left) << "\" y1=\"" << num(bottom) << "\" x2=\"" << num(right)
      << "\" y2=\"" << num(bottom) << "\"/>";
    const json& classes = analysis["rom_classes"];
    // The thresholds are read only when the analysis found the pulse classes; otherwise the bars
    // stand alone.
    if (classes["found"].get<bool>()) {
        // The second label one line lower: the two lines can lie close together.
        double label_y = top + 2;
        for (const char* key : {"medium_from", "long_from"}) {
            const double cycles = classes[key].get<double>();
            // The same conversion as for the axis labels, so a threshold lines up with them even
            // when it falls inside a bin.
            const double x = left + bin_width * cycles / 8;
            s << "<line class=\"threshold\" x1=\"" << num(x) << "\" y1=\"" << num(top - 6) << "\" x2=\""
              << num(x) << "\" y2=\"" << num(bottom) << "\"/><text class=\"threshold-label\" x=\""
              << num(x + 3) << "\" y=\"" << num(label_y) << "\">"
              << (std::string(key) == "medium_from" ? "medium from " : "long from ")
              << static_cast<long long>(cycles) << "</text>";
            label_y += 18;
        }
    }
    s << "</svg>";
    return s.str();
}

// ---- Tables and sections ----------------------------------------------

std::string files_table(const json& files, const tap_image* side_b, const std::vector<failed_load>& failures) {
    std::ostringstream s;
    s << "<div class=\"scroll\"><table class=\"files\"><thead><tr><th>File</th><th>Side-B start</th>"
         "<th>Length</th><th>Addresses recorded</th><th>Ranges</th><th>End registers</th></tr></thead><tbody>";
    for (const json& f : files) {
        if (f["missing"].get<bool>()) {
            const int number = f["number"].get<int>();
            // The number is compared, not the position in the list, because failures holds entries
            // only for files that failed.
            const auto failure = std::find_if(failures.begin(), failures.end(),
                                              [&](const failed_load& l) { return l.file == number; });
            const std::string copies = failure != failures.end() ? sound_copies_text(*failure) : std::string();
            // The message cell spans the five columns after the file number, so it has to change
            // along with the table's head.
            s << "<tr class=\"missing" << (copies.empty() ? "" : " mendable") << "\"><td><span class=\"swatch\" "
              << "style=\"background:" << file_colours[number] << "\"></span>" << number
              << "</td><td class=\"bad\" colspan=\"5\">missing: its load failed and nothing of it was kept"
              << (copies.empty() ? std::string() : " · a sound copy on " + html_escape(copies)) << "</td></tr>";
            continue;
        }
        const int64_t first = f["side_b_pulse"].get<int64_t>();
        std::string start = "pulse " + std::to_string(first);
        // With the image the time comes first and the pulse number moves into brackets; without it
        // the pulse number stands alone.
        if (side_b != nullptr) {
            start = minutes_seconds(seconds_to(side_b->pulses, first, tap_clock_hz(*side_b))) + " (" + start + ")";
        }
        // The question mark stays when the length is unknown, as for the last file without the
        // side's pulse count.
        std::string length = "?";
        if (!f["length_pulses"].is_null()) length = str(f["length_pulses"]) + " pulses";
        if (!f["length_seconds"].is_null()) length += " · " + num(f["length_seconds"].get<double>()) + " s";
        std::string ranges;
        size_t shown = 0;
        for (const json& r : f["ranges"]) {
            // At most eight ranges are listed. Of twelve, the first eight are followed by "(12 in
            // all)"; exactly eight end the loop before this test can add the note.
            if (shown == 8) {
                ranges += " … (" + std::to_string(f["ranges"].size()) + " in all)";
                break;
            }
            if (shown++ > 0) ranges += " ";
            ranges += r.get<std::string>();
        }
        const bool mended = f.contains("mended_from") && f["mended_from"].is_object();
        if (mended) {
            const json& m = f["mended_from"];
            // A repair is recorded in one of two shapes: an array of pieces, of which only the
            // number is told, or a single stretch given by its first and last pulse and the path
            // it came from.
            if (m["pieces"].is_array()) {
                start += " · mended: " + std::to_string(m["pieces"].size()) + " damaged stretch" +
                         (m["pieces"].size() == 1 ? "" : "es") + " taken from spares";
            } else {
                start += " · mended: pulses " + str(m["first_pulse"]) + "–" + str(m["last_pulse"]) + " of " +
                         m["path"].get<std::string>();
            }
        }
        // start, length and ranges were assembled as plain text and are escaped only here, once;
        // escaping them earlier as well would show the entities on the page. The numbers written
        // directly are JSON numbers.
        s << "<tr" << (mended ? " class=\"mended\"" : "") << "><td><span class=\"swatch\" style=\"background:"
          << file_colours[f["number"].get<int>()] << "\"></span>" << f["number"] << "</td><td>" << html_escape(start)
          << "</td><td>"
          << html_escape(length) << "</td><td class=\"n\">" << f["addresses_recorded"] << "</td><td class=\"mono wrap\">"
          << html_escape(ranges) << "</td><td class=\"mono\">" << html_escape(registers_line(f["registers_after"]))
          << "</td></tr>";
    }
    s << "</tbody></table></div>";
    return s.str();
}

// Builds the line of facts above a histogram, followed by one paragraph for each warning of the
// analysis.
std::string tap_facts(const json& a) {
    const json& h = a["header"];
    std::ostringstream s;
    s << "<p class=\"facts\">" << html_escape(a["source"].get<std::string>());
    // The recording key tells the two kinds of source apart: a sampled recording is described by
    // its format, rate, channel and edge polarity, a TAP image by its version, machine and video
    // standard.
    if (a.contains("recording")) {
        const json& r = a["recording"];
        s << ": recording, " << html_escape(r["format"].get<std::string>()) << ", " << r["sample_rate"]
          << " Hz, channel " << r["channel"] << ", " << html_escape(r["polarity"].get<std::string>()) << " edges";
    } else {
        s << ": TAP version " << h["version"] << ", " << html_escape(h["machine_name"].get<std::string>())
          << ", " << html_escape(h["video_name"].get<std::string>());
    }
    s << "; " << a["pulses"] << " pulses, "
      << html_escape(a["length"].get<std::string>()) << " of tape";
    const json& r = a["rom_classes"];
    if (r["found"].get<bool>()) {
        s << "; standard-format peaks";
        // Peaks and thresholds exist to be quoted only if the standard format was recognised, so
        // both stay inside this branch.
        for (const json& p : r["peaks"]) s << " " << p["cycles"];
        s << " cycles, thresholds " << r["medium_from"] << " and " << r["long_from"];
    }
    s << "; " << a["histogram"]["longer"] << " pulses longer than 1023 cycles not drawn.</p>";
    for (const json& w : a["warnings"]) {
        s << "<p class=\"warning\">Warning: " << html_escape(w.get<std::string>()) << "</p>";
    }
    return s.str();
}

// Returns a whole table cell. Null means the question does not apply or has no answer and shows as
// a dash, not as a failure. The two words are inserted without escaping, so pass literals.
std::string yes_no(const json& value, const char* yes, const char* no) {
    if (value.is_null()) return "<td>—</td>";
    return value.get<bool>() ? std::string("<td class=\"good\">") + yes + "</td>"
                             : std::string("<td class=\"bad\">") + no + "</td>";
}

// Writes two tables from one analysis: first each copy found on the tape with its checksum, then
// the logical blocks, which refer back to those copies by number.
std::string blocks_section(const json& a) {
    std::ostringstream s;
    // Without a copy there is nothing for either table, so a sentence naming the number of pulses
    // searched takes their place.
    if (a["copies"].empty()) {
        s << "<p>No standard ROM blocks among the " << a["pulses"] << " pulses.</p>";
        return s.str();
    }
    s << "<div class=\"scroll\"><table class=\"copies\"><thead><tr><th>Copy</th><th>Kind</th><th>Pulses</th>"
         "<th>Bytes</th><th>Checksum</th><th>Header</th></tr></thead><tbody>";
    for (const json& c : a["copies"]) {
        // The dash stays for a copy with no decoded header. The file name inside a header comes
        // from the tape, which is why the assembled text is escaped when it is written.
        std::string header = "—";
        if (!c["header"].is_null()) {
            const json& h = c["header"];
            header = "type " + str(h["type"]) + " (" + h["type_name"].get<std::string>() + ") " +
                     h["start"].get<std::string>() + "-" + h["end"].get<std::string>() + " \"" +
                     h["name"].get<std::string>() + "\"";
        }
        s << "<tr><td>" << c["number"] << "</td><td>" << html_escape(c["kind"].get<std::string>()) << "</td><td>"
          << c["start_pulse"] << "–" << c["end_pulse"] << "</td><td class=\"n\">" << c["bytes"] << "</td>"
          << yes_no(c["checksum_holds"], "holds", "fails") << "<td class=\"mono wrap\">" << html_escape(header)
          << "</td></tr>";
    }
    s << "</tbody></table></div>";
    s << "<div class=\"scroll\"><table class=\"blocks\"><thead><tr><th>Block</th><th>Content</th><th>Copies</th>"
         "<th>Copies agree</th><th>Damage</th></tr></thead><tbody>";
    for (const json& b : a["blocks"]) {
        std::string copies;
        for (const char* role : {"first_copy", "repeat"}) {
            // Either copy of a block can be absent. The separator depends on whether text is
            // already there, so a block with only its repeat does not begin with a comma.
            if (b[role].is_null()) continue;
            if (!copies.empty()) copies += ", ";
            copies += str(b[role]["copy"]) + " " + b[role]["state"].get<std::string>();
        }
        std::string damage;
        for (const json& d : b["damage"]) {
            if (!damage.empty()) damage += ' ';
            // Each entry arrives without its full stop; two entries "a" and "b" read "a. b." in
            // the cell.
            damage.append(d.get<std::string>()).append(".");
        }
        std::string content = b["content"].get<std::string>();
        // The size is added only if known; a null would otherwise appear as the word null.
        if (!b["data_bytes"].is_null()) content += ", " + str(b["data_bytes"]) + " bytes";
        s << "<tr><td>" << b["number"] << "</td><td>" << html_escape(content) << "</td><td>"
          << html_escape(copies) << "</td>" << yes_no(b["copies_agree"], "yes", "no") << "<td class=\"wrap\">"
          << html_escape(damage.empty() ? "none" : damage) << "</td></tr>";
    }
    s << "</tbody></table></div>";
    return s.str();
}

// Inserted into the page as it is, so it must not contain a closing style tag. Mended outlines
// have no fill so the bar beneath shows, pre-wrap keeps runs of spaces in block names and ranges,
// and the print rules ask for exact colours because the swatches and good or bad cells depend on
// them. Widths under 760 pixels enlarge the SVG text, which shrinks with the plot.
constexpr const char* page_style = R"css(
:root { --ink: #1b1b1b; --muted: #5d5d5d; --line: #d8d8d8; --card: #ffffff; --page: #f3f3f1; }
* { box-sizing: border-box; }
body { margin: 0; background: var(--page); color: var(--ink);
  font: 15px/1.45 system-ui, -apple-system, "Segoe UI", Roboto, "Liberation Sans", sans-serif; }
header, main, footer { max-width: 1120px; margin: 0 auto; padding: 0 16px; }
header { padding-top: 20px; }
h1 { font-size: 1.5em; margin: 0 0 4px; }
h2 { font-size: 1.15em; margin: 0 0 10px; }
h3 { font-size: 1em; margin: 14px 0 6px; }
.sub { color: var(--muted); margin: 0 0 12px; overflow-wrap: anywhere; }
section { background: var(--card); border: 1px solid var(--line); border-radius: 8px;
  padding: 14px 16px; margin: 14px 0; }
.top { display: grid; grid-template-columns: minmax(0, 3fr) minmax(0, 2fr); gap: 14px; }
.top section { margin: 0; }
figure { margin: 0; }
.screen img { display: block; width: 100%; max-width: 768px; height: auto; image-rendering: pixelated;
  border: 1px solid var(--line); }
figcaption, .note { color: var(--muted); font-size: 0.9em; margin-top: 6px; }
dl { display: grid; grid-template-columns: max-content 1fr; gap: 2px 12px; margin: 0; }
dt { color: var(--muted); }
dd { margin: 0; overflow-wrap: anywhere; }
.scroll { overflow-x: auto; }
svg.plot { display: block; width: 100%; height: auto; min-width: 620px; font-size: 11px; }
svg .grid { stroke: #cfcfcf; stroke-width: 0.6; }
svg .axis { stroke: #444; stroke-width: 1; }
svg .tick, svg .area { fill: #555; }
svg .lane { fill: #222; font-size: 12px; }
svg .span-label { fill: #222; font-size: 12px; }
svg rect.span.mended { fill: none; stroke: #1a7f37; stroke-width: 2.5; stroke-dasharray: 5 3; }
svg rect.span.missing.mendable { stroke: #1a7f37; stroke-width: 2.5; stroke-dasharray: 5 3; }
svg .span-label.mended { fill: #1a7f37; }
table.files tr.mended td { background: #eef8f0; }
svg .bar { fill: #3a6ea5; }
svg .threshold { stroke: #c0392b; stroke-width: 1.5; stroke-dasharray: 5 3; }
svg .threshold-label { fill: #c0392b; font-size: 11px; }
.legend { display: flex; flex-wrap: wrap; gap: 4px 14px; padding: 0; margin: 8px 0 0; list-style: none;
  font-size: 0.9em; }
.swatch { display: inline-block; width: 0.9em; height: 0.9em; border: 1px solid rgba(0,0,0,0.35);
  vertical-align: -0.1em; margin-right: 5px; }
table { border-collapse: collapse; width: 100%; font-size: 0.92em; }
th, td { text-align: left; padding: 4px 8px; border-bottom: 1px solid var(--line); vertical-align: top;
  white-space: nowrap; }
td.wrap { white-space: normal; }
td.mono.wrap { white-space: pre-wrap; }
th { background: #f6f6f6; white-space: nowrap; }
td.n { text-align: right; font-variant-numeric: tabular-nums; }
.mono { font-family: ui-monospace, "DejaVu Sans Mono", "Liberation Mono", monospace; font-size: 0.92em; }
table.files td:nth-child(5) { min-width: 14em; }
.good { color: #17692f; } .bad { color: #b3261e; font-weight: 600; }
.warning { color: #8a4b00; margin: 4px 0; }
.facts { margin: 4px 0 8px; overflow-wrap: anywhere; }
@media (max-width: 760px) {
  body { font-size: 14px; }
  header, main { padding: 0 8px; }
  .top { grid-template-columns: 1fr; }
  section { padding: 10px; border-radius: 6px; }
  svg.plot { min-width: 600px; font-size: 15px; }
  svg .lane, svg .span-label { font-size: 16px; }
  svg .threshold-label { font-size: 15px; }
}
@media print {
  @page { margin: 12mm; }
  body { background: #fff; font-size: 10pt; }
  header, main { max-width: none; padding: 0; }
  section { border: none; border-top: 1px solid #999; border-radius: 0; padding: 8px 0; break-inside: avoid; }
  .top { grid-template-columns: 3fr 2fr; }
  .scroll { overflow: visible; }
  table { font-size: 8.5pt; }
  th, td { white-space: normal; padding: 2px 4px; }
  svg.plot { min-width: 0; }
  .screen img { max-width: 12cm; }
  th { background: none; }
  * { -webkit-print-color-adjust: exact; print-color-adjust: exact; }
}
)css";

}  // namespace

// Makes text fit for element content and for attributes in either kind of quotes. It works byte by
// byte, which leaves UTF-8 intact, since bytes of multi-byte characters never equal these five
// ASCII characters. Calling it on escaped text would escape the ampersands again.
std::string html_escape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

// Standard base64 with padding, needed to put the PNG into a data URI. Three bytes form a 24-bit
// number that is cut into four groups of 6 bits, and missing bytes at the end count as zero. The
// single byte 0x4D gives 0x4D0000, whose groups start 19, 16, so the result is "TQ==".
std::string base64_of(const std::vector<uint8_t>& bytes) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // The exact output length: four characters for each group of three bytes, a started group
    // included.
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const uint32_t b0 = bytes[i];
        const uint32_t b1 = i + 1 < bytes.size() ? bytes[i + 1] : 0;
        const uint32_t b2 = i + 2 < bytes.size() ? bytes[i + 2] : 0;
        const uint32_t triple = b0 << 16 | b1 << 8 | b2;
        out += alphabet[triple >> 18 & 63];
        out += alphabet[triple >> 12 & 63];
        // A missing second or third byte is marked by "=", so a decoder can tell padding from real
        // zero bytes.
        out += i + 1 < bytes.size() ? alphabet[triple >> 6 & 63] : '=';
        out += i + 2 < bytes.size() ? alphabet[triple & 63] : '=';
    }
    return out;
}

// Hands out the same style sheet that report_html embeds; the pointer refers to a constant and
// must not be freed.
const char* report_style() { return page_style; }

std::string report_footer() {
    return std::string("<footer class=\"note\">Made by quorlings-inspect ") + quorlings_version +
           "</footer>";
}

// Assembles the page from top to bottom: failures first, then the loading screen beside the key
// facts, the address map, the timeline, the file table and, given both tape images, the tape
// analysis. The image pointers may be null for a report without tapes, and failures is empty for
// an extraction that lost nothing.
std::string report_html(const tape_capture& tape, const machine_state& loader, const std::string& source,
                        const tap_image* side_a, const tap_image* side_b,
                        const std::vector<failed_load>& failures) {
    // Without side B an empty pulse list stands in for its pulses.
    json summary = summarise(tape, loader, side_b != nullptr ? side_b->pulses : std::vector<uint32_t>{});
    // Has to run before references into summary are taken: an ordered_json object keeps its
    // members in a vector, so adding one can move the others.
    add_mended(summary, source);
    const rendered_screen screen = render_screen(loader, nullptr);
    const std::string png = base64_of(encode_png(screen));
    const json& l = summary["loader"];
    // Computed once, because the facts section names the program's range and the map draws it.
    const base_use use = base_use_of(tape.base);

    std::ostringstream s;
    s << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
         "<title>Quorlings extraction report: "
      << html_escape(source) << "</title><style>" << page_style << (failures.empty() ? "" : failure_style)
      << "</style></head><body>\n";
    s << "<header><h1>Quorlings extraction report</h1><p class=\"sub\">" << html_escape(source)
      << " · fingerprint " << html_escape(summary["fingerprint"].get<std::string>()) << "</p></header>\n<main>\n";
    // The position in the list is handed along with each failure, which gives the sections
    // distinct numbers.
    for (size_t i = 0; i < failures.size(); ++i) {
        s << failure_section_html(failures[i], side_b, static_cast<int>(i)) << "\n";
    }

    // The image keeps its native size in the attributes, while the style sheet scales it up to 768
    // pixels with hard pixel edges.
    s << "<div class=\"top\"><section class=\"screen\" id=\"screen\"><h2>Loading screen</h2><figure>"
         "<img id=\"loading-screen\" width=\""
      << view_width << "\" height=\"" << view_height << "\" alt=\"The loading screen as the video chip shows it\" "
      << "src=\"data:image/png;base64," << png << "\"><figcaption>" << html_escape(str(l["video_mode"]))
      << ", screen " << html_escape(str(l["screen"])) << ", border " << l["border"] << ", background "
      << l["background"][0] << "."
      << (screen.read_character_rom
              ? " Characters from the character ROM are drawn with this project's own font."
              : "")
      << "</figcaption></figure></section>\n";

    const json& base = summary["base"];
    s << "<section id=\"facts\"><h2>The extraction</h2><dl>"
      << "<dt>Base state</dt><dd>pc " << html_escape(str(base["pc"])) << ", "
      << html_escape(registers_line(base["registers"])) << "</dd>"
      << "<dt>Banking</dt><dd>$A000 " << html_escape(str(base["banking"]["a000"])) << ", $D000 "
      << html_escape(str(base["banking"]["d000"])) << ", $E000 " << html_escape(str(base["banking"]["e000"]))
      << "</dd><dt>Base program</dt><dd>"
      << (use.program_found ? html_escape(range_text(use.program)) : std::string("—")) << "</dd>"
      << "<dt>Loader snapshot</dt><dd>pc " << html_escape(str(l["pc"])) << ", frame " << l["frame"] << "</dd>";
    if (side_a != nullptr) {
        s << "<dt>Side A</dt><dd>" << html_escape(side_a->path) << "</dd><dt>Side B</dt><dd>"
          << html_escape(side_b->path) << "</dd>";
    }
    // On this non-const object an absent key is created as null, so the test is simply false for
    // an extraction with no such repair. Creating it can move the other members, so the references
    // l and base must not be used beyond this point.
    if (summary["mended_side_a"].is_object()) {
        const json& m = summary["mended_side_a"];
        s << "<dt>Boot file</dt><dd class=\"mended\">mended: pulses " << str(m["first_pulse"]) << "–"
          << str(m["last_pulse"]) << " of " << html_escape(str(m["path"])) << " (no sound copy of its "
          << html_escape(str(m["boot_block_lost"])) << " on " << html_escape(str(m["side_a"]))
          << "), then that side from its pulse " << str(m["main_first_pulse"]) << " on</dd>";
    }
    s << "</dl><p class=\"note\">Every load began from the base state: a file's contents are its record "
         "laid over the base RAM.</p></section></div>\n";

    s << "<section id=\"map\"><h2>Address space</h2><div class=\"scroll\">" << address_map_svg(tape, use)
      << "</div><ul class=\"legend\"><li><span class=\"swatch\" style=\"background:#222222\"></span>base program "
         "(the used pages around the base state's program counter)</li><li><span class=\"swatch\" "
         "style=\"background:#b8b8b8\"></span>other RAM in use at the base state</li>";
    for (const area& a : marked_areas) {
        s << "<li><span class=\"swatch\" style=\"background:" << a.fill << "\"></span>" << html_escape(a.name)
          << " " << range_text({a.first, a.last}) << "</li>";
    }
    // Listed for each file, whether it loaded or not, in the colours that the map, timeline and
    // table take from the same array.
    for (int j = 0; j < side_b_file_count; ++j) {
        s << "<li><span class=\"swatch\" style=\"background:" << file_colours[j] << "\"></span>file " << j
          << "</li>";
    }
    s << "</ul><p class=\"note\">Each file's lane shows the addresses its load recorded; beneath $D000-$DFFF "
         "a store that left a byte at its base value is not recorded.</p></section>\n";

    s << "<section id=\"timeline\"><h2>Side B</h2><div class=\"scroll\">"
      << timeline_svg(summary["files"], side_b, failures) << "</div><p class=\"note\">"
      << (side_b != nullptr ? "Each file from the pulse at which its load began to the next file's start, in "
                              "minutes and seconds of tape."
                            : "Positions in side-B pulses; give the TAP images with --tap for minutes and "
                              "seconds of tape and the last file's end.")
      << "</p></section>\n";

    s << "<section id=\"files\"><h2>The eleven files</h2>" << files_table(summary["files"], side_b, failures) << "</section>\n";

    // The analyses are made only here, when both images are present; the rest of the page does not
    // depend on them.
    if (side_a != nullptr && side_b != nullptr) {
        const json a = analyse_tap(*side_a);
        const json b = analyse_tap(*side_b);
        s << "<section id=\"tapes\"><h2>The tapes</h2><p class=\"note\">Pulse-length histograms of the whole "
             "side, counts on a logarithmic scale. Clean recordings show narrow peaks; a worn or badly "
             "recorded tape smears them. The dashed lines are the thresholds between short, medium and long "
             "that the standard-block reader learns from the first "
          << a["rom_classes"]["scanned_pulses"] << " pulses.</p>";
        s << "<h3>Side A</h3>" << tap_facts(a) << "<div class=\"scroll\">"
          << histogram_svg(a, "Side A pulse-length histogram") << "</div>";
        s << "<h3>Side B</h3>" << tap_facts(b) << "<div class=\"scroll\">"
          << histogram_svg(b, "Side B pulse-length histogram") << "</div>";
        // Only side A's blocks are listed; side B is shown by its facts and its histogram.
        s << "<h3>Side A's standard blocks</h3>" << blocks_section(a) << "</section>\n";
    }
    s << "</main>" << report_footer() << "</body></html>\n";
    return s.str();
}

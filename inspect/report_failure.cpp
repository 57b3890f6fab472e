#include "inspect/report_failure.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "inspect/records.h"
#include "inspect/report.h"

namespace {

using json = nlohmann::json;

constexpr int histogram_bins = 128;       // 8-cycle bins up to 1023 cycles
constexpr uint32_t pause_cycles = 9852;   // 10 ms of tape at the PAL clock
// Out-of-class pulses closer together than this belong to one run: noise
// lets a pulse of the right length through now and then.
constexpr int64_t run_gap = 8;
constexpr size_t shown_runs = 12;
// The pulses around a stop that the plots show: before it, and after it
// up to the last suspect that follows (within a bound).
constexpr int64_t window_before = 600;
constexpr int64_t window_after = 1500;
constexpr int64_t window_most = 20000;

std::string num(double value) { return plot_number(value); }

// "240,006": a pulse index or a count with thousands marked.
std::string grouped(int64_t value) {
    if (value < 0) return std::to_string(value);
    const std::string digits = std::to_string(value);
    std::string text;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
        text += digits[i];
    }
    return text;
}

std::string pulse_at(int64_t pulse, const std::optional<double>& seconds) {
    std::string text = "pulse " + grouped(pulse);
    if (seconds) text += " (" + tape_time(*seconds) + ")";
    return text;
}

// "40 pulses of 2,040 cycles" or "12 pulses of 31-2,900 cycles".
std::string run_text(const suspect_run& r) {
    std::string text = "pulses " + grouped(r.first_pulse) + "–" + grouped(r.last_pulse);
    if (r.seconds) text += " (" + tape_time(*r.seconds) + ")";
    text += ": " + grouped(r.count) + (r.count == 1 ? " pulse of " : " pulses of ") + grouped(r.shortest);
    if (r.longest != r.shortest) text += "–" + grouped(r.longest);
    return text + " cycles";
}

std::string classes_text(const std::vector<uint32_t>& classes) {
    std::string text;
    for (size_t i = 0; i < classes.size(); ++i) {
        if (i > 0) text += i + 1 == classes.size() ? " and " : ", ";
        text += grouped(classes[i]);
    }
    return text + " cycles";
}

// The failure's runs after its stop first: a loader that meets a spoiled
// stretch stops storing right there.
std::vector<suspect_run> runs_in_order(const load_failure& f) {
    std::vector<suspect_run> after, before;
    for (const suspect_run& r : f.suspects) {
        (f.stop_pulse < 0 || r.last_pulse >= f.stop_pulse ? after : before).push_back(r);
    }
    after.insert(after.end(), before.begin(), before.end());
    return after;
}

// The first pulse and one past the last that the plots around the stop show.
std::pair<int64_t, int64_t> window_of(const load_failure& f, int64_t pulse_count) {
    const int64_t stop = f.stop_pulse >= 0 ? f.stop_pulse : std::max<int64_t>(f.stretch_start, 0);
    int64_t last = stop + window_after;
    for (const suspect_run& r : f.suspects) {
        if (r.first_pulse >= stop && r.last_pulse + 200 > last) last = r.last_pulse + 200;
    }
    const int64_t first = std::max<int64_t>(stop - window_before, 0);
    last = std::min({last, first + window_most, pulse_count});
    return {first, std::max(last, first)};
}

// ---- The pulses around the stop, one column per few pulses -----------

// Lengths on a logarithmic axis from 64 to 65536 cycles: the classes of a
// turbo side, noise below them, dropouts and pauses above.
double log_position(double cycles, double low, double high) {
    const double l = std::log2(std::clamp(cycles, 64.0, 65536.0));
    return low + (high - low) * (l - 6.0) / 10.0;
}

std::string strip_svg(const load_failure& f, const std::vector<uint32_t>& pulses) {
    const auto [first, last] = window_of(f, static_cast<int64_t>(pulses.size()));
    constexpr double left = 64, right = 980, top = 10, bottom = 170;
    constexpr int columns = 458;
    const int64_t span = std::max<int64_t>(last - first, 1);
    const auto x_of = [&](int64_t pulse) {
        return left + (right - left) * static_cast<double>(pulse - first) / static_cast<double>(span);
    };
    const auto y_of = [&](double cycles) { return log_position(cycles, bottom, top); };
    std::ostringstream s;
    s << "<svg class=\"plot strip\" viewBox=\"0 0 1000 " << num(bottom + 36)
      << "\" role=\"img\" aria-label=\"Pulse lengths around the stop\">";
    for (uint32_t c : f.classes) {
        s << "<rect class=\"class-band\" x=\"" << num(left) << "\" y=\"" << num(y_of(c * 4.0 / 3))
          << "\" width=\"" << num(right - left) << "\" height=\"" << num(y_of(c * 2.0 / 3) - y_of(c * 4.0 / 3))
          << "\"><title>class " << c << " cycles</title></rect><text class=\"class-label\" x=\""
          << num(right - 4) << "\" y=\"" << num(y_of(c) + 4) << "\" text-anchor=\"end\">" << c << "</text>";
    }
    for (double cycles : {64.0, 256.0, 1024.0, 4096.0, 16384.0, 65536.0}) {
        s << "<line class=\"grid\" x1=\"" << num(left) << "\" y1=\"" << num(y_of(cycles)) << "\" x2=\""
          << num(right) << "\" y2=\"" << num(y_of(cycles)) << "\"/><text class=\"tick\" x=\"" << num(left - 4)
          << "\" y=\"" << num(y_of(cycles) + 4) << "\" text-anchor=\"end\">"
          << (cycles >= 65536 ? "≥65536" : grouped(static_cast<int64_t>(cycles))) << "</text>";
    }
    // Each column spans a few pulses and shows their shortest and longest.
    for (int c = 0; c < columns; ++c) {
        const int64_t from = first + span * c / columns;
        const int64_t to = std::max(first + span * (c + 1) / columns, from + 1);
        if (from >= last) break;
        uint32_t shortest = UINT32_MAX, longest = 0;
        bool outside = false;
        for (int64_t i = from; i < to && i < last; ++i) {
            const uint32_t p = pulses[static_cast<size_t>(i)];
            shortest = std::min(shortest, p);
            longest = std::max(longest, p);
            outside = outside || !pulse_fits_classes(p, f.classes);
        }
        const double x = x_of(from);
        const double y1 = y_of(longest) - 1, y2 = y_of(shortest) + 1;
        s << "<rect class=\"" << (outside ? "pulse-out" : "pulse-in") << "\" x=\"" << num(x) << "\" y=\""
          << num(y1) << "\" width=\"" << num(std::max((right - left) / columns, 1.0)) << "\" height=\""
          << num(y2 - y1) << "\"/>";
    }
    if (f.stop_pulse >= first && f.stop_pulse <= last) {
        const double x = x_of(f.stop_pulse);
        s << "<line class=\"stop\" x1=\"" << num(x) << "\" y1=\"" << num(top - 4) << "\" x2=\"" << num(x)
          << "\" y2=\"" << num(bottom) << "\"/><text class=\"stop-label\" x=\"" << num(x + 4) << "\" y=\""
          << num(top + 8) << "\">stop</text>";
    }
    s << "<line class=\"axis\" x1=\"" << num(left) << "\" y1=\"" << num(bottom) << "\" x2=\"" << num(right)
      << "\" y2=\"" << num(bottom) << "\"/>";
    for (int k = 0; k <= 4; ++k) {
        const int64_t pulse = first + span * k / 4;
        s << "<text class=\"tick\" x=\"" << num(x_of(pulse)) << "\" y=\"" << num(bottom + 14)
          << "\" text-anchor=\"" << (k == 0 ? "start" : k == 4 ? "end" : "middle") << "\">" << grouped(pulse)
          << "</text>";
    }
    s << "<text class=\"tick\" x=\"" << num((left + right) / 2) << "\" y=\"" << num(bottom + 30)
      << "\" text-anchor=\"middle\">side-B pulse; length in CPU cycles, logarithmic</text></svg>";
    return s.str();
}

// ---- The histogram of those pulses against the side's classes ---------

std::string window_histogram_svg(const load_failure& f, const std::vector<uint32_t>& pulses) {
    const auto [first, last] = window_of(f, static_cast<int64_t>(pulses.size()));
    std::vector<int64_t> counts(histogram_bins + 1, 0);  // the last bin: 1024 cycles and more
    for (int64_t i = first; i < last; ++i) {
        counts[std::min<size_t>(pulses[static_cast<size_t>(i)] / 8, histogram_bins)]++;
    }
    constexpr double left = 64, right = 980, top = 16, height = 150;
    const double bottom = top + height;
    const double bin_width = (right - left) / (histogram_bins + 1);
    const int64_t most = std::max<int64_t>(1, *std::max_element(counts.begin(), counts.end()));
    const double log_most = std::log10(1.0 + static_cast<double>(most));
    const auto y_of = [&](double count) { return bottom - height * std::log10(1.0 + count) / log_most; };
    const auto x_of = [&](double cycles) { return left + bin_width * cycles / 8; };

    std::ostringstream s;
    s << "<svg class=\"plot histogram failure-histogram\" viewBox=\"0 0 1000 " << num(bottom + 34)
      << "\" role=\"img\" aria-label=\"Pulse lengths around the stop against the side's classes\">";
    for (uint32_t c : f.classes) {
        const double from = x_of(c * 2.0 / 3), to = x_of(std::min(c * 4.0 / 3, 1024.0));
        s << "<rect class=\"class-band\" x=\"" << num(from) << "\" y=\"" << num(top - 12) << "\" width=\""
          << num(to - from) << "\" height=\"" << num(bottom - top + 12) << "\"><title>class " << c
          << " cycles</title></rect><text class=\"class-label\" x=\"" << num((from + to) / 2) << "\" y=\""
          << num(top - 2) << "\" text-anchor=\"middle\">class " << c << "</text>";
    }
    for (double decade = 1; decade <= static_cast<double>(most); decade *= 10) {
        s << "<line class=\"grid\" x1=\"" << num(left) << "\" y1=\"" << num(y_of(decade)) << "\" x2=\""
          << num(right) << "\" y2=\"" << num(y_of(decade)) << "\"/><text class=\"tick\" x=\"" << num(left - 4)
          << "\" y=\"" << num(y_of(decade) + 3) << "\" text-anchor=\"end\">" << static_cast<long long>(decade)
          << "</text>";
    }
    for (int bin = 0; bin <= histogram_bins; ++bin) {
        const int64_t count = counts[static_cast<size_t>(bin)];
        if (count == 0) continue;
        const uint32_t cycles = static_cast<uint32_t>(bin) * 8 + 4;
        const bool outside = bin == histogram_bins || !pulse_fits_classes(cycles, f.classes);
        const double y = y_of(static_cast<double>(count));
        s << "<rect class=\"" << (outside ? "bar-out" : "bar") << "\" x=\"" << num(left + bin * bin_width)
          << "\" y=\"" << num(y) << "\" width=\"" << num(std::max(bin_width - 0.6, 0.6)) << "\" height=\""
          << num(bottom - y) << "\"><title>"
          << (bin == histogram_bins ? std::string("1024 cycles and more")
                                    : std::to_string(bin * 8) + "-" + std::to_string(bin * 8 + 7) + " cycles")
          << ": " << count << " pulses</title></rect>";
    }
    for (int cycles = 0; cycles <= 1024; cycles += 128) {
        s << "<text class=\"tick\" x=\"" << num(x_of(cycles)) << "\" y=\"" << num(bottom + 16)
          << "\" text-anchor=\"middle\">" << (cycles == 1024 ? "1024+" : std::to_string(cycles)) << "</text>";
    }
    s << "<line class=\"axis\" x1=\"" << num(left) << "\" y1=\"" << num(bottom) << "\" x2=\"" << num(right)
      << "\" y2=\"" << num(bottom) << "\"/><text class=\"tick\" x=\"" << num((left + right) / 2) << "\" y=\""
      << num(bottom + 30) << "\" text-anchor=\"middle\">pulse length in CPU cycles (8-cycle bins), pulses "
      << grouped(first) << "–" << grouped(last - 1) << "</text></svg>";
    return s.str();
}

// ---- The whole side with the failed stretch ---------------------------

std::string side_strip_svg(const load_failure& f, const tap_image* side_b) {
    const double clock = side_b != nullptr ? tap_clock_hz(*side_b) : 1.0;
    const auto position = [&](int64_t pulse) {
        return side_b != nullptr ? seconds_to_pulse(side_b->pulses, pulse, clock) : static_cast<double>(pulse);
    };
    double total = side_b != nullptr ? position(static_cast<int64_t>(side_b->pulses.size()))
                                     : static_cast<double>(std::max({f.stretch_end, f.stop_pulse, f.start_pulse})) * 1.05;
    if (total <= 0) total = 1;
    constexpr double left = 20, right = 980, top = 18, lane = 26;
    const auto x_of = [&](double v) { return left + (right - left) * std::clamp(v / total, 0.0, 1.0); };
    std::ostringstream s;
    s << "<svg class=\"plot side-strip\" viewBox=\"0 0 1000 " << num(top + lane + 26)
      << "\" role=\"img\" aria-label=\"Where on side B the load failed\">";
    s << "<rect class=\"side\" x=\"" << num(left) << "\" y=\"" << num(top) << "\" width=\"" << num(right - left)
      << "\" height=\"" << num(lane) << "\"/>";
    const int64_t from = f.start_pulse >= 0 ? f.start_pulse : f.stretch_start;
    const int64_t to = f.stretch_end >= 0 ? f.stretch_end : f.stop_pulse;
    if (from >= 0 && to >= from) {
        s << "<rect class=\"failed-stretch\" x=\"" << num(x_of(position(from))) << "\" y=\"" << num(top)
          << "\" width=\"" << num(std::max(x_of(position(to)) - x_of(position(from)), 2.0)) << "\" height=\""
          << num(lane) << "\"><title>the failed load's stretch</title></rect>";
    }
    for (const suspect_run& r : f.suspects) {
        const double x1 = x_of(position(r.first_pulse)), x2 = x_of(position(r.last_pulse + 1));
        s << "<rect class=\"suspect\" x=\"" << num(x1) << "\" y=\"" << num(top - 4) << "\" width=\""
          << num(std::max(x2 - x1, 1.5)) << "\" height=\"" << num(lane + 8) << "\"><title>"
          << html_escape(run_text(r)) << "</title></rect>";
    }
    if (f.stop_pulse >= 0) {
        const double x = x_of(position(f.stop_pulse));
        s << "<line class=\"stop\" x1=\"" << num(x) << "\" y1=\"" << num(top - 8) << "\" x2=\"" << num(x)
          << "\" y2=\"" << num(top + lane + 4) << "\"/><text class=\"stop-label\" x=\"" << num(x) << "\" y=\""
          << num(top - 10) << "\" text-anchor=\"middle\">stop</text>";
    }
    const double step = side_b == nullptr ? std::pow(10.0, std::floor(std::log10(total / 2)))
                        : total > 300       ? 60
                                            : 30;
    for (double t = 0; t <= total + 1e-9; t += step) {
        s << "<text class=\"tick\" x=\"" << num(x_of(t)) << "\" y=\"" << num(top + lane + 16)
          << "\" text-anchor=\"middle\">"
          << (side_b != nullptr ? minutes_seconds(t) : grouped(static_cast<int64_t>(t))) << "</text>";
    }
    s << "</svg>";
    return s.str();
}

// The stretch to record again: from a little before the load began to a
// little after the last suspect that follows the stop.
std::string advice_html(const load_failure& f) {
    std::optional<double> from = f.start_seconds ? f.start_seconds : f.stretch_start_seconds;
    std::optional<double> to = f.stop_seconds;
    for (const suspect_run& r : f.suspects) {
        if (r.end_seconds && (f.stop_pulse < 0 || r.last_pulse >= f.stop_pulse) && (!to || *r.end_seconds > *to)) {
            to = r.end_seconds;
        }
    }
    std::ostringstream s;
    s << "<div class=\"advice\"><h3>What to do</h3><p>";
    if (from && to) {
        const double a = std::max(0.0, std::floor(*from) - 2), b = std::ceil(*to) + 2;
        s << "Record side B again from <strong>" << minutes_seconds(a) << "</strong> to <strong>"
          << minutes_seconds(b) << "</strong> of tape";
    } else if (f.stretch_start >= 0 || f.start_pulse >= 0) {
        s << "Record side B again over the stretch of file " << f.file << " (give the TAP images with "
          << "<code>--tap</code> for the time on the tape)";
    } else {
        s << "Record side B again";
    }
    s << ", cleaning the heads first and trying another tape deck if the same place fails twice; then run "
         "<code>quorlings-extract</code> on the new recording. A stretch where pulses are missing or far too "
         "long is a dropout (worn or creased tape); short stray pulses are noise. With "
         "<code>--salvage</code> the files that do load are kept meanwhile.</p></div>";
    return s.str();
}

}  // namespace

const char* const failure_style = R"css(
section.failure { border: 2px solid #c8102e; }
section.failure h2 { color: #a00d25; }
.failure .message { font-family: ui-monospace, "DejaVu Sans Mono", "Liberation Mono", monospace;
  background: #fdf0f0; padding: 6px 8px; border-radius: 4px; overflow-wrap: anywhere; margin: 0 0 10px; }
.failure ul.suspects { margin: 4px 0 8px; padding-left: 1.3em; }
.failure ul.suspects li.after { color: #a00d25; font-weight: 600; }
.advice { background: #fff8e1; border-left: 4px solid #e0a800; padding: 4px 12px; margin: 10px 0; }
.advice h3 { margin-top: 6px; }
svg .missing { fill: #a00d25; }
svg rect.span.missing { fill: url(#missing-hatch); stroke: #c8102e; }
svg .suspect { fill: #e3001b; }
svg .stop { stroke: #000; stroke-width: 2; }
svg .stop-label { fill: #000; font-size: 11px; }
svg .side { fill: #dfe6ee; }
svg .failed-stretch { fill: #f7b7b7; }
svg .class-band { fill: #e4f0e0; }
svg .class-label { fill: #2f6b1f; font-size: 11px; }
svg .pulse-in { fill: #3a6ea5; }
svg .pulse-out { fill: #e3001b; }
svg .bar-out { fill: #e3001b; }
table.files tr.missing td { background: #fdf0f0; }
@media (max-width: 760px) {
  svg .stop-label, svg .class-label { font-size: 15px; }
}
)css";

std::string tape_time(double seconds) {
    const long long tenths = std::llround(std::floor(seconds * 10));
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld.%lld", tenths / 600, tenths / 10 % 60, tenths % 10);
    return text;
}

std::vector<uint32_t> pulse_classes_of(const std::vector<uint32_t>& pulses) {
    std::vector<int64_t> counts(histogram_bins, 0);
    std::vector<double> cycles(histogram_bins, 0);
    for (uint32_t p : pulses) {
        if (p / 8 < histogram_bins) {
            ++counts[p / 8];
            cycles[p / 8] += p;
        }
    }
    const int64_t tallest = *std::max_element(counts.begin(), counts.end());
    std::vector<uint32_t> classes;
    if (tallest == 0) return classes;
    // A peak is a bin no lower than any within three bins of it (the first
    // of equal neighbours), and its class the mean length of the pulses in
    // the bins within two of it.
    for (int bin = 0; bin < histogram_bins; ++bin) {
        if (counts[static_cast<size_t>(bin)] * 50 < tallest) continue;
        bool peak = true;
        for (int k = std::max(bin - 3, 0); k <= std::min(bin + 3, histogram_bins - 1) && peak; ++k) {
            const int64_t other = counts[static_cast<size_t>(k)];
            peak = k < bin ? other < counts[static_cast<size_t>(bin)] : other <= counts[static_cast<size_t>(bin)];
        }
        if (!peak) continue;
        double weight = 0, sum = 0;
        for (int k = std::max(bin - 2, 0); k <= std::min(bin + 2, histogram_bins - 1); ++k) {
            weight += static_cast<double>(counts[static_cast<size_t>(k)]);
            sum += cycles[static_cast<size_t>(k)];
        }
        classes.push_back(static_cast<uint32_t>(std::lround(sum / weight)));
    }
    return classes;
}

bool pulse_fits_classes(uint32_t cycles, const std::vector<uint32_t>& classes) {
    for (uint32_t c : classes) {
        if (cycles * 3 >= c * 2 && cycles * 3 <= c * 4) return true;
    }
    return false;
}

std::vector<suspect_run> suspect_runs(const std::vector<uint32_t>& pulses, int64_t first, int64_t last,
                                      const std::vector<uint32_t>& classes) {
    std::vector<suspect_run> runs;
    first = std::max<int64_t>(first, 0);
    last = std::min<int64_t>(last, static_cast<int64_t>(pulses.size()));
    for (int64_t i = first; i < last; ++i) {
        const uint32_t p = pulses[static_cast<size_t>(i)];
        if (pulse_fits_classes(p, classes)) continue;
        if (!runs.empty() && i - runs.back().last_pulse <= run_gap) {
            suspect_run& r = runs.back();
            r.last_pulse = i;
            r.shortest = std::min(r.shortest, p);
            r.longest = std::max(r.longest, p);
            ++r.count;
        } else {
            runs.push_back({i, i, p, p, 1, {}, {}});
        }
    }
    std::erase_if(runs, [](const suspect_run& r) { return r.count == 1 && r.shortest >= pause_cycles; });
    return runs;
}

void add_tape_times(load_failure& f, const tap_image& side_b) {
    const double clock = tap_clock_hz(side_b);
    // One pass over the side: the times at the few pulses asked for.
    std::vector<int64_t> asked;
    if (f.start_pulse >= 0) asked.push_back(f.start_pulse);
    if (f.stretch_start >= 0) asked.push_back(f.stretch_start);
    if (f.stop_pulse >= 0) asked.push_back(f.stop_pulse);
    for (const suspect_run& r : f.suspects) {
        asked.push_back(r.first_pulse);
        asked.push_back(r.last_pulse + 1);
    }
    std::sort(asked.begin(), asked.end());
    std::vector<double> at(asked.size());
    uint64_t cycles = 0;
    int64_t pulse = 0;
    const int64_t count = static_cast<int64_t>(side_b.pulses.size());
    for (size_t k = 0; k < asked.size(); ++k) {
        for (; pulse < std::min(asked[k], count); ++pulse) cycles += side_b.pulses[static_cast<size_t>(pulse)];
        at[k] = static_cast<double>(cycles) / clock;
    }
    const auto time_of = [&](int64_t p) {
        return at[static_cast<size_t>(std::lower_bound(asked.begin(), asked.end(), p) - asked.begin())];
    };
    if (f.start_pulse >= 0 && !f.start_seconds) f.start_seconds = time_of(f.start_pulse);
    if (f.stop_pulse >= 0 && !f.stop_seconds) f.stop_seconds = time_of(f.stop_pulse);
    if (f.stretch_start >= 0 && !f.stretch_start_seconds) f.stretch_start_seconds = time_of(f.stretch_start);
    for (suspect_run& r : f.suspects) {
        if (!r.seconds) r.seconds = time_of(r.first_pulse);
        if (!r.end_seconds) r.end_seconds = time_of(r.last_pulse + 1);
    }
}

std::vector<load_failure> failures_of_partial(const tape_capture& tape, const tap_image* side_b) {
    std::vector<load_failure> failures;
    const std::vector<uint32_t> classes = side_b != nullptr ? pulse_classes_of(side_b->pulses) : std::vector<uint32_t>{};
    const int64_t side_end = side_b != nullptr ? static_cast<int64_t>(side_b->pulses.size()) : -1;
    for (int j = 0; j < side_b_file_count; ++j) {
        if (!file_record_missing(tape.files[j])) continue;
        load_failure f;
        f.file = j;
        f.message = "file " + std::to_string(j) + " is missing from the partial tape file";
        f.cause = "its load failed; a salvage went on with the next file";
        f.classes = classes;
        // Its load began after the previous loaded file's start; the next
        // loaded file was looked for from the failed load's last write.
        f.stretch_start = 0;
        for (int k = j - 1; k >= 0; --k) {
            if (!file_record_missing(tape.files[k])) {
                f.stretch_start = tape.files[k].side_b_pulse;
                break;
            }
        }
        int next = j + 1;
        while (next < side_b_file_count && file_record_missing(tape.files[next])) ++next;
        f.stretch_end = side_end;
        if (next < side_b_file_count) {
            f.stretch_end = tape.files[next].side_b_pulse;
            if (next == j + 1) f.stop_pulse = f.stretch_end;
        }
        if (side_b != nullptr) {
            // The spoiled stretch lies after the stop, before the next file's
            // own pulses, so the search runs to where that file ends.
            int64_t search_end = side_end;
            for (int k = next + 1; k < side_b_file_count; ++k) {
                if (!file_record_missing(tape.files[k])) {
                    search_end = tape.files[k].side_b_pulse;
                    break;
                }
            }
            f.suspects = suspect_runs(side_b->pulses, f.stretch_start, search_end, classes);
            add_tape_times(f, *side_b);
        }
        failures.push_back(std::move(f));
    }
    return failures;
}

bool looks_like_json(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    char c = 0;
    while (in.get(c)) {
        if (!std::isspace(static_cast<unsigned char>(c))) return c == '{';
    }
    return false;
}

load_failure failure_of_errors_document(const json& document) {
    (void)document;
    throw inspect_error("error documents are not read yet");
}

std::string failure_section_html(const load_failure& f, const tap_image* side_b, int index) {
    std::ostringstream s;
    s << "<section class=\"failure\" id=\"failure-" << index << "\"><h2>"
      << (f.file >= 0 ? "File " + std::to_string(f.file) + " of side B did not load" : std::string("Side A did not boot"))
      << "</h2><p class=\"message\">" << html_escape(f.message) << "</p><dl>";
    if (!f.cause.empty()) s << "<dt>Why</dt><dd>" << html_escape(f.cause) << "</dd>";
    if (f.start_pulse >= 0) s << "<dt>Load began</dt><dd>" << pulse_at(f.start_pulse, f.start_seconds) << "</dd>";
    if (f.stop_pulse >= 0) {
        s << "<dt>Stopped storing</dt><dd>" << pulse_at(f.stop_pulse, f.stop_seconds)
          << (f.addresses_written >= 0 ? ", after " + grouped(f.addresses_written) + " addresses" : std::string())
          << (f.last_address ? ", the last " + hex_address(*f.last_address) : std::string()) << "</dd>";
    } else if (f.stretch_start >= 0) {
        s << "<dt>Stretch</dt><dd>after pulse " << grouped(f.stretch_start)
          << (f.stretch_end >= 0 ? ", before pulse " + grouped(f.stretch_end) : std::string()) << "</dd>";
    }
    if (f.loader_pc) s << "<dt>Loader at</dt><dd>" << hex_address(*f.loader_pc) << "</dd>";
    if (!f.classes.empty()) s << "<dt>Pulse classes</dt><dd>" << classes_text(f.classes) << "</dd>";
    s << "</dl>";
    for (const std::string& note : f.notes) s << "<p class=\"note\">" << html_escape(note) << "</p>";

    const std::vector<suspect_run> runs = runs_in_order(f);
    if (!runs.empty()) {
        s << "<h3>Pulses that fit no class</h3><ul class=\"suspects\">";
        for (size_t i = 0; i < runs.size() && i < shown_runs; ++i) {
            const bool after = f.stop_pulse >= 0 && runs[i].last_pulse >= f.stop_pulse;
            s << "<li" << (after ? " class=\"after\"" : "") << ">" << html_escape(run_text(runs[i]))
              << (after && i == 0 ? " — right after the stop: look here first" : "") << "</li>";
        }
        if (runs.size() > shown_runs) s << "<li>… " << runs.size() - shown_runs << " more runs</li>";
        s << "</ul>";
    } else if (side_b != nullptr || !f.classes.empty()) {
        s << "<p>Every pulse of the stretch fits one of the side's classes: the recording looks sound there, "
             "so the cassette may be another one, or the damage lies in the pulses' order.</p>";
    }
    s << advice_html(f);
    s << "<h3>Side B</h3><div class=\"scroll\">" << side_strip_svg(f, side_b) << "</div>";
    if (side_b != nullptr) {
        s << "<h3>The pulses around the stop</h3><div class=\"scroll\">" << strip_svg(f, side_b->pulses)
          << "</div><div class=\"scroll\">" << window_histogram_svg(f, side_b->pulses)
          << "</div><p class=\"note\">Green bands: the side's pulse classes (the peaks of its histogram). "
             "Red: pulses that fit none of them.</p>";
    } else {
        s << "<p class=\"note\">Give the TAP images with <code>--tap SIDE_A SIDE_B</code> for the pulses "
             "around the stop and the time on the tape.</p>";
    }
    s << "</section>";
    return s.str();
}

std::string failure_page_html(const load_failure& f, const std::string& source, const tap_image* side_a,
                              const tap_image* side_b) {
    std::ostringstream s;
    s << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
         "<title>Quorlings extraction failed: "
      << html_escape(source) << "</title><style>" << report_style() << failure_style
      << "</style></head><body>\n<header><h1>Quorlings extraction failed</h1><p class=\"sub\">"
      << html_escape(source);
    if (side_a != nullptr && side_b != nullptr) {
        s << " · side A " << html_escape(side_a->path) << " · side B " << html_escape(side_b->path);
    }
    s << "</p></header>\n<main>\n" << failure_section_html(f, side_b, 0) << "\n</main></body></html>\n";
    return s.str();
}

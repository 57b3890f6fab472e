/*
 * Turns failed tape loads into HTML, with the text, the advice and the SVG plots of a failure in
 * one page section. Failures come as failed_load values from two sources: an error document, which
 * load_errors_document parses and checks, or a partial tape file, where the lost files' stretches
 * are worked out from the files around them. add_spare_findings may then add sound copies to that
 * list; it has to run before the rendering, since the advice and the side strip read them.
 * failure_page_html joins the sections into a page. A negative pulse index marks a place that is
 * not known, so it is tested before a place is drawn.
 */
#include "inspect/report_failure.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "extraction/diagnosis.h"
#include "extraction/pilot_tones.h"
#include "extraction/spares.h"
#include "inspect/commands.h"
#include "inspect/records.h"
#include "inspect/report.h"

namespace {

using json = nlohmann::json;

// Bins are 8 cycles wide, a width written out in bin_fits and histogram_svg. The axis end at 1024
// and the message in failure_of_side_b that names 128 bins both depend on this count.
constexpr int histogram_bins = pulse_histogram_bins;
// The list of suspects stops here; failure_section_html sums up the rest in an "and N more" line.
constexpr size_t shown_runs = 12;

std::string num(double value) { return plot_number(value); }

// "240,006": a pulse index or a count with thousands marked.
std::string grouped(int64_t value) {
    // The minus sign would count as a digit below: "-240" would come out as "-,240".
    if (value < 0) return std::to_string(value);
    const std::string digits = std::to_string(value);
    std::string text;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in where the digits still to come are a multiple of three: in 240006 at i =
        // 3, with 6 - 3 = 3 left, which gives "240,006". The test on i keeps a comma off the
        // front.
        if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
        text += digits[i];
    }
    return text;
}

// The time is left out where none is known. A negative index is printed as it stands, so a caller
// with a place that may be unknown tests the pulse first.
std::string place_text(const tape_place& p) {
    std::string text = "pulse " + grouped(p.pulse);
    if (p.seconds) text += " (" + tape_time(*p.seconds) + ")";
    return text;
}

// "pulses 240,006–240,045 (1:27.4): 40 pulses of 2,040 cycles"
std::string run_text(const suspect_stretch& r) {
    // A wording that came with the error document wins; runs analysed here by take_analysis have
    // none and are put together from their numbers.
    if (!r.text.empty()) return r.text;
    std::string text = "pulses " + grouped(r.first_pulse) + "–" + grouped(r.last_pulse);
    if (r.seconds) text += " (" + tape_time(*r.seconds) + ")";
    text += ": " + grouped(r.count) + (r.count == 1 ? " pulse of " : " pulses of ") + grouped(r.shortest);
    // A run of equal lengths shows one number, a mixed one its range.
    if (r.longest != r.shortest) text += "–" + grouped(r.longest);
    return text + " cycles";
}

// Joins the classes as "a, b and c", each a peak with its inclusive range, such as "200 (180–220)
// and 400 (370–430) cycles". An empty list would leave the bare word "cycles", so the caller tests
// for that.
std::string classes_text(const std::vector<pulse_class>& classes) {
    std::string text;
    for (size_t i = 0; i < classes.size(); ++i) {
        if (i > 0) text += i + 1 == classes.size() ? " and " : ", ";
        text += grouped(classes[i].peak) + " (" + grouped(classes[i].from) + "–" + grouped(classes[i].to) + ")";
    }
    return text + " cycles";
}

// ---- Reading the error document ---------------------------------------

// A field the document must hold, of the type asked for.
const json& need(const json& object, const char* key) {
    // A null counts as absent. The order matters: operator[] on a const json must not be given a
    // key that is not there, so contains comes first. A value of the wrong type passes here and
    // throws json::exception at the caller's get, which load_errors_document reports as a damaged
    // document.
    if (!object.is_object() || !object.contains(key) || object[key].is_null()) {
        throw inspect_error(std::string("the error document lacks ") + key);
    }
    // A reference into the document, not a copy: it holds as long as the object passed in does.
    return object[key];
}

// A tape time the document gives: none unless a number within a day of
// tape, which keeps every later conversion to whole seconds in range.
std::optional<double> seconds_in(const json& object, const char* key) {
    if (!object.contains(key) || !object[key].is_number()) return std::nullopt;
    const double seconds = object[key].get<double>();
    // Written as a negation so that a NaN, for which both comparisons are false, gives no time as
    // well. 86400 is 24 * 60 * 60 seconds.
    if (!(seconds >= 0 && seconds <= 86400)) return std::nullopt;
    return seconds;
}

// Anything but an object, such as the null that stands in for an absent last_write, gives a
// default place. An object has to hold its pulse, while its time may be absent.
tape_place place_of(const json& value) {
    tape_place p;
    if (!value.is_object()) return p;
    p.pulse = need(value, "pulse").get<int64_t>();
    p.seconds = seconds_in(value, "seconds");
    return p;
}

// Throws json::exception when the value is no string, so the callers look at is_string first and
// skip an optional address of another type.
uint32_t address_of(const json& value) {
    const std::string text = value.get<std::string>();
    return parse_address(text);
}

// The extractor's messages count the files from 1, the records from 0.
std::string file_title(int file) {
    // Indexed by the file number from 0, so file 3 reads "Side-B file 3 (the 4th of 11)". There is
    // no range check here: a caller must pass 0 to 10.
    static const char* const ordinals[] = {"1st", "2nd", "3rd", "4th", "5th", "6th",
                                           "7th", "8th", "9th", "10th", "11th"};
    return "Side-B file " + std::to_string(file) + " (the " + ordinals[file] + " of 11) did not load";
}

// Builds a failure from one side-B record of the document. Fields read through need stop the whole
// document with an error when they are absent; those read through value or contains fall back to a
// default and leave out their part of the page.
failed_load failure_of_side_b(const json& b) {
    failed_load f;
    f.file = need(b, "file").get<int>();
    // Has to come before file_title, which uses the number as an index into its table.
    if (f.file < 0 || f.file >= side_b_file_count) throw inspect_error("the error document names no file 0-10");
    f.title = file_title(f.file);
    f.side_pulses = need(b, "pulse_count").get<int64_t>();
    f.load_start = place_of(need(b, "load_start"));
    f.stop = place_of(need(b, "stop"));
    f.last_write = place_of(b.value("last_write", json()));
    const json& cause = need(b, "cause");
    // The sentence is preferred, then the short kind; with neither the text is empty and the page
    // leaves out its "Why" row.
    f.cause = cause.value("text", cause.value("kind", ""));
    // -1 means the document does not tell, which differs from 0, a load that stored nothing: the
    // section prints a row for 0 and none for -1.
    f.addresses_written = b.value("addresses_written", int64_t{-1});
    // An address is kept only with at least one write behind it.
    if (b.contains("last_address") && b["last_address"].is_string() && f.addresses_written > 0) {
        f.last_address = address_of(b["last_address"]);
    }
    if (b.contains("loader_pc") && b["loader_pc"].is_string()) f.loader_pc = address_of(b["loader_pc"]);
    for (const json& c : b.value("classes", json::array())) {
        f.classes.push_back({need(c, "peak").get<uint32_t>(), need(c, "from").get<uint32_t>(),
                             need(c, "to").get<uint32_t>(), c.value("count", int64_t{0})});
    }
    for (const json& s : b.value("suspects", json::array())) {
        suspect_stretch r;
        r.first_pulse = need(s, "first_pulse").get<int64_t>();
        r.last_pulse = need(s, "last_pulse").get<int64_t>();
        r.count = need(s, "count").get<int64_t>();
        r.shortest = need(s, "min_cycles").get<uint32_t>();
        r.longest = need(s, "max_cycles").get<uint32_t>();
        r.seconds = seconds_in(s, "seconds");
        // Both flags come from one field, so at most one is set; another wording sets neither.
        r.after_last_write = s.value("where", "") == "after the last write";
        r.later_on_tape = s.value("where", "") == "later on the tape";
        r.text = s.value("text", "");
        f.suspects.push_back(r);
    }
    // The document may list fewer suspects than were found. The total feeds the "and N more" line
    // and defaults to the number listed.
    f.suspects_total = b.value("suspects_total", static_cast<int64_t>(f.suspects.size()));
    if (b.contains("histogram") && b["histogram"].is_object()) {
        const json& h = b["histogram"];
        failure_histogram histogram;
        histogram.first_pulse = need(h, "first_pulse").get<int64_t>();
        histogram.last_pulse = need(h, "last_pulse").get<int64_t>();
        histogram.counts = need(h, "counts").get<std::vector<int64_t>>();
        histogram.longer = std::max<int64_t>(h.value("longer", int64_t{0}), 0);
        // The plot takes log10(1 + count), which is minus infinity for -1 and undefined below it,
        // so negative counts become 0.
        for (int64_t& c : histogram.counts) c = std::max<int64_t>(c, 0);
        // histogram_svg reads counts by bin number up to histogram_bins, so a list of another
        // length is refused here rather than read past its end.
        if (histogram.counts.size() != histogram_bins) {
            throw inspect_error("the error document's histogram has not 128 bins");
        }
        f.histogram = histogram;
    }
    if (b.contains("rerecord") && b["rerecord"].is_object()) {
        const json& r = b["rerecord"];
        tape_place from, to;
        // An absent pulse becomes -1, which keeps the bracket off the side strip.
        from.pulse = r.value("from_pulse", int64_t{-1});
        to.pulse = r.value("to_pulse", int64_t{-1});
        from.seconds = seconds_in(r, "from_seconds");
        to.seconds = seconds_in(r, "to_seconds");
        f.rerecord_from = from;
        f.rerecord_to = to;
        // Set together with both ends of the stretch: advice_html relies on this and reads the two
        // optionals without a further test once the flag is true.
        f.rerecord_precise = true;
    }
    // The load began within after_write_window pulses of the side's end, so the recording is taken
    // to stop before the file. Both numbers must be known, or a -1 would enter the subtraction.
    // advice_html then asks for a recording through to the end.
    f.side_ended = f.side_pulses >= 0 && f.load_start.pulse >= 0 &&
                   f.side_pulses - f.load_start.pulse <= after_write_window;
    return f;
}

// A failed boot: the message and side A's standard block copies.
failed_load failure_of_side_a(const json& attempt) {
    failed_load f;
    f.title = "Side A did not boot";
    f.message = attempt.value("message", "");
    const std::string phase = attempt.value("phase", "");
    // An absent or unknown phase falls through to the last text.
    f.cause = phase == "read"          ? "an image could not be read"
              : phase == "boot header" ? "side A holds no sound boot file"
                                       : "the boot from side A did not reach the game";
    // value returns a copy, and binding it to a const reference keeps it alive to the end of the
    // function. Without boot_blocks it is null, and the notes on the copies are skipped.
    const json& blocks = attempt.value("boot_blocks", json());
    if (blocks.is_object()) {
        std::string copies;
        for (const json& c : blocks.value("copies", json::array())) {
            if (!copies.empty()) copies += "; ";
            copies += "copy " + c["number"].dump() + " (" + c.value("kind", "") + ", pulses " +
                      grouped(c.value("start_pulse", int64_t{0})) + "–" + grouped(c.value("end_pulse", int64_t{0})) +
                      "): checksum " + (c.value("checksum_holds", false) ? "holds" : "fails");
            if (c.contains("content") && c["content"].is_string()) copies += ", " + c["content"].get<std::string>();
        }
        // An empty list is a finding of its own and gets a sentence; an absent boot_blocks object
        // gets none.
        f.notes.push_back(copies.empty() ? "No standard ROM block was found at the start of side A."
                                         : "Side A's standard block copies: " + copies + ".");
        // Adds a note when the document names no good copy under the key, by null or by leaving
        // the key out. A copy that was found adds nothing.
        const auto taken = [&](const char* key, const char* what) {
            if (!blocks.contains(key) || blocks[key].is_null()) {
                f.notes.push_back(std::string("No whole copy of the ") + what + " has a checksum that holds.");
            }
        };
        taken("header_copy", "boot header");
        taken("program_copy", "boot program");
    }
    // The advice for side A goes in as a note, because advice_html speaks of recording side B.
    f.notes.push_back("Record side A again from its start (the boot blocks lie in its first minute), or check "
                      "that the two images are the two sides of this cassette.");
    return f;
}

// ---- Plots -------------------------------------------------------------

// Lengths on a logarithmic axis from 64 to 65536 cycles: the classes of a
// turbo side, noise below them, dropouts and pauses above.
double log_position(double cycles, double low, double high) {
    // 64 is 2^6 and 65536 is 2^16, so the axis spans ten doublings and 1024 cycles lies at (10 -
    // 6) / 10 = 0.4 of it. The clamp also keeps a length of 0 out of log2. low may be the larger
    // number: pulses_svg passes 170 and 12, as y grows downwards, and 1024 lands at 106.8.
    const double l = std::log2(std::clamp(cycles, 64.0, 65536.0));
    return low + (high - low) * (l - 6.0) / 10.0;
}

int64_t centre_of(const failed_load& f) {
    // The pulse to centre the plot on, best evidence first: the first suspect, unless it lies past
    // this file's stretch, then the last write, then where the load stopped. A stop that is not
    // known is negative, so the max picks the earliest start instead.
    if (!f.suspects.empty() && !f.suspects.front().later_on_tape) return f.suspects.front().first_pulse;
    if (f.last_write.pulse >= 0) return f.last_write.pulse;
    return std::max(f.stop.pulse, f.earliest_start.pulse);
}

// Each pulse around the failure as its length, a column per few pulses with
// the shortest and longest of them; red where a pulse fits no class.
std::string pulses_svg(const failed_load& f, const std::vector<uint32_t>& pulses) {
    // The histogram's pulses, so that the two plots show the same stretch.
    const int64_t count = static_cast<int64_t>(pulses.size());
    const int64_t centre = centre_of(f);
    // first is inclusive and last exclusive. The inner max keeps the upper bound at 0 for an empty
    // side, since std::clamp needs its bounds in order, and first serves as the lower bound of
    // last for the same reason.
    int64_t first = std::clamp<int64_t>(centre - histogram_half_window, 0, std::max<int64_t>(count - 1, 0));
    int64_t last = std::clamp<int64_t>(centre + histogram_half_window + 1, first, count);
    if (f.histogram) {
        // The histogram gives its last pulse inclusively, hence the + 1 on the next line. Its
        // range may come from a document that does not match this image, so both ends are clamped
        // to the pulses there are.
        first = std::clamp<int64_t>(f.histogram->first_pulse, 0, count);
        last = std::clamp<int64_t>(f.histogram->last_pulse + 1, first, count);
    }
    constexpr double left = 64, right = 980, top = 12, bottom = 170;
    // 980 - 64 = 916 units over 458 columns makes a column 2 units wide.
    constexpr int columns = 458;
    // At least 1, so that x_of does not divide by zero on an empty window.
    const int64_t span = std::max<int64_t>(last - first, 1);
    const auto x_of = [&](int64_t pulse) {
        return left + (right - left) * static_cast<double>(pulse - first) / static_cast<double>(span);
    };
    const auto y_of = [&](double cycles) { return log_position(cycles, bottom, top); };
    std::ostringstream s;
    s << "<svg class=\"plot pulses\" viewBox=\"0 0 1000 " << num(bottom + 36)
      << "\" role=\"img\" aria-label=\"The length of each pulse around the failure\">";
    // SVG paints in document order: the class bands go in first so that the grid, the pulses and
    // the marks lie on top of them.
    for (const pulse_class& c : f.classes) {
        // A class includes its upper length, so the band reaches to c.to + 1. The longer length
        // has the smaller y and is the band's top edge.
        const double y1 = y_of(c.to + 1.0), y2 = y_of(c.from);
        s << "<rect class=\"class-band\" x=\"" << num(left) << "\" y=\"" << num(y1) << "\" width=\""
          << num(right - left) << "\" height=\"" << num(std::max(y2 - y1, 1.0)) << "\"><title>class " << c.peak
          << ": " << c.from << "–" << c.to << " cycles</title></rect>";
    }
    for (double cycles : {64.0, 256.0, 1024.0, 4096.0, 16384.0, 65536.0}) {
        s << "<line class=\"grid\" x1=\"" << num(left) << "\" y1=\"" << num(y_of(cycles)) << "\" x2=\""
          << num(right) << "\" y2=\"" << num(y_of(cycles)) << "\"/><text class=\"tick\" x=\"" << num(left - 4)
          << "\" y=\"" << num(y_of(cycles) + 4) << "\" text-anchor=\"end\">"
          << (cycles >= 65536 ? "65,536+" : grouped(static_cast<int64_t>(cycles))) << "</text>";
    }
    // The suspect runs shaded, so that a short one shows at this scale.
    for (const suspect_stretch& r : f.suspects) {
        // last_pulse is inclusive and last exclusive, hence the two different comparisons.
        if (r.last_pulse < first || r.first_pulse >= last) continue;
        const double x1 = x_of(std::max(r.first_pulse, first)), x2 = x_of(std::min(r.last_pulse + 1, last));
        // Widened to 6 units about its middle: 40 pulses in a window of 16,000 would be 916 * 40 /
        // 16000 = 2.3 units, too thin to see or to point at for the title.
        const double width = std::max(x2 - x1, 6.0);
        s << "<rect class=\"suspect-span\" x=\"" << num((x1 + x2 - width) / 2) << "\" y=\"" << num(top)
          << "\" width=\"" << num(width) << "\" height=\"" << num(bottom - top) << "\"><title>"
          << html_escape(run_text(r)) << "</title></rect>";
    }
    for (int c = 0; c < columns; ++c) {
        // Columns divide the window by integer arithmetic, without gaps: 4,580 pulses give 10 to a
        // column, and column 1 covers 10 to 19. With 229 pulses, columns 0 and 1 both begin at
        // pulse 0, and the from + 1 on the next line gives each of them that one pulse instead of
        // none.
        const int64_t from = first + span * c / columns;
        const int64_t to = std::min(std::max(first + span * (c + 1) / columns, from + 1), last);
        // Ends the loop at once for an empty window, where span was forced to 1. Without it the
        // bar would be drawn from the starting values of shortest and longest.
        if (from >= last) break;
        uint32_t shortest = UINT32_MAX, longest = 0;
        bool outside = false;
        for (int64_t i = from; i < to; ++i) {
            const uint32_t p = pulses[static_cast<size_t>(i)];
            shortest = std::min(shortest, p);
            longest = std::max(longest, p);
            // One pulse outside the classes turns the whole column red, so that a single dropout
            // is not hidden by its neighbours.
            outside = outside || !in_pulse_class(p, f.classes.data(), static_cast<int32_t>(f.classes.size()));
        }
        // The two units added keep a column visible when its pulses have the same length and the
        // bar would have no height.
        const double y1 = y_of(longest) - 1, y2 = y_of(shortest) + 1;
        s << "<rect class=\"" << (outside ? "pulse-out" : "pulse-in") << "\" x=\"" << num(x_of(from))
          << "\" y=\"" << num(y1) << "\" width=\"" << num((right - left) / columns + 0.3) << "\" height=\""
          << num(y2 - y1) << "\"/>";
    }
    // A pulse outside the window is skipped. That covers an unknown place too, because -1 is below
    // first, which is at least 0.
    const auto mark = [&](int64_t pulse, const char* label) {
        if (pulse < first || pulse > last) return;
        const double x = x_of(pulse);
        s << "<line class=\"stop\" x1=\"" << num(x) << "\" y1=\"" << num(top - 4) << "\" x2=\"" << num(x)
          << "\" y2=\"" << num(bottom) << "\"/><text class=\"stop-label\" x=\"" << num(x + 4) << "\" y=\""
          << num(top + 6) << "\">" << label << "</text>";
    };
    mark(f.last_write.pulse, "last write");
    // Two labels on one spot could not be read, so the stop is left out where it falls on the last
    // write.
    if (f.stop.pulse != f.last_write.pulse) mark(f.stop.pulse, "given up");
    s << "<line class=\"axis\" x1=\"" << num(left) << "\" y1=\"" << num(bottom) << "\" x2=\"" << num(right)
      << "\" y2=\"" << num(bottom) << "\"/>";
    for (int k = 0; k <= 4; ++k) {
        const int64_t pulse = first + span * k / 4;
        // The outer labels are anchored inwards so that a long pulse number does not run past the
        // ends of the axis.
        s << "<text class=\"tick\" x=\"" << num(x_of(pulse)) << "\" y=\"" << num(bottom + 14)
          << "\" text-anchor=\"" << (k == 0 ? "start" : k == 4 ? "end" : "middle") << "\">" << grouped(pulse)
          << "</text>";
    }
    s << "<text class=\"tick\" x=\"" << num((left + right) / 2) << "\" y=\"" << num(bottom + 30)
      << "\" text-anchor=\"middle\">side-B pulse; its length in CPU cycles, logarithmic</text></svg>";
    return s.str();
}

bool bin_fits(int bin, const std::vector<pulse_class>& classes) {
    for (const pulse_class& c : classes) {
        // The bin holds lengths bin * 8 to bin * 8 + 7 and fits if that range touches the class at
        // all. For a class of 180–220, bin 22 (176–183) and bin 27 (216–223) fit and bin 28
        // (224–231) does not. A bin at the edge may so be green with some pulses outside the
        // class.
        if (static_cast<uint32_t>(bin * 8 + 7) >= c.from && static_cast<uint32_t>(bin * 8) <= c.to) return true;
    }
    return false;
}

std::string histogram_svg(const failed_load& f, const failure_histogram& h) {
    constexpr double left = 64, right = 980, top = 22, height = 150;
    const double bottom = top + height;
    const double bin_width = (right - left) / (histogram_bins + 1);  // and one bar for the longer ones
    // Starts at 1 so that log_most is above zero and y_of can divide by it even when the histogram
    // is empty.
    int64_t most = std::max<int64_t>(1, h.longer);
    for (int64_t c : h.counts) most = std::max(most, c);
    const double log_most = std::log10(1.0 + static_cast<double>(most));
    // The scale is log10(1 + count), which puts an empty bin on the base line and still shows a
    // single pulse. With 999 as the highest count, a bin of 9 reaches log10(10) / log10(1000), a
    // third of the 150 units.
    const auto y_of = [&](double count) { return bottom - height * std::log10(1.0 + count) / log_most; };
    const auto x_of = [&](double cycles) { return left + bin_width * cycles / 8; };

    std::ostringstream s;
    s << "<svg class=\"plot histogram failure-histogram\" viewBox=\"0 0 1000 " << num(bottom + 34)
      << "\" role=\"img\" aria-label=\"Pulse lengths around the failure against the side's classes\">";
    for (const pulse_class& c : f.classes) {
        // The band stops at 1024, where the bar for the longer pulses begins, because that bar has
        // no scale of lengths.
        const double from = x_of(c.from), to = x_of(std::min(c.to + 1.0, 1024.0));
        s << "<rect class=\"class-band\" x=\"" << num(from) << "\" y=\"" << num(top - 8) << "\" width=\""
          << num(std::max(to - from, 2.0)) << "\" height=\"" << num(bottom - top + 8) << "\"><title>class "
          << c.peak << ": " << c.from << "–" << c.to << " cycles</title></rect><text class=\"class-label\" x=\""
          << num((from + to) / 2) << "\" y=\"" << num(top - 11) << "\" text-anchor=\"middle\">" << c.peak
          << "</text>";
    }
    // Lines at 1, 10, 100 and so on up to the highest count; there is at least the one at 1, as
    // most is not below 1.
    for (double decade = 1; decade <= static_cast<double>(most); decade *= 10) {
        s << "<line class=\"grid\" x1=\"" << num(left) << "\" y1=\"" << num(y_of(decade)) << "\" x2=\""
          << num(right) << "\" y2=\"" << num(y_of(decade)) << "\"/><text class=\"tick\" x=\"" << num(left - 4)
          << "\" y=\"" << num(y_of(decade) + 3) << "\" text-anchor=\"end\">" << static_cast<long long>(decade)
          << "</text>";
    }
    for (int bin = 0; bin <= histogram_bins; ++bin) {
        // The loop runs one step past the bins, and that step draws the count of the longer
        // pulses.
        const int64_t count = bin < histogram_bins ? h.counts[static_cast<size_t>(bin)] : h.longer;
        if (count == 0) continue;
        const bool outside = bin == histogram_bins || !bin_fits(bin, f.classes);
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
      << num(bottom + 30) << "\" text-anchor=\"middle\">pulse length in CPU cycles (8-cycle bins) of pulses "
      << grouped(h.first_pulse) << "–" << grouped(h.last_pulse) << "</text></svg>";
    return s.str();
}

// Side B from end to end: the failed load's stretch, the suspects, the last
// write and the stretch to record again.
std::string side_svg(const failed_load& f, const tap_image* side_b) {
    // Chooses the unit of the whole strip: seconds with the TAP image, bare pulse numbers without
    // it. position, total and the ticks must agree on it.
    const double clock = side_b != nullptr ? tap_clock_hz(*side_b) : pal_cycles_per_second;
    const int64_t side = side_b != nullptr ? static_cast<int64_t>(side_b->pulses.size()) : f.side_pulses;
    const bool in_time = side_b != nullptr;
    const auto position = [&](const tape_place& p) -> double {
        // The seconds are worked out from the pulses rather than read from the place, which may
        // carry none, so all the marks share one scale.
        if (in_time) return seconds_to_pulse(side_b->pulses, p.pulse, clock);
        return static_cast<double>(p.pulse);
    };
    double total = in_time ? seconds_to_pulse(side_b->pulses, side, clock) : static_cast<double>(side);
    // The length of the side is not known, so the axis is made to reach 5% past the furthest known
    // pulse: a stop at 200,000 gives 210,000. The 1 in the list keeps total above zero, as x_of
    // divides by it.
    if (total <= 0) {
        total = 1.05 * static_cast<double>(std::max({f.stop.pulse, f.last_write.pulse, f.load_start.pulse, int64_t{1}}));
    }
    constexpr double left = 20, right = 980, top = 24, lane = 26;
    // The clamp holds a place past the end of the side at the strip's edge.
    const auto x_of = [&](double v) { return left + (right - left) * std::clamp(v / total, 0.0, 1.0); };
    std::ostringstream s;
    s << "<svg class=\"plot side-strip\" viewBox=\"0 0 1000 " << num(top + lane + 46)
      << "\" role=\"img\" aria-label=\"Where on side B the load failed\">";
    s << "<rect class=\"side\" x=\"" << num(left) << "\" y=\"" << num(top) << "\" width=\"" << num(right - left)
      << "\" height=\"" << num(lane) << "\"><title>side B</title></rect>";
    // The failed load: the stretch it stored bytes from, then the stretch it
    // searched on through until it was given up.
    const tape_place& start = f.load_start.pulse >= 0 ? f.load_start : f.earliest_start;
    // A load that stored nothing has an empty first stretch, and the search then runs from its
    // start.
    const tape_place& stored = f.last_write.pulse >= 0 ? f.last_write : start;
    const auto stretch = [&](const tape_place& from, const tape_place& to, const char* cls, const char* what) {
        // An unknown start, an unknown end and an empty or reversed stretch draw nothing, so the
        // calls below need no tests of their own.
        if (from.pulse < 0 || to.pulse <= from.pulse) return;
        const double x1 = x_of(position(from)), x2 = x_of(position(to));
        s << "<rect class=\"" << cls << "\" x=\"" << num(x1) << "\" y=\"" << num(top) << "\" width=\""
          << num(std::max(x2 - x1, 2.0)) << "\" height=\"" << num(lane) << "\"><title>" << what << ": "
          << html_escape(place_text(from) + " to " + place_text(to)) << "</title></rect>";
    };
    stretch(start, stored, "failed-stretch", "the failed load stored bytes");
    stretch(stored, f.stop, "searched-stretch", "the loader searched on");
    // A failure from a partial tape file has neither place, so the gap between the loaded files is
    // marked instead, up to the side's end when no later file loaded.
    if (f.load_start.pulse < 0 && f.stop.pulse < 0) {
        const tape_place side_end = {side, {}};
        stretch(start, f.latest_end.pulse >= 0 ? f.latest_end : side_end, "failed-stretch",
                "the file lies between the files that loaded");
    }
    if (f.rerecord_from && f.rerecord_to && f.rerecord_from->pulse >= 0 && f.rerecord_to->pulse >= 0) {
        const double x1 = x_of(position(*f.rerecord_from)), x2 = x_of(position(*f.rerecord_to));
        // Where a spare holds the file sound, the stretch comes from there
        // (named by its file name: the strip has no room for a path).
        std::string label = "record again";
        if (!f.sound_copies.empty()) {
            const std::string& path = f.sound_copies.front();
            // Both separators are looked for, so paths of either style work. With none in the path
            // find_last_of gives npos, and npos + 1 is 0, which keeps the whole name.
            label = "take from " + path.substr(path.find_last_of("/\\") + 1);
        }
        s << "<path class=\"rerecord\" d=\"M" << num(x1) << " " << num(top + lane + 10) << " V" << num(top + lane + 16)
          << " H" << num(x2) << " V" << num(top + lane + 10) << "\"/><text class=\"rerecord-label\" x=\""
          << num((x1 + x2) / 2) << "\" y=\"" << num(top + lane + 30) << "\" text-anchor=\"middle\">"
          << html_escape(label) << "</text>";
    }
    for (const suspect_stretch& r : f.suspects) {
        // last_pulse is inclusive, so the span ends where the next pulse begins. The least width
        // of 2 keeps a run of a few pulses visible on a whole side.
        const double x1 = x_of(position({r.first_pulse, {}})), x2 = x_of(position({r.last_pulse + 1, {}}));
        s << "<rect class=\"suspect\" x=\"" << num(x1) << "\" y=\"" << num(top - 4) << "\" width=\""
          << num(std::max(x2 - x1, 2.0)) << "\" height=\"" << num(lane + 8) << "\"><title>"
          << html_escape(run_text(r)) << "</title></rect>";
    }
    if (f.last_write.pulse >= 0) {
        const double x = x_of(position(f.last_write));
        s << "<line class=\"stop\" x1=\"" << num(x) << "\" y1=\"" << num(top - 8) << "\" x2=\"" << num(x)
          << "\" y2=\"" << num(top + lane + 4) << "\"/><text class=\"stop-label\" x=\"" << num(x) << "\" y=\""
          << num(top - 11) << "\" text-anchor=\"middle\">last write</text>";
    }
    // In pulses the step is the power of ten at or below half the total: 240,000 gives 100,000 and
    // ticks at 0, 100,000 and 200,000. In time it is a minute for sides over five minutes, else
    // half a minute.
    const double step = !in_time ? std::pow(10.0, std::floor(std::log10(total / 2))) : total > 300 ? 60 : 30;
    // The small allowance keeps a tick that falls on the very end from being lost to rounding.
    for (double t = 0; t <= total + 1e-9; t += step) {
        s << "<text class=\"tick\" x=\"" << num(x_of(t)) << "\" y=\"" << num(top + lane + 44)
          << "\" text-anchor=\"middle\">" << (in_time ? minutes_seconds(t) : grouped(static_cast<int64_t>(t)))
          << "</text>";
    }
    s << "</svg>";
    return s.str();
}

std::string place_or_pulse(const tape_place& p) {
    return p.seconds ? minutes_seconds(*p.seconds) : "pulse " + grouped(p.pulse);
}

// Tries the cases from the cheapest remedy to the vaguest: a spare that holds the file, a side
// that ends too early, an exact stretch in time, the same in pulses, the gap between the loaded
// files, and last the file number alone. The order of the tests carries meaning, as several may
// hold at once.
std::string advice_html(const failed_load& f) {
    std::ostringstream s;
    s << "<div class=\"advice\"><h3>What to do</h3><p>";
    if (!f.sound_copies.empty()) {
        // A dump the loader loads this file from is at hand: no need to
        // record the tape again.
        s << "Run <code>quorlings-extract</code> again with";
        // The dumps are named in the order they were given, and the sentence after them promises
        // the first.
        for (const std::string& path : f.sound_copies) s << " <code>--spare " << html_escape(path) << "</code>";
        s << ": it takes this file from " << (f.sound_copies.size() == 1 ? "that dump" : "the first of them")
          << ", spliced into this side B, and writes the mended side B beside the files.</p></div>";
        return s.str();
    }
    if (f.side_ended) {
        // Tested before the exact stretch: where the recording stops short of the file, a new one
        // has to run to the end of the side, whatever stretch the document names.
        s << "The recording of side B ends before this file (its load began at "
          << html_escape(place_text(f.load_start)) << "): record side B again through to its end";
    } else if (f.rerecord_precise && f.rerecord_from->seconds && f.rerecord_to->seconds) {
        s << "Record side B again from <strong class=\"rerecord-from\">"
          << minutes_seconds(*f.rerecord_from->seconds) << "</strong> to <strong class=\"rerecord-to\">"
          << minutes_seconds(std::ceil(*f.rerecord_to->seconds)) << "</strong> of tape";
    } else if (f.rerecord_precise) {
        s << "Record side B again from pulse " << grouped(f.rerecord_from->pulse) << " to pulse "
          << grouped(f.rerecord_to->pulse) << " (give the TAP images with <code>--tap</code> for the time on "
          << "the tape)";
    } else if (f.rerecord_from && f.rerecord_to && f.rerecord_from->pulse >= 0) {
        // Where the load stopped is not recorded: the whole stretch between
        // the files that loaded, which holds this file and no sound one.
        const bool to_end = f.rerecord_to->pulse < 0;
        // rerecord_to has no pulse when no later file loaded; the text then names the side's end
        // and drops the remark about the next file's start.
        s << "Where this load stopped is not known, so record side B again over the whole stretch between "
             "the files that loaded: from <strong class=\"rerecord-from\">"
          << html_escape(place_or_pulse(*f.rerecord_from)) << "</strong> ("
          << (f.earliest_is_end ? "the end of" : "the start of") << " the file before) to <strong "
             "class=\"rerecord-to\">"
          << (to_end ? std::string("the side's end") : html_escape(place_or_pulse(*f.rerecord_to)))
          << "</strong>" << (to_end ? "" : " (the next file's start)")
          << (f.rerecord_from->seconds ? "" : "; give the TAP images with <code>--tap</code> for the time on "
                                              "the tape");
    } else {
        s << "Record side B again over file " << f.file << "'s stretch";
    }
    // The closing half of the sentence, shared by the cases above except the spare one, which has
    // returned already. They therefore end without a full stop.
    s << ", after cleaning the heads, and with another deck if the same place fails twice; then run "
         "<code>quorlings-extract</code> on the new recording, or give it to the run on this one as "
         "<code>--spare</code>. Pulses far longer than every class are a dropout (worn, creased or stretched "
         "tape); short stray ones are noise. With <code>--salvage</code> the files that do load are kept "
         "meanwhile.</p></div>";
    return s.str();
}

}  // namespace

// failure_page_html puts these rules after report_style(), so they win over rules of equal weight
// there. Class names such as pulse-out, suspect-span and searched-stretch are written by the SVG
// functions above and have to be changed in both places.
const char* const failure_style = R"css(
section.failure { border: 2px solid #c8102e; }
section.failure h2 { color: #a00d25; }
.failure .message { font-family: ui-monospace, "DejaVu Sans Mono", "Liberation Mono", monospace;
  background: #fdf0f0; padding: 6px 8px; border-radius: 4px; overflow-wrap: anywhere; margin: 0 0 10px; }
.failure ul.suspects { margin: 4px 0 8px; padding-left: 1.3em; }
.failure ul.suspects li.after { color: #a00d25; font-weight: 600; }
.failure pre { white-space: pre-wrap; overflow-wrap: anywhere; font-size: 0.88em; background: #f6f6f6;
  padding: 8px; border-radius: 4px; }
.advice { background: #fff8e1; border-left: 4px solid #e0a800; padding: 4px 12px; margin: 10px 0; }
.advice h3 { margin-top: 6px; }
svg .missing { fill: #a00d25; }
svg rect.span.missing { fill: url(#missing-hatch); stroke: #c8102e; }
svg .suspect { fill: #e3001b; }
svg .suspect-span { fill: rgba(227, 0, 27, 0.18); }
svg .searched { stroke: #c8102e; stroke-width: 2; stroke-dasharray: 4 3; }
svg .stop { stroke: #000; stroke-width: 2; }
svg .stop-label { fill: #000; font-size: 11px; }
svg .side { fill: #dfe6ee; }
svg .failed-stretch { fill: #ef8a8a; }
svg .searched-stretch { fill: #f9d3d3; }
svg .rerecord { fill: none; stroke: #b07800; stroke-width: 2; }
svg .rerecord-label { fill: #8a5d00; font-size: 11px; }
svg .class-band { fill: #dcefd6; }
svg .class-label { fill: #2f6b1f; font-size: 11px; }
svg .pulse-in { fill: #3a6ea5; }
svg .pulse-out, svg .bar-out { fill: #e3001b; }
table.files tr.missing td { background: #fdf0f0; }
@media (max-width: 760px) {
  svg .stop-label, svg .class-label, svg .rerecord-label { font-size: 15px; }
}
)css";

std::string tape_time(double seconds) {
    // Cuts to tenths instead of rounding: 87.46 becomes 874, printed as 874 / 600 = 1, 87 % 60 =
    // 27 and 874 % 10 = 4, so "1:27.4". Working in whole tenths means 59.99 prints "0:59.9" and
    // not "0:60.0". A negative time prints as zero.
    const long long tenths = static_cast<long long>(std::floor(std::max(seconds, 0.0) * 10));
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld.%lld", tenths / 600, tenths / 10 % 60, tenths % 10);
    return text;
}

namespace {

// The time is filled in even for a place that is not known, so the pulse tells whether the place
// means something, not the presence of seconds.
tape_place place_of(const tape_point& p) { return {p.pulse, p.seconds}; }

// The extractor's analysis of a failed load as the report shows it.
void take_analysis(const load_failure& a, failed_load& f) {
    // Copies the entries in use out of the fixed arrays, so the failed_load does not depend on the
    // load_failure after this returns.
    f.classes.assign(a.classes, a.classes + a.class_count);
    f.suspects.clear();
    for (int32_t k = 0; k < a.suspect_count; ++k) {
        const suspect_run& r = a.suspects[k];
        suspect_stretch s;
        s.first_pulse = r.first_pulse;
        s.last_pulse = r.last_pulse;
        s.count = r.count;
        s.shortest = r.min_cycles;
        s.longest = r.max_cycles;
        s.seconds = r.seconds;
        s.after_last_write = r.after_last_write != 0;
        s.later_on_tape = r.later_on_tape != 0;
        f.suspects.push_back(s);
    }
    // May be larger than the number of runs copied above.
    f.suspects_total = a.suspects_total;
    failure_histogram h;
    h.first_pulse = a.around_first;
    h.last_pulse = a.around_last;
    h.counts.assign(a.around.counts, a.around.counts + pulse_histogram_bins);
    h.longer = a.around.longer;
    f.histogram = h;
    // The stretch as the analysis narrows it down; failures_of_partial puts its own over it
    // afterwards.
    f.rerecord_from = place_of(a.rerecord_from);
    f.rerecord_to = place_of(a.rerecord_to);
}

}  // namespace

// Makes one failure for each file whose record is absent. The starts of the loaded files around it
// bound the stretch it must lie in; with side B's pulses that stretch is narrowed by its pilot
// tones and analysed. Without them the failure has neither times nor classes nor suspects.
std::vector<failed_load> failures_of_partial(const tape_capture& tape, const tap_image* side_b) {
    std::vector<failed_load> failures;
    const auto loaded_start = [&](int k) -> int64_t {
        return file_record_missing(tape.files[k]) ? -1 : tape.files[k].side_b_pulse;
    };
    const bool have_side = side_b != nullptr && !side_b->pulses.empty();
    const uint32_t* pulses = have_side ? side_b->pulses.data() : nullptr;
    const int32_t count = have_side ? static_cast<int32_t>(side_b->pulses.size()) : 0;
    side_classes side = {};
    // The classes belong to the side, not to a file, so they are found once before the loop.
    if (have_side) find_side_classes(pulses, count, &side);
    const auto point = [&](int64_t pulse) {
        const int32_t at = static_cast<int32_t>(pulse);
        // A negative index stands for "not known" and must not reach tape_seconds as a position on
        // the tape.
        return tape_point{at, at >= 0 ? tape_seconds(pulses, count, at) : 0.0};
    };
    for (int j = 0; j < side_b_file_count; ++j) {
        if (!file_record_missing(tape.files[j])) continue;
        failed_load f;
        f.file = j;
        f.title = file_title(j);
        f.cause = "its load failed; the salvage then looked for the next file at the pilot tones after it";
        // The file lies after the previous loaded file and before the next:
        // a salvage records the file it finds after a lost one from its own
        // pilot tone.
        f.earliest_start.pulse = 0;
        bool previous_loaded = false;
        // Goes back over other lost files to the nearest one that loaded. With files 3 and 4 lost,
        // both get the stretch from file 2 to file 5, as nothing tells them apart. If none before
        // it loaded, the stretch starts at pulse 0.
        for (int k = j - 1; k >= 0 && !previous_loaded; --k) {
            if (loaded_start(k) >= 0) {
                f.earliest_start.pulse = loaded_start(k);
                previous_loaded = true;
            }
        }
        for (int k = j + 1; k < side_b_file_count; ++k) {
            // With no loaded file after this one, latest_end keeps its default, and the code below
            // reads that as the end of the side.
            if (loaded_start(k) >= 0) {
                f.latest_end.pulse = loaded_start(k);
                break;
            }
        }
        f.notes.push_back("The partial tape file does not tell where this load stopped storing; the error "
                          "document (--json-errors) does.");
        if (have_side) {
            // The previous file ends where the next pilot tone after its own
            // begins.
            const pilot_tone own =
                next_file_tone(pulses, count, side, static_cast<int32_t>(f.earliest_start.pulse), true);
            // The second search goes on from the end of the first tone, and is replaced by an
            // empty result when there was no first tone.
            const pilot_tone after = own.first >= 0 ? next_file_tone(pulses, count, side, own.end, false)
                                                    : pilot_tone{-1, -1, 0};
            // The tone is taken as the end of the previous file only if a previous file loaded.
            // When the search began at pulse 0 the first tone may be the lost file's own, and
            // starting at the next would skip the file. A tone at or past the next loaded file's
            // start is no use as a start either.
            if (previous_loaded && after.first >= 0 &&
                (f.latest_end.pulse < 0 || after.first < f.latest_end.pulse)) {
                f.earliest_start.pulse = after.first;
                f.earliest_is_end = true;
            }
            // The stretch between the files that loaded, analysed as the
            // extractor analyses a failed load's.
            load_failure a{};
            a.file = j;
            a.pulse_count = count;
            a.cause = stop_frame_limit;
            a.load_start = point(f.earliest_start.pulse);
            // Where the load stopped storing is not known here, so the analysis gets a last write
            // of -1.
            a.last_write = point(-1);
            // The last pulse before the next loaded file, or the last of the side.
            a.stop = point(f.latest_end.pulse >= 0 ? f.latest_end.pulse - 1 : count - 1);
            analyse_load_stretch(pulses, count, &a);
            take_analysis(a, f);
            f.side_pulses = count;
            f.earliest_start.seconds = a.load_start.seconds;
            if (f.latest_end.pulse >= 0) f.latest_end.seconds = tape_seconds(pulses, count, static_cast<int32_t>(f.latest_end.pulse));
        }
        // Must come after take_analysis, which sets these two from the analysis. The whole gap is
        // given instead, and the false flag makes advice_html say that the exact place is not
        // known.
        f.rerecord_from = f.earliest_start;
        f.rerecord_to = f.latest_end;
        f.rerecord_precise = false;
        failures.push_back(std::move(f));
    }
    return failures;
}

// Surveys each spare once for all the lost files, then writes the findings to the failures. A
// spare that loads a file becomes a sound copy, and that changes the advice and the label on the
// side strip.
void add_spare_findings(std::vector<failed_load>& failures, const tape_capture& tape, const tap_image* side_b,
                        const std::vector<std::string>& spares) {
    int32_t lost[side_b_file_count] = {};
    for (const failed_load& f : failures) {
        // A failure without a side-B file, such as a failed boot, must not index the array.
        if (f.file >= 0 && f.file < side_b_file_count) lost[f.file] = 1;
    }
    const bool have_side = side_b != nullptr && !side_b->pulses.empty();
    const uint32_t* main = have_side ? side_b->pulses.data() : nullptr;
    const int32_t main_count = have_side ? static_cast<int32_t>(side_b->pulses.size()) : 0;
    std::vector<spare_outcome> outcomes(spares.size());
    std::vector<int32_t> starts(side_b_file_count);
    std::vector<int32_t> ends(side_b_file_count);
    std::vector<std::vector<std::string>> stretches(spares.size(), std::vector<std::string>(side_b_file_count));
    for (size_t i = 0; i < spares.size(); ++i) {
        // starts and ends are reused for the next spare, so what is needed of them is turned into
        // text before the loop goes on.
        survey_spare(spares[i].c_str(), main, main_count, tape, lost, &outcomes[i], starts.data(), ends.data());
        for (int j = 0; j < side_b_file_count; ++j) {
            if (outcomes[i].file_loaded[j] && ends[j] > starts[j]) {
                // ends is exclusive and the printed range inclusive, hence the - 1.
                stretches[i][j] = "pulses " + grouped(starts[j]) + "–" + grouped(ends[j] - 1);
            }
        }
    }
    for (failed_load& f : failures) {
        if (f.file < 0 || f.file >= side_b_file_count) continue;
        std::vector<std::string> damaged;
        for (size_t i = 0; i < spares.size(); ++i) {
            const spare_outcome& o = outcomes[i];
            if (!o.used) {
                f.notes.push_back("Spare " + spares[i] + " not used: " + o.message + ".");
            } else if (o.file_loaded[f.file]) {
                f.sound_copies.push_back(spares[i]);
                f.notes.push_back("A sound copy of this file is on " + spares[i] + " (its " +
                                  stretches[i][static_cast<size_t>(f.file)] +
                                  "): quorlings-extract takes it from there with --spare " + spares[i] + ".");
            } else {
                // The time is added only when the survey gives a place for the damage.
                damaged.push_back(spares[i] + (o.damage[f.file].pulse >= 0
                                                   ? " at " + tape_time(o.damage[f.file].seconds)
                                                   : std::string()));
            }
        }
        // Once a spare loads the file whole, the damage on the others no longer matters to the
        // reader.
        if (!damaged.empty() && f.sound_copies.empty()) {
            std::string text = "No spare loads this file whole; damaged on ";
            for (size_t k = 0; k < damaged.size(); ++k) text += (k > 0 ? ", " : "") + damaged[k];
            f.notes.push_back(text + ". quorlings-extract --spare puts it together from the dumps' sound "
                                     "stretches where they are damaged at different places.");
        }
    }
}

// Goes by the content and not by the file name: the first character that is not white space
// decides. A file that is empty or cannot be opened gives false, because the first get fails.
bool looks_like_json(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    char c = 0;
    while (in.get(c)) {
        // The cast is needed as isspace is undefined for negative values, which a plain char may
        // hold for bytes above 127.
        if (!std::isspace(static_cast<unsigned char>(c))) return c == '{';
    }
    return false;
}

std::vector<failed_load> failures_of_errors_document(const json& d) {
    // is_object comes first because value throws a type error on anything else, and the reader
    // would then get a less helpful message.
    if (!d.is_object() || d.value("schema", "") != "quorlings-extract-errors") {
        throw inspect_error("not an error document of quorlings-extract (no schema \"quorlings-extract-errors\")");
    }
    // Version 2 orders a failure's suspects by stretch and adds where a
    // salvage found files and where mended files came from; version 1
    // reads alike.
    if (!d.contains("version") || !d["version"].is_number_integer() || d["version"].get<int>() < 1 ||
        d["version"].get<int>() > 2) {
        // dump prints whatever is there, a string or null included, so an odd version still shows
        // in the message.
        throw inspect_error("an error document of version " + d.value("version", json()).dump() +
                            "; this inspector reads versions 1 and 2");
    }
    const json& attempts = need(d, "attempts");
    const std::vector<std::string> lines = d.value("lines", std::vector<std::string>{});
    std::vector<failed_load> failures;
    const json& salvage = d.value("salvage", json());
    // A salvage run lists the files one by one and may give several failures. Without one the
    // document explains a single attempt, and the other attempts become notes.
    if (salvage.is_object()) {
        for (const json& file : need(salvage, "files")) {
            // An entry without the loaded field counts as loaded, so only files marked as failed
            // and carrying a failure record are taken.
            if (file.value("loaded", true) || !file.contains("failure") || !file["failure"].is_object()) continue;
            failures.push_back(failure_of_side_b(file["failure"]));
        }
        // The message is about the run as a whole, so it stands once, with the first failure.
        if (!failures.empty()) failures.front().message = d.value("message", "");
        for (failed_load& f : failures) {
            f.notes.push_back("A salvage run: this file is missing from " +
                              salvage.value("partial_file", json("the partial tape file")).get<std::string>() +
                              "; the other files loaded.");
        }
    } else {
        const size_t explained = need(d, "explained_attempt").get<size_t>();
        // A negative number turns into a huge size_t above and is caught by this same test.
        if (!attempts.is_array() || explained >= attempts.size()) {
            throw inspect_error("the error document's explained_attempt names no attempt");
        }
        const json& attempt = attempts[explained];
        // An attempt with a side_b record got as far as loading files from side B; one without is
        // shown as a failed boot.
        failed_load f = attempt.contains("side_b") && attempt["side_b"].is_object() ? failure_of_side_b(attempt["side_b"])
                                                                                    : failure_of_side_a(attempt);
        f.message = d.value("message", attempt.value("message", ""));
        for (size_t k = 0; k < attempts.size(); ++k) {
            // The explained attempt has its own section, and one without a message has nothing to
            // tell.
            if (k == explained || !attempts[k].value("message", json()).is_string()) continue;
            f.notes.push_back("With the sides " + attempts[k].value("sides", std::string("swapped")) + " (" +
                              attempts[k].value("side_a_path", "") + " as side A), the attempt failed too: " +
                              attempts[k]["message"].get<std::string>());
        }
        failures.push_back(std::move(f));
    }
    // Needed before the front() below, which is undefined on an empty vector. The callers can rely
    // on at least one failure.
    if (failures.empty()) throw inspect_error("the error document describes no failed load");
    failures.front().lines = lines;
    return failures;
}

// Reads and checks the document, and puts the path before each error raised here. The two try
// blocks tell text that is not JSON from JSON whose fields have the wrong type.
std::vector<failed_load> load_errors_document(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw inspect_error(path + ": cannot open");
    json document;
    try {
        document = json::parse(in);
    } catch (const json::exception& e) {
        throw inspect_error(path + ": not a JSON document (" + std::string(e.what()) + ")");
    }
    try {
        return failures_of_errors_document(document);
    } catch (const json::exception& e) {
        throw inspect_error(path + ": a damaged error document (" + std::string(e.what()) + ")");
    } catch (const inspect_error& e) {
        throw inspect_error(path + ": " + e.what());
    }
}

// Renders one failure, leaving out the rows for which nothing is known. index makes the section's
// id unique on the page. Texts taken from outside go through html_escape; place_text and
// classes_text are built from numbers and fixed words and are written directly.
std::string failure_section_html(const failed_load& f, const tap_image* side_b, int index) {
    std::ostringstream s;
    s << "<section class=\"failure\" id=\"failure-" << index << "\"><h2>" << html_escape(f.title) << "</h2>";
    if (!f.message.empty()) s << "<p class=\"message\">" << html_escape(f.message) << "</p>";
    s << "<dl>";
    if (!f.cause.empty()) s << "<dt>Why</dt><dd>" << html_escape(f.cause) << "</dd>";
    if (f.load_start.pulse >= 0) {
        s << "<dt>Load began</dt><dd>" << place_text(f.load_start) << "</dd>";
    } else if (f.file >= 0) {
        // The start of the load is not known, so the row gives the bound set by the previous file,
        // its end where a pilot tone showed it and its start otherwise.
        s << "<dt>Load began</dt><dd>after " << place_text(f.earliest_start) << " (the previous file's "
          << (f.earliest_is_end ? "end" : "start") << ")</dd>";
        if (f.latest_end.pulse >= 0) {
            s << "<dt>Next file</dt><dd>from " << place_text(f.latest_end) << "</dd>";
        }
    }
    if (f.last_write.pulse >= 0) {
        s << "<dt>Last write</dt><dd>" << place_text(f.last_write)
          << (f.last_address ? ", at " + hex_address(*f.last_address) : std::string())
          << (f.addresses_written >= 0 ? "; " + grouped(f.addresses_written) + " addresses written" : std::string())
          << "</dd>";
    } else if (f.addresses_written == 0) {
        // Printed for a count of exactly 0; with -1 the row is left out, as nothing is known about
        // the writes.
        s << "<dt>Last write</dt><dd>none: the load stored nothing</dd>";
    }
    if (f.stop.pulse >= 0) s << "<dt>Given up</dt><dd>" << place_text(f.stop) << "</dd>";
    if (f.loader_pc) s << "<dt>Loader at</dt><dd>" << hex_address(*f.loader_pc) << "</dd>";
    if (!f.classes.empty()) s << "<dt>Pulse classes</dt><dd>" << classes_text(f.classes) << "</dd>";
    s << "</dl>";
    for (const std::string& note : f.notes) s << "<p>" << html_escape(note) << "</p>";

    // The suspects, the advice and the plots belong to side B; a failure that names no file ends
    // with its notes.
    if (f.file >= 0) {
        if (!f.suspects.empty()) {
            s << "<h3>Pulses that fit no class</h3><ul class=\"suspects\">";
            for (size_t i = 0; i < f.suspects.size() && i < shown_runs; ++i) {
                const suspect_stretch& r = f.suspects[i];
                s << "<li" << (r.after_last_write ? " class=\"after\"" : "") << ">" << html_escape(run_text(r))
                  << (r.after_last_write ? " — just after the last write" : "")
                  << (r.later_on_tape ? " — later on the tape, past this file's stretch" : "") << "</li>";
            }
            // The larger of the two counts guards against a total smaller than the list. With 30
            // found, 20 listed and 12 shown, the line says 18 more.
            const int64_t more = std::max<int64_t>(f.suspects_total, static_cast<int64_t>(f.suspects.size())) -
                                 static_cast<int64_t>(std::min(f.suspects.size(), shown_runs));
            if (more > 0) s << "<li>and " << more << " more</li>";
            s << "</ul>";
        } else if (!f.classes.empty()) {
            // Said only when the classes are known: without them no pulse was compared, and an
            // empty list of suspects would prove nothing.
            s << "<p>Every pulse of the stretch fits one of the side's classes: the recording looks sound "
                 "there, so look for a dropout that left pulses of the right lengths, or for another "
                 "cassette.</p>";
        }
        s << advice_html(f);
        s << "<h3>Side B</h3><div class=\"scroll\">" << side_svg(f, side_b) << "</div>";
        // This plot needs the pulses themselves. The histogram below can also come from the error
        // document alone, so it does not depend on the TAP image.
        if (side_b != nullptr) {
            s << "<h3>The pulses around the failure</h3><div class=\"scroll\">" << pulses_svg(f, side_b->pulses)
              << "</div>";
        }
        if (f.histogram) {
            s << "<div class=\"scroll\">" << histogram_svg(f, *f.histogram) << "</div>";
        }
        s << "<p class=\"note\">Green bands: the side's pulse classes (the peaks of its histogram). Red: "
             "pulses that fit none of them."
          << (side_b == nullptr ? " Give the TAP images with <code>--tap SIDE_A SIDE_B</code> to see each "
                                  "pulse around the failure and the time on the tape."
                                : "")
          << "</p>";
    }
    if (!f.lines.empty()) {
        s << "<details><summary>The diagnosis as quorlings-extract printed it</summary><pre>";
        // Escaped line by line; the pre element keeps the line breaks.
        for (const std::string& line : f.lines) s << html_escape(line) << "\n";
        s << "</pre></details>";
    }
    s << "</section>";
    return s.str();
}

// Builds a whole page with the styles inside it. The charset in the head matters, as the texts
// hold dashes and dots outside ASCII. side_b may be null: the sections then work in pulse numbers.
std::string failure_page_html(const std::vector<failed_load>& failures, const std::string& source,
                              const tap_image* side_a, const tap_image* side_b) {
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
    s << "</p></header>\n<main>\n";
    for (size_t i = 0; i < failures.size(); ++i) {
        s << failure_section_html(failures[i], side_b, static_cast<int>(i)) << "\n";
    }
    s << "</main>" << report_footer() << "</body></html>\n";
    return s.str();
}

// The report page: one self-contained HTML file (styles, the loading screen
// as a data: URI and the plots as inline SVG) that shows an extraction and,
// given the two TAP images, the tapes it came from.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "extraction/record_files.h"
#include "inspect/report_failure.h"
#include "inspect/tap_analysis.h"

// side_a and side_b may be null (no --tap): the timeline then runs in
// pulses and the tape sections are left out. failures: the loads that
// failed (files a partial tape file lacks), shown first and on the timeline.
std::string report_html(const tape_capture& tape, const machine_state& loader,
                        const std::string& source, const tap_image* side_a,
                        const tap_image* side_b, const std::vector<failed_load>& failures = {});

// Text for HTML: & < > " and ' as character references.
std::string html_escape(const std::string& text);

std::string base64_of(const std::vector<uint8_t>& bytes);

// The page's styles, for every page the inspector writes.
const char* report_style();

// The line at the foot of every page: which program and version made it.
std::string report_footer();

// A number for SVG and text: at most two decimals, no trailing zeros.
std::string plot_number(double value);

// Seconds of tape from the start of the side to the pulse of that index.
double seconds_to_pulse(const std::vector<uint32_t>& pulses, int64_t index, double clock);

// The report page: one self-contained HTML file (styles, the loading screen
// as a data: URI and the plots as inline SVG) that shows an extraction and,
// given the two TAP images, the tapes it came from.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "extraction/record_files.h"
#include "inspect/tap_analysis.h"

// side_a and side_b may be null (no --tap): the timeline then runs in
// pulses and the tape sections are left out.
std::string report_html(const tape_capture& tape, const machine_state& loader,
                        const std::string& source, const tap_image* side_a,
                        const tap_image* side_b);

// Text for HTML: & < > " and ' as character references.
std::string html_escape(const std::string& text);

std::string base64_of(const std::vector<uint8_t>& bytes);

// Opening the inspector's pages in headless Chromium as a person would:
// offline, with a fresh profile, a script of the test's own run on the load
// event, and screenshots read back as RGB pictures.
#pragma once

#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "inspect_support.h"

// The Chromium on the path, or "" when there is none.
inline std::string chromium_path() {
    const command_result which = run_command("command -v chromium");
    if (which.status != 0) return "";
    std::string path = which.output;
    while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
    return path;
}

// Headless, offline (every host name fails to resolve), with a fresh profile.
inline std::string chromium_command(const std::string& chromium, const std::string& profile,
                                    const std::string& action, const std::string& page,
                                    const std::string& window_size) {
    return "timeout 120 " +
           shell_words({chromium, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
                        "--no-first-run", "--disable-background-networking",
                        "--disable-component-update", "--disable-sync", "--hide-scrollbars",
                        "--enable-logging=stderr", "--v=0", "--host-resolver-rules=MAP * ~NOTFOUND",
                        "--user-data-dir=" + profile, "--window-size=" + window_size, action,
                        "file://" + page});
}

inline std::string unescape_text(std::string text) {
    const std::pair<const char*, const char*> entities[] = {{"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}};
    for (const auto& [entity, plain] : entities) {
        for (size_t at = text.find(entity); at != std::string::npos; at = text.find(entity, at + 1)) {
            text.replace(at, std::strlen(entity), plain);
        }
    }
    return text;
}

// A script that runs in the page before anything else loads: it notes every
// resource that fails to load, script error and console warning or error,
// and on the load event writes into a <pre id="check-result"> as JSON what
// measures (the body of a function returning an object) found, with
// "problems" and "requested" (the resources the page fetched) added.
inline std::string page_check_script(const std::string& measures) {
    return R"js(<script>
window.__problems = [];
window.addEventListener('error', function (e) {
  var t = e.target;
  window.__problems.push(t && t !== window ? 'failed to load ' + (t.currentSrc || t.src || t.href || t.tagName)
                                           : 'script error: ' + e.message);
}, true);
['error', 'warn'].forEach(function (level) {
  var original = console[level];
  console[level] = function () {
    window.__problems.push('console.' + level + ': ' + Array.prototype.join.call(arguments, ' '));
    original.apply(console, arguments);
  };
});
window.addEventListener('load', function () {
  var result = (function () {)js" +
           measures + R"js(})();
  result.requested = performance.getEntriesByType('resource').map(function (e) { return e.name; });
  result.problems = window.__problems;
  var pre = document.createElement('pre');
  pre.id = 'check-result';
  pre.textContent = JSON.stringify(result);
  document.body.appendChild(pre);
});
</script>)js";
}

// The page with the check script as the head's first child, saved as
// checked and opened with --dump-dom: the check writes what it found as
// JSON into a <pre id="check-result">, which is returned (null when the
// check did not run; the test has failed then). dump_output receives
// Chromium's whole output, console lines included.
inline nlohmann::json run_page_check(const std::string& chromium, const std::string& profile,
                                     const std::string& page, const std::string& checked,
                                     const std::string& script, const std::string& window_size,
                                     std::string& dump_output) {
    std::string html = read_text(page);
    const size_t head = html.find("<head>");
    EXPECT_NE(head, std::string::npos) << page;
    if (head == std::string::npos) return nullptr;
    html.insert(head + 6, script);
    std::ofstream(checked, std::ios::binary) << html;
    const command_result dump = run_command(chromium_command(chromium, profile, "--dump-dom", checked, window_size));
    dump_output = dump.output;
    EXPECT_EQ(dump.status, 0) << dump.output;
    const size_t open = dump.output.find("<pre id=\"check-result\">");
    EXPECT_NE(open, std::string::npos) << "the page's check did not run:\n" << dump.output;
    if (open == std::string::npos) return nullptr;
    const size_t from = open + std::strlen("<pre id=\"check-result\">");
    const size_t close = dump.output.find("</pre>", from);
    EXPECT_NE(close, std::string::npos);
    if (close == std::string::npos) return nullptr;
    return nlohmann::json::parse(unescape_text(dump.output.substr(from, close - from)));
}

struct rgb_picture {
    unsigned width = 0, height = 0;
    std::vector<uint8_t> rgb;
};

inline rgb_picture read_png(const std::string& path) {
    rgb_picture picture;
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return picture;
    image.format = PNG_FORMAT_RGB;
    picture.rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, picture.rgb.data(), 0, nullptr)) return {};
    picture.width = image.width;
    picture.height = image.height;
    return picture;
}

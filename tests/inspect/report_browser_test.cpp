// The report page of the sample extraction with both tapes, opened in
// headless Chromium as a person would open it: it loads without an error,
// requests nothing from outside the file, its image decodes, the file table
// and the histograms are filled, and a screenshot shows the loading screen.
// The report, the checked copy and the screenshot stay in the build
// directory (report-output/) for a person to look at.
#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>

#include "inspect_support.h"
#include "support/scratch_dir.h"

namespace {

// Runs in the page before anything else loads; on the load event it writes
// what it found into a <pre id="check-result"> as JSON, which --dump-dom
// then prints.
constexpr const char* page_check = R"js(<script>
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
  var images = Array.prototype.slice.call(document.images);
  var screen = document.getElementById('loading-screen');
  var box = screen ? screen.getBoundingClientRect() : {left: 0, top: 0, width: 0, height: 0};
  var result = {
    images: images.length,
    images_decoded: images.filter(function (i) { return i.complete && i.naturalWidth > 0; }).length,
    file_rows: document.querySelectorAll('table.files tbody tr').length,
    histogram_bars: Array.prototype.map.call(document.querySelectorAll('svg.histogram'),
                                             function (s) { return s.querySelectorAll('rect.bar').length; }),
    threshold_lines: document.querySelectorAll('svg.histogram line.threshold').length,
    block_rows: document.querySelectorAll('table.blocks tbody tr').length,
    requested: performance.getEntriesByType('resource').map(function (e) { return e.name; }),
    screen_box: [box.left + window.scrollX, box.top + window.scrollY, box.width, box.height],
    problems: window.__problems
  };
  var pre = document.createElement('pre');
  pre.id = 'check-result';
  pre.textContent = JSON.stringify(result);
  document.body.appendChild(pre);
});
</script>)js";

constexpr const char* window_size = "1280,2400";

std::string chromium_path() {
    const command_result which = run_command("command -v chromium");
    if (which.status != 0) return "";
    std::string path = which.output;
    while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
    return path;
}

// Headless, offline (every host name fails to resolve), with a fresh profile.
std::string chromium_command(const std::string& chromium, const std::string& profile,
                             const std::string& action, const std::string& page) {
    return "timeout 120 " +
           shell_words({chromium, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
                         "--no-first-run", "--disable-background-networking",
                         "--disable-component-update", "--disable-sync", "--hide-scrollbars",
                         "--enable-logging=stderr", "--v=0", "--host-resolver-rules=MAP * ~NOTFOUND",
                         "--user-data-dir=" + profile, std::string("--window-size=") + window_size,
                         action, "file://" + page});
}

std::string unescape_text(std::string text) {
    const std::pair<const char*, const char*> entities[] = {{"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}};
    for (const auto& [entity, plain] : entities) {
        for (size_t at = text.find(entity); at != std::string::npos; at = text.find(entity, at + 1)) {
            text.replace(at, std::strlen(entity), plain);
        }
    }
    return text;
}

struct rgb_picture {
    unsigned width = 0, height = 0;
    std::vector<uint8_t> rgb;
};

rgb_picture read_png(const std::string& path) {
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

TEST(ReportInBrowser, SampleReportLoadsCleanlyAndShowsTheLoadingScreen) {
    const std::string chromium = chromium_path();
    if (chromium.empty()) {
        GTEST_SKIP() << "chromium is not installed (bash scripts/setup.sh installs it): "
                        "the report's browser test cannot run";
    }
    const std::filesystem::path out = QUORLINGS_TEST_OUTPUT_DIR;
    std::filesystem::create_directories(out);
    const std::string report = (out / "report.html").string();
    const command_result made = run_inspect({"report", sample_extraction(""), "--tap",
                                             sample_path("side_a.tap"), sample_path("side_b.tap"), "-o", report});
    ASSERT_EQ(made.status, 0) << made.output;

    // The checked copy: the same page with the check as the head's first child.
    std::string page = read_text(report);
    const size_t head = page.find("<head>");
    ASSERT_NE(head, std::string::npos);
    page.insert(head + 6, page_check);
    const std::string checked = (out / "report_checked.html").string();
    std::ofstream(checked, std::ios::binary) << page;

    scratch_dir profile;
    const command_result dump = run_command(chromium_command(chromium, profile / "dump", "--dump-dom", checked));
    ASSERT_EQ(dump.status, 0) << dump.output;
    const size_t open = dump.output.find("<pre id=\"check-result\">");
    ASSERT_NE(open, std::string::npos) << "the page's check did not run:\n" << dump.output;
    const size_t from = open + std::strlen("<pre id=\"check-result\">");
    const size_t close = dump.output.find("</pre>", from);
    ASSERT_NE(close, std::string::npos);
    const nlohmann::json result = nlohmann::json::parse(unescape_text(dump.output.substr(from, close - from)));

    EXPECT_EQ(result["problems"], nlohmann::json::array()) << result.dump(1);
    EXPECT_EQ(dump.output.find(":CONSOLE"), std::string::npos) << "the page wrote to the console:\n" << dump.output;
    for (const auto& name : result["requested"]) {
        EXPECT_EQ(name.get<std::string>().rfind("data:", 0), 0u) << "requested from outside the page: " << name;
    }
    EXPECT_GE(result["images"].get<int>(), 1);
    EXPECT_EQ(result["images_decoded"], result["images"]) << "an image did not decode";
    EXPECT_EQ(result["file_rows"].get<int>(), 11);
    ASSERT_EQ(result["histogram_bars"].size(), 2u) << "one histogram per side";
    for (const auto& bars : result["histogram_bars"]) EXPECT_GE(bars.get<int>(), 2) << "a peak per pulse length";
    EXPECT_EQ(result["threshold_lines"].get<int>(), 2) << "side A's two thresholds";
    EXPECT_EQ(result["block_rows"].get<int>(), 2) << "side A's header and program";

    // The screenshot is taken of the report itself, at the same window size,
    // so the loading screen lies where the check found it.
    const std::string shot = (out / "report.png").string();
    std::filesystem::remove(shot);
    const command_result taken =
        run_command(chromium_command(chromium, profile / "shot", "--screenshot=" + shot, report));
    ASSERT_EQ(taken.status, 0) << taken.output;
    const rgb_picture picture = read_png(shot);
    ASSERT_GT(picture.width, 0u) << "no screenshot at " << shot;
    const auto& box = result["screen_box"];
    const int left = static_cast<int>(box[0].get<double>()), top = static_cast<int>(box[1].get<double>());
    const int width = static_cast<int>(box[2].get<double>()), height = static_cast<int>(box[3].get<double>());
    ASSERT_GT(width, 100);
    ASSERT_LE(static_cast<unsigned>(left + width), picture.width);
    ASSERT_LE(static_cast<unsigned>(top + height), picture.height);
    std::set<uint32_t> colours;
    int lit = 0;
    for (int y = top + 2; y < top + height - 2; ++y) {
        for (int x = left + 2; x < left + width - 2; ++x) {
            const uint8_t* p = &picture.rgb[3 * (static_cast<size_t>(y) * picture.width + static_cast<size_t>(x))];
            colours.insert(uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2]);
            lit += p[0] + p[1] + p[2] > 90;
        }
    }
    // The sample's screen: a black border around a picture in many colours.
    EXPECT_GE(colours.size(), 8u) << "the loading-screen area looks blank in " << shot;
    EXPECT_GT(lit, width * height / 20) << "the loading-screen area is nearly all dark in " << shot;
}

}  // namespace

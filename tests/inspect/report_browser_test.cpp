// The report page of the sample extraction with both tapes, opened in
// headless Chromium as a person would open it: it loads without an error,
// requests nothing from outside the file, its image decodes, the file table
// and the histograms are filled, and a screenshot shows the loading screen.
// The report, the checked copy and the screenshot stay in the build
// directory (report-output/) for a person to look at.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>

#include "browser_support.h"
#include "support/scratch_dir.h"

namespace {

// What the page holds once loaded, for the check that page_check_script
// wraps around it.
constexpr const char* page_measures = R"js(
  var images = Array.prototype.slice.call(document.images);
  var screen = document.getElementById('loading-screen');
  var box = screen ? screen.getBoundingClientRect() : {left: 0, top: 0, width: 0, height: 0};
  return {
    images: images.length,
    images_decoded: images.filter(function (i) { return i.complete && i.naturalWidth > 0; }).length,
    file_rows: document.querySelectorAll('table.files tbody tr').length,
    histogram_bars: Array.prototype.map.call(document.querySelectorAll('svg.histogram'),
                                             function (s) { return s.querySelectorAll('rect.bar').length; }),
    threshold_lines: document.querySelectorAll('svg.histogram line.threshold').length,
    block_rows: document.querySelectorAll('table.blocks tbody tr').length,
    screen_box: [box.left + window.scrollX, box.top + window.scrollY, box.width, box.height]
  };
)js";

constexpr const char* window_size = "1280,2400";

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

    scratch_dir profile;
    std::string dump_output;
    const nlohmann::json result = run_page_check(chromium, profile / "dump", report,
                                                 (out / "report_checked.html").string(),
                                                 page_check_script(page_measures),
                                                 window_size, dump_output);
    ASSERT_FALSE(result.is_null());

    EXPECT_EQ(result["problems"], nlohmann::json::array()) << result.dump(1);
    EXPECT_EQ(dump_output.find(":CONSOLE"), std::string::npos) << "the page wrote to the console:\n" << dump_output;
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
        run_command(chromium_command(chromium, profile / "shot", "--screenshot=" + shot, report, window_size));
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

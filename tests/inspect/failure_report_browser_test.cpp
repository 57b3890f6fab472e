// The page of a failed run, from the error document of the real extractor
// run on the sample with a dropout in side-B file 4 (40 pulses of 2040
// cycles in the middle of its data), opened in headless Chromium at a
// laptop's and a phone's width: it loads without an error, fetches nothing,
// names the file, lists the dropout, plots the pulses around it against the
// side's classes, and nothing but the plots (which scroll in their boxes) is
// wider than a phone. The page and its screenshot stay in the build
// directory (report-output/) for a person to look at.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "browser_support.h"
#include "sample/master/tap_format.h"
#include "support/scratch_dir.h"

namespace {

constexpr const char* failure_measures = R"js(
  function count(selector) { return document.querySelectorAll(selector).length; }
  var advice = document.querySelector('.advice');
  return {
    failures: count('section.failure'),
    title: (document.querySelector('section.failure h2') || {}).textContent,
    suspects: Array.prototype.map.call(document.querySelectorAll('ul.suspects li'), function (l) { return l.textContent; }),
    advice: advice ? advice.textContent : '',
    class_bands: count('svg.failure-histogram rect.class-band'),
    bars_in_class: count('svg.failure-histogram rect.bar'),
    bars_outside: count('svg.failure-histogram rect.bar-out'),
    pulses_outside: count('svg.pulses rect.pulse-out'),
    suspect_marks: count('svg.side-strip rect.suspect'),
    page_width: document.documentElement.scrollWidth,
    window_width: window.innerWidth
  };
)js";

TEST(FailureReportInBrowser, TheDropoutPageLoadsCleanlyAtLaptopAndPhoneWidths) {
    const std::string chromium = chromium_path();
    if (chromium.empty()) {
        GTEST_SKIP() << "chromium is not installed (bash scripts/setup.sh installs it): "
                        "the failure page's browser test cannot run";
    }
    const std::filesystem::path out = QUORLINGS_TEST_OUTPUT_DIR;
    std::filesystem::create_directories(out);
    // The images and the document beside the page, named as a user names
    // them, so that the page (and its screenshot) shows short names.
    pulse_vector pulses = sample_pulses("side_b.tap");
    std::fill(pulses.begin() + 260000, pulses.begin() + 260040, 2040u);
    ASSERT_TRUE(write_bytes((out / "dump_side_b.tap").string(), tap_image_v1(pulses)));
    std::filesystem::copy_file(sample_path("side_a.tap"), out / "dump_side_a.tap",
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::remove(out / "errors.json");
    const std::string in_out = "cd " + shell_words({out.string()}) + " && ";
    const command_result extracted = run_command(
        in_out + shell_words({QUORLINGS_TOOL_PATH, "--json-errors", "errors.json", "dump_side_a.tap",
                              "dump_side_b.tap", "."}));
    ASSERT_EQ(extracted.status, 2) << extracted.output;
    const command_result made = run_command(
        in_out + shell_words({QUORLINGS_INSPECT_PATH, "report", "errors.json", "--tap", "dump_side_a.tap",
                              "dump_side_b.tap", "-o", "report-failure.html"}));
    ASSERT_EQ(made.status, 0) << made.output;
    const std::string page = (out / "report-failure.html").string();

    scratch_dir profile;
    for (const char* window : {"1280,1400", "390,2400"}) {
        std::string dump_output;
        const nlohmann::json r = run_page_check(chromium, profile / window, page,
                                                (out / "report-failure_checked.html").string(),
                                                page_check_script(failure_measures), window, dump_output);
        ASSERT_FALSE(r.is_null()) << window;
        EXPECT_EQ(r["problems"], nlohmann::json::array()) << window << r.dump(1);
        EXPECT_EQ(dump_output.find(":CONSOLE"), std::string::npos) << dump_output;
        EXPECT_EQ(r["requested"], nlohmann::json::array()) << "the page fetches nothing";
        EXPECT_EQ(r["failures"], 1) << window;
        EXPECT_EQ(r["title"], "Side-B file 4 (the 5th of 11) did not load");
        ASSERT_GE(r["suspects"].size(), 1u);
        EXPECT_NE(r["suspects"][0].get<std::string>().find("40 pulses of 2,040 cycles"), std::string::npos)
            << r["suspects"];
        EXPECT_NE(r["advice"].get<std::string>().find("Record side B again from 1:"), std::string::npos)
            << r["advice"];
        EXPECT_EQ(r["class_bands"], 2) << "the side's two pulse classes";
        EXPECT_GE(r["bars_in_class"].get<int>(), 2);
        EXPECT_GE(r["bars_outside"].get<int>(), 1) << "the dropout's pulses";
        EXPECT_GE(r["pulses_outside"].get<int>(), 1);
        EXPECT_GE(r["suspect_marks"].get<int>(), 1);
        EXPECT_LE(r["page_width"].get<int>(), r["window_width"].get<int>()) << window << ": the page is wider";
    }

    // The screenshot: the dropout shows in red.
    const std::string shot = (out / "report-failure.png").string();
    std::filesystem::remove(shot);
    const command_result taken =
        run_command(chromium_command(chromium, profile / "shot", "--screenshot=" + shot, page, "1100,1300"));
    ASSERT_EQ(taken.status, 0) << taken.output;
    const rgb_picture picture = read_png(shot);
    ASSERT_GT(picture.width, 0u) << "no screenshot at " << shot;
    size_t red = 0;
    for (size_t i = 0; i + 2 < picture.rgb.size(); i += 3) {
        red += picture.rgb[i] == 0xE3 && picture.rgb[i + 1] == 0x00 && picture.rgb[i + 2] == 0x1B;
    }
    EXPECT_GT(red, 50u) << "no red marks in " << shot;
}

}  // namespace

// Command-line options for recordings and their summary lines.
#include "tool/recording_args.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// The value of option at argv[i]: "--name=value" or "--name value" (then
// i moves past it); null when argv[i] is not the option.
const char* option_value(int argc, char** argv, int* i, const char* name) {
    // Returns a pointer into argv or a literal, so the caller has nothing to free.
    const size_t n = std::strlen(name);
    if (std::strncmp(argv[*i], name, n) != 0) return nullptr;
    if (argv[*i][n] == '=') return argv[*i] + n + 1;
    // A longer word that merely starts with the name, such as "--channels", is not this option.
    if (argv[*i][n] != '\0') return nullptr;
    // An option without its value gives an empty string, not null: the caller still recognizes the
    // option and then refuses the empty value.
    if (*i + 1 >= argc) return "";
    // Moves the caller's index, so its loop skips the value. The value is taken whatever it starts
    // with, which lets "--speed -2" work.
    return argv[++*i];
}

bool parse_number(const char* text, double* value) {
    char* end = nullptr;
    *value = std::strtod(text, &end);
    // The whole text must be a number: "2x" leaves end at the x. Empty text leaves end on the
    // terminator and needs its own test, and isfinite refuses "inf" and "nan", which strtod
    // accepts.
    return *text != '\0' && *end == '\0' && std::isfinite(*value);
}

}  // namespace

// Takes its own options out of argv and closes the gaps, returning the new argument count. "prog
// --speed 2 a b" becomes "prog a b" and returns 3. At a bad value it fills message and returns -1,
// with argv possibly half compacted.
int take_recording_options(int argc, char** argv, recording_options* options, char* message,
                           int32_t message_size) {
    const auto bad = [&](const char* what, const char* value) {
        // The third character tells the options apart: 'c' in "--channel", 's' in "--speed".
        // Another option reported through here would need its own wording.
        std::snprintf(message, static_cast<size_t>(message_size), "%s: not %s: '%s'",
                      what, what[2] == 'c' ? "a channel number from 1 up" : "a percentage or auto", value);
        return -1;
    };
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const char* value = nullptr;
        if (std::strcmp(argv[i], "--invert") == 0) {
            options->invert = true;
        } else if ((value = option_value(argc, argv, &i, "--channel")) != nullptr) {
            double channel = 0.0;
            // The range is checked while the value is still a double, so the cast below is exact;
            // 2.5 fails the floor test.
            if (!parse_number(value, &channel) || channel < 1 || channel > 1024 ||
                channel != std::floor(channel)) {
                return bad("--channel", value);
            }
            options->channel = static_cast<int32_t>(channel);
        } else if ((value = option_value(argc, argv, &i, "--speed")) != nullptr) {
            double percent = 0.0;
            if (std::strcmp(value, "auto") == 0) {
                options->speed_auto = true;
            } else if (parse_number(value, &percent) && percent > -50.0 && percent < 50.0) {
                // Cleared so that a percentage given after "--speed auto" overrides it.
                options->speed_auto = false;
                options->speed_percent = percent;
            } else {
                return bad("--speed", value);
            }
        } else {
            // kept never passes i, so no argument is overwritten before it has been read.
            argv[kept++] = argv[i];
        }
    }
    return kept;
}

// The paths must come in the order the last attempt read the sides, because they are paired with
// session.facts by index; main swaps them after a second attempt.
void print_recording_summary(std::FILE* out, const recording_session& session,
                             const char* side_a_path, const char* side_b_path) {
    const char* paths[2] = {side_a_path, side_b_path};
    const recording_options& o = session.options;
    // Channel 0 stands for "not given", as the parser accepts only 1 and up. "--speed 0" likewise
    // counts as not given.
    const bool options_given = o.channel != 0 || o.invert || o.speed_auto || o.speed_percent != 0.0;
    if (options_given && !session.facts[0].is_recording && !session.facts[1].is_recording) {
        std::fprintf(out, "note: --channel, --invert and --speed apply to recordings only; both sides are "
                          "TAP images\n");
    }
    for (int side = 0; side < 2; ++side) {
        const recording_facts& f = session.facts[side];
        if (!f.is_recording) continue;
        std::fprintf(out, "side %c: %s: channel %d of %d%s, %s, ", "AB"[side], paths[side], f.channel,
                     f.channels, f.channel_chosen && f.channels > 1 ? " (strongest)" : "",
                     recording_polarity_name(f));
        // Tested first, so a correction measured by auto is shown even when it is zero.
        if (session.options.speed_auto) {
            std::fprintf(out, "speed corrected by %+.2f %% (--speed auto, measured on side A's leader)\n",
                         f.applied_speed_percent);
        } else if (f.applied_speed_percent != 0.0) {
            std::fprintf(out, "speed corrected by %+.2f %% (--speed)\n", f.applied_speed_percent);
        } else if (f.leader_found) {
            // Nothing was corrected here; the leader's measured deviation is only reported.
            std::fprintf(out, "speed as recorded (its leader runs %+.2f %%)\n", f.measured_speed_percent);
        } else {
            std::fprintf(out, "speed as recorded\n");
        }
        char cut_short[160];
        if (recording_cut_short_text(f, cut_short, sizeof cut_short)) {
            std::fprintf(out, "warning: side %c: %s: %s\n", "AB"[side], paths[side], cut_short);
        }
    }
}

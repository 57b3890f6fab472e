// What the web page calls in the extractor's module besides its main():
// handing over a recording the browser decoded, telling the sides apart
// after a run, and drawing the loading screen of an extraction's loader
// file.
#pragma once

#include <cstdint>

extern "C" {

// The samples of the recording the extractor will be given as name, in
// format (the container and codec: "Ogg Vorbis", lossy for MP3, Vorbis and
// Opus, whose codecs move the edges):
// frames interleaved frames of channels samples, 16-bit codes where bits is
// 8 or 16 (the file's PCM width), floats at full scale 1 otherwise (bits 0
// for float or compressed files, 24 or 32 for wider PCM). The block is the
// page's (malloc) and stays in place for the run. declared_frames is the
// length a WAV header states (0 for other files): a file that holds less
// is refused as cut short. 0 when taken.
int quorlings_web_add_recording(const char* name, const char* format, int32_t lossy, int32_t sample_rate,
                                int32_t channels, int32_t bits, void* samples, int32_t frames,
                                double declared_frames);

// The loading screen of the loader file at path, as quorlings-inspect
// screen draws it without a character ROM: view_width x view_height RGBA
// pixels, row by row, valid until the next call; null when the file cannot
// be read.
const uint8_t* quorlings_web_screen(const char* loader_path);

// After a successful or salvaged run: reads the two inputs again as the
// extraction read them (the recording options as the tool took them) and
// returns which of them was side B (0 or 1), -1 when that cannot be told.
// starts gets, for each of the side_b_file_count files of the tape file (or
// partial tape file) at tape_path, the seconds of side B before its load
// began (-1 for a missing file); each input that is a recording is written
// as a TAP image to first_tap or second_tap.
int quorlings_web_sides(const char* first, const char* second, int32_t channel, int32_t invert, int32_t speed_auto,
                        double speed_percent, const char* tape_path, const char* first_tap, const char* second_tap,
                        double* starts);

// 1 when the last screen drew characters from the character ROM's place
// with the project's own font (the system carries no character ROM).
int quorlings_web_screen_used_own_font();
}

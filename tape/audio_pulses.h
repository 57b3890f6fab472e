// Pulse detection in a sampled tape signal: what the datasette's read
// amplifier and Schmitt trigger make of the head signal, done on samples.
//
// One edge_detector follows one channel. It takes off each sample the mean
// of the 2 ms around it, which removes DC offset and hum, and compares the
// result with a hysteresis band around a centre line. The centre follows
// the midpoints of the last peaks and troughs (averaged over a few
// half-waves) and the band's half-width is a fraction of the last swing, so
// the trigger follows slow level changes and fades while noise smaller than
// the band cannot split a pulse; in a pause the band keeps the size of the
// last wave, so noise in the silence gives no edges. The band is also held
// above the recording's noise floor, the level of its quiet stretches
// (measure_noise in the source): once hiss in a long pause crosses the band
// of the last wave, the band would otherwise shrink to the size of the hiss
// and every ripple of it would be an edge. An edge is placed where
// the signal last crossed the centre line before it left the band,
// interpolated between the two samples, so pulse lengths come out finer
// than a sample period. Both edge directions are kept: a pulse is one full
// period from an edge to the next edge of the same direction, and which
// direction the machine would see depends on the polarity of the recording
// chain, settled once the start of the side has been seen
// (edge_detector_rising).
//
// The samples go through in chunks: the filter over a chunk, then the
// trigger over its result, each a tight loop of its own.
//
// Not modelled: the deck's own frequency response (the recording carries
// it) and dropouts deeper than the band (those pulses are lost, as on the
// machine).
#pragma once

#include <cstdint>
#include <cstdlib>

// Samples of recent history kept for finding the centre-line crossing
// behind a trigger. At 192 kHz it holds 2.7 ms, more than half of the
// slowest wave that is still a pulse rather than a pause edge.
inline constexpr int32_t edge_history = 512;
// Samples taken through each stage at a time: the filter runs over a chunk,
// then the trigger over its result, each a tight loop of its own.
inline constexpr int32_t detector_chunk = 2048;

// A pilot tone: this many consecutive pulses within pilot_tolerance of the
// one before and of plausible length.
inline constexpr int32_t pilot_pulses = 1000;
inline constexpr float pilot_tolerance = 0.08f;

// Periods in samples, in a block of memory grown with realloc (which moves
// large blocks by remapping rather than copying) so that, once converted
// in place, it can be handed over as a pulse list (free_pulse_list).
struct period_list {
    float* values;
    int64_t count;
    int64_t capacity;
};

// Makes room for `more` periods at once, doubling the block at least;
// false when memory runs out.
bool period_list_reserve(period_list& list, int64_t more);
// Appends one period; false when memory runs out (the period is dropped).
bool period_list_push(period_list& list, float period);
void period_list_free(period_list& list);

// A lossy codec spreads a block's last waves into the silence after it:
// the tape's carrier rings on at a fifth of its level or less and dies away
// within a codec frame, and every ring crosses a band that shrinks with it.
// The periods of such a fading run are held back as a tail of the list
// while they may still prove to be ringing: the run is one when it ends in
// a pause, dies away (its last wave at most half its first) and lasts no
// longer than a frame; then its periods are the pause's opening and join
// it. One tail is kept per edge direction.
struct ring_tail {
    double start;  // the edge before the run's first period, in samples
    float strong;  // swing of the last period at the block's level
    float first;   // swing of the run's first period
    float last;    // and of its last
    int32_t count; // periods in the run, at the end of the list
};

// The trigger's band, following the signal's level (see follow_level).
struct hysteresis {
    float centre;
    float band;        // half-width of the hysteresis band
    float band_floor;  // the band is never narrower: the noise floor's, or 1.5 steps of the sample format
    float high_limit;  // centre + band
    float low_limit;   // centre - band
    float last_peak;
    float last_trough;
};

struct edge_detector {
    // Hum and DC removal: the mean of the last `window` samples is taken
    // off the sample in the window's middle. 16-bit PCM is summed as the
    // integers it holds (exact, and cheapest), float samples in double
    // precision.
    int32_t window;
    double window_sum;
    // The raw samples and the filtered signal of the chunk in progress,
    // behind the last edge_history ones of the chunks before; index
    // edge_history holds sample chunk_start. 16-bit PCM is kept as its
    // codes, with the running sum of all codes so far at each sample
    // (modulo 2^32; a difference of two is exact); other samples as floats.
    int64_t chunk_start;
    int32_t codes[edge_history + detector_chunk];
    uint32_t running_sum[edge_history + detector_chunk];
    float input[edge_history + detector_chunk];
    float history[edge_history + detector_chunk];
    // Noise floor. The filtered signal is looked at in blocks of
    // level_block samples (2 ms, the window's length) counted from the
    // recording's start, each by its largest magnitude. signal_level follows
    // the loudest recent blocks and falls by block_decay a block; a block
    // well below it is quiet (a pause, or the silence around the tape
    // signal), and noise_level follows the quiet blocks' peaks. The band's
    // floor is a margin above noise_level, quantum_floor at least.
    int32_t level_block;
    int32_t block_filled;
    float block_peak;
    float block_decay;
    float signal_level;
    float noise_level;
    float quantum_floor;
    // The band's floor in force at each sample of the chunk in progress
    // (from the end of each level block on, what that block measured), so
    // the trigger looks up the floor at a half-wave's end without a test;
    // and the floor at the chunk's end.
    float floor_at[detector_chunk];
    float chunk_end_floor;
    // Trigger state: +1 above the band, -1 below it, 0 not yet either.
    int32_t state;
    hysteresis level;
    float peak;            // extreme of the half-wave in progress
    int64_t last_trigger;  // sample at which the band was last left
    // The triggers of the chunk in progress, timed once the trigger has
    // gone through it: the sample (counted from chunk_start), the centre
    // line the edge is placed on, and the swing from the half-wave before
    // to the one the trigger ends (the wave the edge closes).
    int32_t trigger_sample[detector_chunk];
    float trigger_centre[detector_chunk];
    float trigger_swing[detector_chunk];
    // Last edge of each direction, in samples; negative before the first.
    double last_rise;
    double last_fall;
    // Codec ringing at the end of each direction's periods so far.
    ring_tail rise_ring;
    ring_tail fall_ring;
    // Periods of at least this many samples are pauses; a fading run of at
    // most ring_samples before one is ringing.
    float pause_samples;
    float ring_samples;
    // The direction whose periods are kept: 0 both until the polarity is
    // settled, then +1 rising or -1 falling. invert: the other direction
    // than the automatic choice.
    int32_t keep;
    bool invert;
    // Pulse periods in samples, one per pair of edges of one direction.
    period_list rise_periods;
    period_list fall_periods;
    bool out_of_memory;
    // Regularity of the rising-edge periods: the longest and current run
    // of pilot-like pulses, and how many pulses continued a run at all.
    int32_t run_length;
    int32_t longest_run;
    int64_t regular_pulses;
    // Set by the reader once no other channel is compared with this one.
    bool only_channel;
    float cycles_per_sample;
    // Level facts of the raw samples.
    double sum;
    double sum_squares;
    float peak_level;
    float clip_level;
    int64_t clipped;
};

// Prepares a detector for a recording at sample_rate with the given
// quantisation step (2 / 2^bits for PCM; a tiny value for float data).
void edge_detector_start(edge_detector& d, int32_t sample_rate, float quantum, bool invert);
// Releases the period lists.
void edge_detector_finish(edge_detector& d);

// Feeds count samples in full-scale units, taking every stride-th value.
// Feeding in blocks gives the same edges as feeding sample by sample. A
// detector is fed one kind of samples only, these or the 16-bit ones.
void edge_detector_feed(edge_detector& d, const float* samples, int32_t count, int32_t stride);
// The same for 16-bit PCM samples as stored, which spares the conversion
// of the channels not followed.
void edge_detector_feed_pcm16(edge_detector& d, const int16_t* samples, int32_t count, int32_t stride);

// Polarity: which edge direction gives the tighter pulse-length classes
// over the first scan pulses of a side (its pilot and the blocks after it).
// From the wrong edge every period is the average of two true neighbours,
// which adds a class between each two and halves the mean change from one
// pulse to the next; the direction with the larger mean change is taken
// (rising on a tie: a recording whose signal rises at the start of each
// period, as a non-inverting chain gives it, is the usual case), and the
// other with invert. The detector settles it as soon as it has seen the
// scan pulses and a pilot; this gives the answer for a shorter recording
// too. Returns true for rising edges.
bool edge_detector_rising(const edge_detector& d);

// Converts count periods in samples into whole CPU cycles at factor cycles
// per sample, into pulses (which may be the periods' own memory). The
// rounding is done on the running total, so the recording's length in
// cycles is kept exactly and no error accumulates.
void periods_to_pulses(const float* periods, int64_t count, double factor, uint32_t* pulses);

// The standard ROM leader: the first run of pilot_pulses or more pulses
// near 384 cycles (within 15 %). On success stores the deck's speed
// deviation in per cent (positive: the deck ran fast, so the pulses came
// out short) and returns true.
bool measure_leader_speed(const uint32_t* pulses, int32_t count, double* speed_percent);

// Scales pulse lengths in place by factor, rounding on the running total.
void scale_pulses(uint32_t* pulses, int32_t count, double factor);

// Hiss in the silence before the first tone gives edges of no meaning: the
// pulses before the first 256 regular ones (a pilot or leader) are joined
// into one, a pause ending at the tone's first edge, as on the tape. Returns
// the new count.
int32_t merge_lead_in(uint32_t* pulses, int32_t count, float cycles_per_sample);

// A recording is kept as the pulse list a version-1 TAP image can hold
// (tap_writer.h), so that a TAP converted from it reads back as the very
// pulses the extractor loaded and both give the same extraction. Pulses
// below the exact form become whole 8-cycle units, at least one; longer
// ones stay exact, and one longer than an entry holds is cut into entries
// as the image stores it. The rounding is done on the running total, like
// the conversion from periods: each short pulse absorbs what the ones before
// it were rounded by, so edges stay within 4 cycles of where they were
// found (but for glitches lengthened to one unit). Rounding each pulse alone would let the error of the half-way
// cases pile up, by tens of thousands of cycles over a side, as the
// detected lengths of each pulse class sit off the unit grid in one
// direction. An exact pulse takes up the remainder. Returns the new count,
// or -1 when there is no memory for the cut pulses (the list, already
// rounded, is still the caller's to free).
int32_t keep_as_tap_pulses(uint32_t** pulses, int32_t count);

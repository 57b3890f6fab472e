// The progress display: one line on the error stream that each call
// rewrites in place.
#pragma once

// Prints "\r<label> <percent>%" with the label in 20 columns and the
// percentage in 3; the line is ended only at exactly 100, so every other
// call leaves it open for the next one (or for an error text, which begins
// with a newline) to follow.
void print_progress(const char* label, int percent);

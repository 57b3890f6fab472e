// The extractor's --help and --version: what a user asks of the program
// before giving it a cassette.
#pragma once

#include <cstdio>

// When --help or --version stands among the arguments (the first of them
// wins), prints the usage with every option and the exit statuses, or
// "quorlings-extract VERSION", on out and returns 0 (the exit status);
// otherwise prints nothing and returns -1.
int answer_help_or_version(int argc, char** argv, std::FILE* out);

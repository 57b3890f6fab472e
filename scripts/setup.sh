#!/usr/bin/env bash
# Installs, from Debian's packages, whatever this machine lacks.
#
#   setup.sh --run    what building and running the two tools needs: compiler,
#                     CMake, Ninja, and the inspector's libraries (libpng,
#                     nlohmann-json, CLI11, libmd)
#   setup.sh [--test] all of that, and what the tests, benchmarks and fuzzers
#                     need: GoogleTest, Google Benchmark, the 64tass assembler
#                     (to rebuild the sample cassette), clang with its
#                     fuzzing runtime and Chromium (the report page's test
#                     opens it in the headless browser), lame (an MP3
#                     rendition of the renditions test), with emscripten,
#                     node and npm for the web page and its browser test,
#                     and what --windows and --package need
#   setup.sh --web    what --run needs, and emscripten for the web page
#   setup.sh --windows  the mingw-w64 cross-compiler, its zlib, wine (to test
#                     the Windows programs), dpkg-dev (to unpack Debian's
#                     source packages of the other libraries) and zip
#   setup.sh --package  what cpack -G DEB and its check need: dpkg-dev, lintian
set -euo pipefail

mode="${1:---test}"
case "$mode" in
    --run | --test | --web | --windows | --package) ;;
    *) echo "usage: $0 [--run | --test | --web | --windows | --package]" >&2; exit 1 ;;
esac

need=()
if [ "$mode" = --windows ] || [ "$mode" = --test ]; then
    command -v x86_64-w64-mingw32-g++-win32 >/dev/null || need+=(g++-mingw-w64-x86-64-win32)
    [ -f /usr/x86_64-w64-mingw32/lib/libz.a ] || need+=(libz-mingw-w64-dev)
    command -v wine >/dev/null || need+=(wine wine64)
    command -v zip >/dev/null || need+=(zip)
fi
if [ "$mode" = --windows ] || [ "$mode" = --package ] || [ "$mode" = --test ]; then
    command -v dpkg-source >/dev/null || need+=(dpkg-dev)
fi
if [ "$mode" = --package ] || [ "$mode" = --test ]; then
    command -v lintian >/dev/null || need+=(lintian)
fi
command -v cmake >/dev/null || need+=(cmake)
command -v g++ >/dev/null || need+=(g++)
command -v ninja >/dev/null || need+=(ninja-build)
[ -f /usr/include/png.h ] || need+=(libpng-dev)
[ -f /usr/include/nlohmann/json.hpp ] || need+=(nlohmann-json3-dev)
[ -f /usr/include/CLI/CLI.hpp ] || need+=(libcli11-dev)
[ -f /usr/include/sha2.h ] || need+=(libmd-dev)
# Audio recordings of the cassette are read and written with libsndfile.
[ -f /usr/include/sndfile.h ] || need+=(libsndfile1-dev)
command -v pkg-config >/dev/null || need+=(pkg-config)
# The web page is built with emscripten; its test runs under node.
if [ "$mode" != --run ]; then
    command -v em++ >/dev/null || need+=(emscripten)
fi
if [ "$mode" = --test ]; then
    command -v node >/dev/null || need+=(nodejs)
    command -v npm >/dev/null || need+=(npm)
    command -v 64tass >/dev/null || need+=(64tass)
    command -v clang++ >/dev/null || need+=(clang)
    command -v chromium >/dev/null || need+=(chromium)
    # The renditions test reads an MP3 made by the encoder most are made with.
    command -v lame >/dev/null || need+=(lame)
    [ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
    [ -f /usr/include/benchmark/benchmark.h ] || need+=(libbenchmark-dev)
    ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 \
        || need+=(libclang-rt-dev)
fi

if [ ${#need[@]} -gt 0 ]; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    echo "installing: ${need[*]}"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${need[@]}" >/dev/null
fi

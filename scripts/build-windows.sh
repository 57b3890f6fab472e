#!/usr/bin/env bash
# Cross-compiles quorlings-extract.exe and quorlings-inspect.exe for 64-bit
# Windows with Debian's mingw-w64, as static programs that need no DLL, and
# packs them with their man pages (text and HTML), the README and the
# licence notes of every library linked in:
#
#   scripts/build-windows.sh [BUILD_DIR]     (default: build-windows)
#
# Debian has mingw builds of zlib only; the other libraries are built here
# from Debian's source packages (fetched with apt-get source through a
# private apt configuration in BUILD_DIR, /etc/apt stays as it is), each
# once per version: BUILD_DIR/deps keeps the sources and the installed
# libraries, and a later run rebuilds only what changed.
#
# Result: BUILD_DIR/quorlings-tools-VERSION-windows-x86_64.zip, and the two
# programs in BUILD_DIR/tools.
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir="$PWD"
build="$(realpath -m "${1:-build-windows}")"
deps="$build/deps"
prefix="$deps/prefix"
host=x86_64-w64-mingw32
jobs="$(nproc)"
mkdir -p "$deps/apt/lists/partial" "$deps/apt/cache/archives/partial" "$deps/apt/parts" \
    "$deps/src" "$prefix/licences"

bash scripts/setup.sh --windows

# Debian's source archive of the release this machine runs.
codename="$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")"
echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg]" \
    "http://deb.debian.org/debian $codename main" >"$deps/apt/sources.list"
apt_options=(-o "Dir::Etc::sourcelist=$deps/apt/sources.list"
    -o "Dir::Etc::sourceparts=$deps/apt/parts"
    -o "Dir::State::Lists=$deps/apt/lists"
    -o "Dir::Cache=$deps/apt/cache"
    -o "APT::Sandbox::User=root")
if [ -z "$(find "$deps/apt/lists" -name '*Sources*' -mmin -1440 2>/dev/null)" ]; then
    apt-get "${apt_options[@]}" -qq update
fi

# source_version PACKAGE: the version the archive offers.
source_version() {
    apt-cache "${apt_options[@]}" showsrc "$1" | sed -n 's/^Version: //p' | head -1
}

# fetch PACKAGE: unpacks the source package, with Debian's patches, into
# deps/src/PACKAGE-VERSION (once) and prints that folder.
fetch() {
    local package="$1" version
    version="$(source_version "$package")"
    local folder="$deps/src/$package-$version"
    if [ ! -f "$folder/.unpacked" ]; then
        rm -rf "$folder" "$deps/src/download-$package"
        mkdir -p "$deps/src/download-$package"
        (cd "$deps/src/download-$package" &&
            apt-get "${apt_options[@]}" -qq source --download-only "$package=$version" >/dev/null &&
            dpkg-source --no-check -x ./*.dsc "$folder" >/dev/null)
        rm -rf "$deps/src/download-$package"
        touch "$folder/.unpacked"
    fi
    echo "$folder"
}

cmake_cross=(-G Ninja -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/mingw-w64-x86_64.cmake"
    -DQUORLINGS_WINDOWS_PREFIX="$prefix" -DCMAKE_INSTALL_PREFIX="$prefix"
    -DCMAKE_PREFIX_PATH="$prefix" -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF
    -DCMAKE_POLICY_DEFAULT_CMP0074=NEW)

# build PACKAGE KIND [OPTIONS...]: builds and installs one library into the
# prefix unless this version is there already; KIND is cmake, or sha2 for
# libmd (below).
build() {
    local package="$1" kind="$2"
    shift 2
    local folder version
    folder="$(fetch "$package")"
    version="${folder##*/}"
    local stamp="$prefix/built/$version"
    [ -f "$stamp" ] && return 0
    local work="$deps/work/$package"
    rm -rf "$work"
    mkdir -p "$work" "$prefix/built"
    local started=$SECONDS
    [ "$package" != opus ] || [ -f "$folder/opus_buildtype.cmake" ] || touch "$folder/opus_buildtype.cmake"
    if [ "$kind" = cmake ]; then
        { cmake -S "$folder" -B "$work" "${cmake_cross[@]}" "$@" &&
            cmake --build "$work" -j "$jobs" && cmake --install "$work"; } >"$work.log" 2>&1
    elif [ "$kind" = sha2 ]; then
        # libmd's SHA-2 functions alone, all that the inspector uses of it:
        # its configure step takes longer than everything else of the
        # library, and sha2.c asks the configuration only whether the
        # machine is big-endian (x86-64 is not: an empty config.h).
        {
            : >"$work/config.h" &&
            mkdir -p "$prefix/include" "$prefix/lib/pkgconfig" &&
            $host-gcc-win32 -O2 -I"$work" -I"$folder/include" -c "$folder/src/sha2.c" \
                -o "$work/sha2.o" &&
            $host-ar rcs "$prefix/lib/libmd.a" "$work/sha2.o" &&
            cp "$folder/include/sha2.h" "$prefix/include/" &&
            printf '%s\n' "prefix=$prefix" "Name: libmd" "Description: SHA-2 of libmd" \
                "Version: ${version#libmd-}" "Libs: -L\${prefix}/lib -lmd" \
                "Cflags: -I\${prefix}/include" >"$prefix/lib/pkgconfig/libmd.pc"
        } >"$work.log" 2>&1
    fi || { echo "building $version failed; the log:" >&2; tail -40 "$work.log" >&2; return 1; }
    cp "$folder/debian/copyright" "$prefix/licences/$package.txt"
    rm -f "$prefix/built/$package"-*
    touch "$stamp"
    echo "built $version ($((SECONDS - started)) s)"
}

started=$SECONDS
# Each library starts as soon as those it needs are installed: Vorbis needs
# Ogg, and libsndfile needs FLAC, Vorbis and Opus (all three or none).
# libsndfile reads native FLAC streams only, so FLAC is built without Ogg
# and need not wait for it. The release tarball of Opus 1.3.1 lacks one
# file of its CMake build, which only sets a default build type (given here
# anyway).
build libogg cmake -DINSTALL_DOCS=OFF & ogg=$!
build flac cmake -DWITH_OGG=OFF -DBUILD_CXXLIBS=OFF -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF \
    -DBUILD_DOCS=OFF -DINSTALL_MANPAGES=OFF -DWITH_STACK_PROTECTOR=OFF -DWITH_FORTIFY_SOURCE=OFF &
flac=$!
build opus cmake -DOPUS_BUILD_PROGRAMS=OFF -DOPUS_STACK_PROTECTOR=OFF & opus=$!
build libpng1.6 cmake -DPNG_SHARED=OFF -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF & png=$!
build libmd sha2 & md=$!
wait $ogg
build libvorbis cmake & vorbis=$!
wait $vorbis
wait $flac
wait $opus
# FLAC__NO_DLL: libsndfile calls a static libFLAC, not one in a DLL.
build libsndfile cmake -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF -DENABLE_CPACK=OFF \
    -DENABLE_MPEG=OFF -DBUILD_REGTEST=OFF -DENABLE_EXTERNAL_LIBS=ON -DCMAKE_C_FLAGS=-DFLAC__NO_DLL &
sndfile=$!
wait $png
wait $md
wait $sndfile
echo "libraries ready ($((SECONDS - started)) s)"

# Header-only libraries come from this machine's Debian packages; their
# CMake files find the headers beside them, in the prefix.
mkdir -p "$prefix/include" "$prefix/share/cmake"
cp -a /usr/include/nlohmann /usr/include/CLI "$prefix/include/"
cp -a /usr/share/cmake/nlohmann_json /usr/share/cmake/CLI11 "$prefix/share/cmake/"
cp /usr/share/doc/nlohmann-json3-dev/copyright "$prefix/licences/nlohmann-json.txt"
cp /usr/share/doc/libcli11-dev/copyright "$prefix/licences/cli11.txt"
cp /usr/share/doc/libz-mingw-w64-dev/copyright "$prefix/licences/zlib.txt"
cp /usr/share/doc/gcc-mingw-w64-x86-64-win32-runtime/copyright "$prefix/licences/gcc-runtime.txt"
cp /usr/share/doc/mingw-w64-common/copyright "$prefix/licences/mingw-w64-runtime.txt"

# pkg-config gives the libraries that the static libsndfile needs as well.
printf '#!/bin/sh\nPKG_CONFIG_LIBDIR="%s" exec pkg-config --static "$@"\n' \
    "$prefix/lib/pkgconfig" >"$deps/pkg-config"
chmod +x "$deps/pkg-config"

started=$SECONDS
tools="$build/tools"
cmake -S . -B "$tools" "${cmake_cross[@]}" -DPKG_CONFIG_EXECUTABLE="$deps/pkg-config" \
    -DQUORLINGS_TESTS=OFF -DQUORLINGS_BENCH=OFF >"$tools.log" 2>&1 ||
    { tail -40 "$tools.log" >&2; exit 1; }
cmake --build "$tools" -j "$jobs" --target quorlings-extract quorlings-inspect
x86_64-w64-mingw32-strip "$tools/quorlings-extract.exe" "$tools/quorlings-inspect.exe"
echo "programs built ($((SECONDS - started)) s)"

# The zip: the programs, the man pages as text, the README and one licence
# note per library linked in, all with Windows line ends.
version="$(sed -n 's/^project([a-z_]* VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"
name="quorlings-tools-$version-windows-x86_64"
stage="$build/$name"
rm -rf "$stage" "$build/$name.zip"
mkdir -p "$stage/licences"
crlf() { sed 's/\r*$/\r/' "$1" >"$2"; }
cp "$tools/quorlings-extract.exe" "$tools/quorlings-inspect.exe" "$stage/"
for page in quorlings-extract quorlings-inspect; do
    MANWIDTH=80 groff -man -Tutf8 -P-cbou "docs/man/$page.1" >"$stage/$page.txt.lf"
    crlf "$stage/$page.txt.lf" "$stage/$page.txt"
    rm "$stage/$page.txt.lf"
done
crlf README.md "$stage/README.md"
for note in "$prefix"/licences/*.txt; do crlf "$note" "$stage/licences/${note##*/}"; done
(cd "$build" && zip -qr "$name.zip" "$name")
echo "wrote $build/$name.zip ($(stat -c %s "$build/$name.zip") bytes)"

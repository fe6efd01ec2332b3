#!/usr/bin/env bash
# Lists the files under third_party/ that a build of the vendored libraries reads, so that an
# update keeps only those (third_party/*/README.md says how): what the compiler read in BUILD_DIR
# on this x86-64 machine (ninja's dependency records), what the portable sources include when
# preprocessed for another CPU (aarch64, without SIMD), the licence files and our own files.
#   third-party-files.sh BUILD_DIR   (a built tree of the vendored default, such as build/dev)
set -euo pipefail
checkout=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:?usage: third-party-files.sh BUILD_DIR}")
tp=$checkout/third_party
cd "$tp"

read_on_x86_64() {
  ninja -C "$build" -t deps | sed -n "s#^ *$tp/##p"
}

# Each source of the library objects but the x86 SIMD files, with the library's definitions;
# -MG lists a missing header instead of stopping, and the host's C library stands in for the
# target's (only the names matter).
read_elsewhere() {
  local source compiler
  ninja -C "$build" -t deps | sed -n -E "s#^third_party/([^/]+)/CMakeFiles/[^/]+\.dir/(.*)\.o: .*#\1/\2#p" |
    grep -v -E '_(sse|sse2|avx2)\.cc$' |
    while read -r source; do
      case $source in *.c) compiler=(clang -std=c11) ;; *) compiler=(clang++ -std=c++20) ;; esac
      "${compiler[@]}" --target=aarch64-linux-gnu -MM -MG -isystem /usr/include/x86_64-linux-gnu \
        -DWEBRTC_POSIX -DWEBRTC_LINUX -DWEBRTC_APM_DEBUG_DUMP=0 -DNDEBUG -DWEBRTC_LIBRARY_IMPL \
        -D_GNU_SOURCE -DPFFFT_SIMD_DISABLE -I webrtc-audio-processing/webrtc -I abseil-cpp "$source"
    done | tr -s " \\\\" '\n' | sed -n "s#^$tp/##p"
}

{
  read_on_x86_64
  read_elsewhere
  find . -type f \( -name LICENSE -o -name COPYING -o -name PATENTS -o -name AUTHORS \
    -o -name CMakeLists.txt -o -name README.md \) | sed 's#^\./##'
} | sort -u

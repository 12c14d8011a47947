#!/usr/bin/env bash
# Two clones of one small project in different folders, compiled through the project's own
# compile-cache set-up (cmake/CompileCache.cmake) into a cache of the test's own: the second clone
# compiles from the cache, its dependency files name its own headers, and a changed header, compile
# flag or sanitizer option still compiles anew.
set -euo pipefail
command -v ccache >/dev/null || { echo "no ccache"; exit 77; }
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A cache of the test's own, with none of the caller's settings (CCACHE_DISABLE among them).
while read -r name; do unset "$name"; done < <(compgen -e | grep '^CCACHE_')
export CCACHE_DIR=$work/cache
fail() { echo "FAIL: $*"; exit 1; }

make_clone() {
  mkdir -p "$1/cmake" "$1/include"
  cp "$here/CompileCache.cmake" "$1/cmake/"
  cat >"$1/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(cache_probe LANGUAGES C CXX)
include(cmake/CompileCache.cmake)
add_compile_options(-g ${PROBE_FLAGS})
add_link_options(${PROBE_FLAGS})
include_directories(${CMAKE_SOURCE_DIR}/include)
add_executable(probe main.cpp part.cpp)
CMAKE
  echo 'inline int value() { return 41; }' >"$1/include/value.h"
  printf '#include "value.h"\nint part() { return value() + OFFSET; }\n' >"$1/part.cpp"
  printf '#include <cstdio>\nint part();\nint main() { std::printf("%%d\\n", part()); }\n' >"$1/main.cpp"
}

# Prints "hits misses" of the cache so far.
counts() {
  ccache --print-stats | awk '
    $1 == "direct_cache_hit" || $1 == "preprocessed_cache_hit" { hits += $2 }
    $1 == "cache_miss" { misses += $2 }
    END { print hits + 0, misses + 0 }'
}

# build CLONE FLAGS...: configures (Debug, as the sanitized build) and builds, printing the probe's output.
build() {
  local clone=$1; shift
  local IFS=';'
  cmake -S "$clone" -B "$clone/build" -G Ninja -DCMAKE_BUILD_TYPE=Debug "-DPROBE_FLAGS=$*" >/dev/null
  cmake --build "$clone/build" >/dev/null
  "$clone/build/probe"
}

# expect_compiles WHAT HITS MISSES: the cache counts moved by exactly that much since the last call.
last="0 0"
expect_compiles() {
  local now; now=$(counts)
  read -r h0 m0 <<<"$last"; read -r h1 m1 <<<"$now"
  [ $((h1 - h0)) -eq "$2" ] && [ $((m1 - m0)) -eq "$3" ] ||
    fail "$1: $((h1 - h0)) hits and $((m1 - m0)) misses, expected $2 and $3"
  last=$now
}

make_clone "$work/first/src"
make_clone "$work/second one/src"

[ "$(build "$work/first/src" -DOFFSET=1)" = 42 ] || fail "first clone's probe"
expect_compiles "first clone" 0 2
[ "$(build "$work/second one/src" -DOFFSET=1)" = 42 ] || fail "second clone's probe"
expect_compiles "second clone of the same source" 2 0

# Ninja's record of what the second clone's objects depend on names the second clone's header
# (relative to its build folder), so that an edit there rebuilds.
deps=$(cd "$work/second one/src/build" && ninja -t deps | sed -n 's/^ \+//p' | xargs -d '\n' realpath -m)
grep -q "$work/first" <<<"$deps" && fail "the second clone's dependencies name the first clone's files"
grep -qx "$work/second one/src/include/value.h" <<<"$deps" || fail "the second clone's dependencies miss its header"

echo 'inline int value() { return 50; }' >"$work/second one/src/include/value.h"
[ "$(build "$work/second one/src" -DOFFSET=1)" = 51 ] || fail "a changed header was served from the cache"
expect_compiles "changed header" 0 1

# A changed define compiles the file it changes; the other's preprocessed text is the same.
[ "$(build "$work/second one/src" -DOFFSET=2)" = 52 ] || fail "a changed define was served from the cache"
expect_compiles "changed define" 1 1

[ "$(build "$work/second one/src" -DOFFSET=2 -fsanitize=address)" = 52 ] || fail "sanitized probe"
expect_compiles "sanitizer option" 0 2
echo "compile cache: hits across clones, misses on a changed header, flag and sanitizer option"

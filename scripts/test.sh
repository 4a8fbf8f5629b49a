#!/usr/bin/env bash
# Every test: the release build and the sanitizer build, each configured, built (NUVEXA.COM,
# the agent as a 16-bit DOS program, included) and run, then clang-tidy over src/ and a
# short fuzzing run over the past findings and the seed corpus (scripts/fuzz.sh runs longer
# ones).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
# Two full builds from a clean clone take most of the run: ccache keeps what an earlier run,
# in this clone or another, already compiled (paths taken relative to the clone).
export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
for preset in default asan; do
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset" -j2
done
echo "== static checks"
scripts/tidy.sh
echo "== fuzz"
scripts/fuzz.sh "${NUVEXA_FUZZ_SECONDS:-30}"

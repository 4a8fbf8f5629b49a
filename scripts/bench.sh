#!/usr/bin/env bash
# How fast nuvexa is on this machine: builds the release preset and prints one table of
# figures (median, min and max over the runs), each goal with whether it is met. The
# figures are taken end to end through real processes over a window file in /dev/shm, next
# to the ring's physical limit measured in the same run.
#
#   scripts/bench.sh [--runs N] [--size MIB] [--files N] [--idle SECONDS] [--agent native|pc]
#
# Five runs of the defaults take about two minutes on two cores. Other work on the machine
# moves every figure; the ratios are taken within one run, so they move less.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default --target nuvexa_bench >/dev/null
exec build/default/bench/nuvexa_bench "$@"

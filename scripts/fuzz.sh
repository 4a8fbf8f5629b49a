#!/usr/bin/env bash
# Fuzzes the agent for SECONDS (default 60) with a host played from the fuzz input, after
# replaying the seed corpus and every past finding (fuzz/regressions). A finding stops the
# run and fails; its input lands in build/fuzz/artifacts, to be added to fuzz/regressions
# once fixed.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
scripts/setup.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
target=build/fuzz/fuzz/agent_fuzz
work=build/fuzz/corpus
mkdir -p "$work" build/fuzz/artifacts
# Past findings first: each must now pass.
if compgen -G "fuzz/regressions/*" >/dev/null; then
  "$target" -runs=0 fuzz/regressions/* >build/fuzz/regressions.log 2>&1 ||
    { tail -n 30 build/fuzz/regressions.log; echo "fuzz: a past finding fails again"; exit 1; }
fi
"$target" -max_total_time="$seconds" -max_len=1024 -timeout=10 -rss_limit_mb=1024 \
  -artifact_prefix=build/fuzz/artifacts/ -print_final_stats=1 \
  "$work" fuzz/corpus >build/fuzz/fuzz.log 2>&1 ||
  { tail -n 40 build/fuzz/fuzz.log; echo "fuzz: finding above (input in build/fuzz/artifacts)"; exit 1; }
grep -E "^(stat::number_of_executed_units|stat::peak_rss_mb)|DONE" build/fuzz/fuzz.log || true
echo "fuzz: $seconds s, no finding; corpus $(ls "$work" | wc -l) inputs"

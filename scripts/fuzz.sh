#!/usr/bin/env bash
# Fuzzes for SECONDS in all (default 60, split evenly): the agent with a host played from the
# fuzz input (agent_fuzz), and the host's client with an agent played from it (host_fuzz).
# Each target first replays its seed corpus and every past finding (its regressions folder).
# A finding stops the run and fails; its input lands in build/fuzz/artifacts, to be added to
# the target's regressions folder once fixed.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
scripts/setup.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
mkdir -p build/fuzz/artifacts

# fuzz_one TARGET SECONDS SEEDS REGRESSIONS
fuzz_one() {
  local name=$1 time=$2 seeds=$3 regressions=$4
  local target=build/fuzz/fuzz/$name work=build/fuzz/corpus-$name log=build/fuzz/$name.log
  mkdir -p "$work"
  # Past findings first: each must now pass.
  if compgen -G "$regressions/*" >/dev/null; then
    "$target" -runs=0 "$regressions"/* >"build/fuzz/$name-regressions.log" 2>&1 ||
      { tail -n 30 "build/fuzz/$name-regressions.log"; echo "fuzz: a past finding of $name fails again"; exit 1; }
  fi
  "$target" -max_total_time="$time" -max_len=1024 -timeout=10 -rss_limit_mb=1024 \
    -artifact_prefix=build/fuzz/artifacts/ -print_final_stats=1 \
    "$work" "$seeds" >"$log" 2>&1 ||
    { tail -n 40 "$log"; echo "fuzz: $name finding above (input in build/fuzz/artifacts)"; exit 1; }
  grep -E "^(stat::number_of_executed_units|stat::peak_rss_mb)|DONE" "$log" || true
  echo "fuzz: $name $time s, no finding; corpus $(ls "$work" | wc -l) inputs"
}

host_seconds=$((seconds / 2))
fuzz_one agent_fuzz $((seconds - host_seconds)) fuzz/corpus fuzz/regressions
fuzz_one host_fuzz "$host_seconds" fuzz/host_corpus fuzz/host_regressions

#!/usr/bin/env bash
# Static checks (.clang-tidy) over every source under src/, on the default build's compile
# commands. Any finding fails.
set -euo pipefail
cd "$(dirname "$0")/.."
[ -f build/default/compile_commands.json ] || cmake --preset default >/dev/null
run-clang-tidy -quiet -j "$(nproc)" -p build/default "$(pwd)/src/" >build/tidy.log 2>&1 || {
  grep -E "(warning|error):" build/tidy.log | sed 's/\x1b\[[0-9;]*m//g' | sort -u
  echo "clang-tidy: findings above (full log: build/tidy.log)"
  exit 1
}
echo "clang-tidy: no findings"

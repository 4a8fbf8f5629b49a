#!/usr/bin/env bash
# Compiles every source of the agent's portable core for 16-bit real-mode DOS (objects
# only), so that nothing a 16-bit DOS build cannot have creeps into the core.
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
gxx_version=$(g++ -dumpversion | cut -d. -f1)
flags=(-m16 -march=i386 -std=c++20 -Os -ffreestanding -fno-exceptions -fno-rtti
  -fno-asynchronous-unwind-tables -fno-pie -fno-stack-protector -fno-threadsafe-statics
  -fno-use-cxa-atexit -Wall -Wextra -Werror
  -isystem "/usr/include/x86_64-linux-gnu/c++/${gxx_version}/32" -Isrc)
count=0
for source in src/mailbox/*.cpp src/agent/*.cpp src/dirsvc/*.cpp src/transfer/*.cpp; do
  [ -e "$source" ] || continue
  g++ "${flags[@]}" -c "$source" -o "$out/$(basename "$source" .cpp).o"
  count=$((count + 1))
done
# The objects must not call into a C or C++ run-time that a .COM program does not have.
undefined=$(nm -u "$out"/*.o | grep -v -E '^$|:$' | awk '{print $2}' | sort -u |
  grep -v -E '^(_ZN6nuvexa|_ZNK6nuvexa|_ZTV|_ZTI|__cxa_pure_virtual$|memcpy$|memset$|memmove$)' || true)
if [ -n "$undefined" ]; then
  echo "gate16: the core needs symbols a DOS build does not have:" >&2
  echo "$undefined" >&2
  exit 1
fi
echo "gate16: $count core sources compile for 16-bit real mode"

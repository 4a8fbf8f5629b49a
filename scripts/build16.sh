#!/usr/bin/env bash
# Builds NUVEXA.COM, the agent as a 16-bit real-mode MS-DOS program (386 or later), from the
# portable core and src/dos16, with g++ -m16: code, data, BSS and stack in one 64 KiB
# segment. Usage: scripts/build16.sh [OUTPUT_DIR] (default build/dos16).
# scripts/build16.sh OUTPUT_DIR probe builds PROBE.COM instead, the INT 21h probe of
# tests/probe_test.cpp (tests/probe/probe.cpp), with the same tool chain and start-up.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-build/dos16}
what=${2:-agent}
mkdir -p "$out/obj"
gxx_version=$(g++ -dumpversion | cut -d. -f1)
flags=(-m16 -march=i386 -std=c++20 -Os -mregparm=3 -mpreferred-stack-boundary=2
  -ffreestanding -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables -fno-pie
  -fno-stack-protector -fno-threadsafe-statics -fno-use-cxa-atexit -ffunction-sections
  -fdata-sections -Wall -Wextra -Werror -Wconversion -Wsign-conversion -Wshadow
  -isystem "/usr/include/x86_64-linux-gnu/c++/${gxx_version}/32" -Isrc)
if [ "$what" = probe ]; then
  name=PROBE
  sources=(tests/probe/probe.cpp src/dos16/int21.cpp src/dos16/runtime.cpp)
else
  name=NUVEXA
  sources=(src/mailbox/*.cpp src/agent/*.cpp src/dirsvc/*.cpp src/transfer/*.cpp src/dos16/*.cpp)
fi
objects=()
for source in "${sources[@]}"; do
  object="$out/obj/$(basename "$(dirname "$source")")_$(basename "$source" .cpp).o"
  g++ "${flags[@]}" -c "$source" -o "$object"
  objects+=("$object")
done
g++ -m16 -c src/dos16/crt0.S -o "$out/obj/crt0.o"
# Linked as ELF (garbage collection works there), then cut to the bytes DOS loads at 100h.
# Any symbol the program does not define itself fails the link: there is no library.
elf="$out/$(echo "$name" | tr 'A-Z' 'a-z').elf"
g++ -m16 -nostdlib -no-pie -static -Wl,--gc-sections -Wl,--no-undefined -Wl,--build-id=none -Wl,--no-warn-rwx-segments \
  -T src/dos16/nuvexa.ld -o "$elf" "$out/obj/crt0.o" "${objects[@]}"
objcopy -O binary "$elf" "$out/$name.COM"
size=$(stat -c %s "$out/$name.COM")
bss_end=$((16#$(nm "$elf" | awk '$3 == "__bss_end" {print $1}')))
# The stack grows down from FFFEh; it needs room above the BSS.
stack=$((0xFFFE - bss_end))
echo "build16: $name.COM $size bytes; program, data and pool end at $(printf '%04Xh' "$bss_end"), $stack bytes left for the stack"
if [ "$stack" -lt 8192 ]; then
  echo "build16: less than 8 KiB left for the stack" >&2
  exit 1
fi

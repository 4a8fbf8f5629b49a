#!/usr/bin/env bash
# NUVEXA.COM in a second, independent DOS: Debian's DOSBox, headless. There is no window
# service there, so the agent must print its banner and the two abort lines and exit 0.
# Usage: scripts/dosbox_smoke.sh PATH/TO/NUVEXA.COM
set -euo pipefail
program=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/c"
cp "$program" "$work/c/NUVEXA.COM"
printf 'NUVEXA.COM > OUT.TXT\r\nif errorlevel 1 goto failed\r\necho ZERO> RC.TXT\r\ngoto end\r\n:failed\r\necho NONZERO> RC.TXT\r\n:end\r\n' \
  >"$work/c/RUN.BAT"
printf '[sdl]\noutput=surface\n[cpu]\ncycles=max\n[autoexec]\n' >"$work/dosbox.conf"
HOME="$work" SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 60 \
  dosbox -conf "$work/dosbox.conf" -c "mount c $work/c" -c "c:" -c "call RUN.BAT" -c "exit" \
  >"$work/dosbox.log" 2>&1
expected=$'Nuvexa V3.2.5\r\nStart flag not found !\r\nProgram aborted.\r'
output=$(cat "$work/c/OUT.TXT" 2>/dev/null || true)
status=$(tr -d '\r\n ' <"$work/c/RC.TXT" 2>/dev/null || true)
if [ "$output" != "$expected" ] || [ "$status" != ZERO ]; then
  echo "dosbox_smoke: unexpected result"
  echo "output:"; cat -A "$work/c/OUT.TXT" 2>/dev/null || echo "(none)"
  echo "exit: ${status:-(none)}"
  exit 1
fi
echo "dosbox_smoke: banner, the two abort lines, exit 0"

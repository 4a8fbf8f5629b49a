#!/usr/bin/env bash
# The main job: the nuvexa tool as a user types it, against a real nuvexa-agent. It starts
# an agent on a fresh window, lists the drives and a folder, copies a small tree to the DOS
# side and back, compares the copy byte for byte with its dates and read-only bits, and
# stops the agent.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default --target nuvexa nuvexa-agent >/dev/null
bin=$(pwd)/build/default

work=$(mktemp -d /tmp/nuvexa-demo-XXXXXX)
export NUVEXA_WINDOW=$work/window
cleanup() {
  "$bin/nuvexa" stop >/dev/null 2>&1 || true
  chmod -R u+w "$work" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"

# Shows a command as typed, then runs it.
run() {
  echo "\$ $*"
  "$@"
  echo
}
nuvexa() { "$bin/nuvexa" "$@"; }

# A DOS drive with something on it, and a small project to copy over.
mkdir -p dos-c/GAMES dos-d project/SRC project/DOCS project/EMPTY
printf 'Welcome to the demo drive.\r\n' >dos-c/README.TXT
printf 'hiscore 4200\r\n' >dos-c/GAMES/SCORES.DAT
printf 'int main(void) { return 0; }\r\n' >project/SRC/MAIN.C
head -c 5000 /dev/urandom >project/SRC/DATA.BIN
printf 'Read me first.\r\n' >project/DOCS/README.TXT
touch -d '1994-03-05 14:21:07' project/SRC/MAIN.C
touch -d '1999-12-31 23:59:58' project/DOCS/README.TXT
chmod a-w project/DOCS/README.TXT

run nuvexa start --drive C=dos-c --drive D=dos-d --drive-limit D=1M
run nuvexa drives
run nuvexa ls -l C:/
run nuvexa put -r project C:/
run nuvexa tree C:/PROJECT
run nuvexa ls -l C:/PROJECT/SRC
run nuvexa get -r C:/PROJECT copy
echo "\$ diff -r project copy && (dates and modes side by side)"
diff -r project copy && echo "same bytes in every file"
(cd project && find . -type f -printf '%p %TY-%Tm-%Td %TH:%TM:%.2TS %M\n' | sort) >before
(cd copy && find . -type f -printf '%p %TY-%Tm-%Td %TH:%TM:%.2TS %M\n' | sort) >after
paste -d '|' before after | sed 's/|/   ->   /'
echo
run nuvexa put -r -u project C:/
head -c 2000000 /dev/urandom >big.bin
run nuvexa put big.bin D:/ || true
run nuvexa get C:/NOPE.TXT . || true
run nuvexa stop

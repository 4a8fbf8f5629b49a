#!/usr/bin/env bash
# Builds the Debian package in a build folder (cpack -G DEB) and checks what it holds and
# declares: the programs, NUVEXA.COM, the man pages, the completions, the dependencies.
set -euo pipefail
build=${1:?usage: check_package.sh BUILD_DIR}
cd "$build"
rm -f nuvexa_*.deb
cpack -G DEB >cpack.log 2>&1 || { cat cpack.log; exit 1; }
deb=$(ls nuvexa_*.deb)
contents=$(dpkg -c "$deb")
status=0
for path in ./usr/bin/nuvexa ./usr/bin/nuvexa-agent ./usr/bin/nuvexa-pc \
  ./usr/share/nuvexa/NUVEXA.COM ./usr/share/nuvexa/NVXWIN.COM ./usr/share/man/man1/nuvexa.1 \
  ./usr/share/man/man1/nuvexa-agent.1 ./usr/share/man/man1/nuvexa-pc.1 ./usr/share/man/man1/nvxwin.1 \
  ./usr/share/bash-completion/completions/nuvexa ./usr/share/zsh/vendor-completions/_nuvexa \
  ./usr/share/doc/nuvexa/protocol.md; do
  grep -q " $path\$" <<<"$contents" || { echo "check_package: $deb lacks $path"; status=1; }
done
depends=$(dpkg-deb -f "$deb" Depends)
for needed in fuse3 libfuse3 libedit libunicorn libstdc++; do
  grep -q "$needed" <<<"$depends" || { echo "check_package: Depends lacks $needed: $depends"; status=1; }
done
[ $status -eq 0 ] && echo "check_package: $deb holds and declares what it should"
exit $status

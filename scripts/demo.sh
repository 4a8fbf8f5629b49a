#!/usr/bin/env bash
# The main job: a host session driving a real nuvexa-agent over a shared window file.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset default >/dev/null
cmake --build --preset default --target nuvexa-agent nuvexa-demo >/dev/null
exec build/default/nuvexa-demo

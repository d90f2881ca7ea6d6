#!/usr/bin/env bash
# Draws the launcher dialog, as it shows in the example package, into a PNG file, headless:
#   bash scripts/snapshot.sh <output.png>
# The README's picture is redrawn with: bash scripts/snapshot.sh docs/launcher.png
set -euo pipefail
if [ $# -ne 1 ]; then
  echo "usage: bash scripts/snapshot.sh <output.png>" >&2
  exit 2
fi
out=$(realpath -m -- "$1")
cd "$(dirname "$0")/.."
bash scripts/build-run.sh tamrel_snapshot
cd examples/package && QT_QPA_PLATFORM=offscreen ../../build-run/launcher/tamrel_snapshot "$out"
echo "Wrote $out"

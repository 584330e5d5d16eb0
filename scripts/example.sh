#!/usr/bin/env bash
# The main job on the bundled example: probe it, list its objects, render it to PNG and SVG,
# convert it back to RS-274X.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/deps.sh"
bash "$root/scripts/build.sh"
gbr="$root/build/bin/gbr"
example="$root/examples/board.gbr"
out="$root/build/example"
mkdir -p "$out"
"$gbr" info "$example"
"$gbr" dump "$example" | head -n 5
"$gbr" convert "$example" -o "$out/board-converted.gbr"
"$gbr" render "$example" -o "$out/board.png"
"$gbr" svg "$example" -o "$out/board.svg"
echo "Outputs in $out"

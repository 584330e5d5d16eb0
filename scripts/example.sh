#!/usr/bin/env bash
# The main job on the bundled example: probe it, list its objects, render it to PNG and SVG,
# convert it back to RS-274X. Builds only the tool; the build's output is shown only when it fails.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/deps.sh"
mkdir -p "$root/build"
log="$root/build/example-build.log"
if ! GBR_TARGETS=gbr bash "$root/scripts/build.sh" "$root/build" >"$log" 2>&1; then
    cat "$log"
    echo "The build failed (log: $log)"
    exit 1
fi
gbr="$root/build/bin/gbr"
example="$root/examples/board.gbr"
out="$root/build/example"
mkdir -p "$out"
"$gbr" --version
"$gbr" info "$example"
"$gbr" dump "$example" | head -n 5
"$gbr" convert "$example" -o "$out/board-converted.gbr"
"$gbr" render "$example" --dpi 300 -o "$out/board.png"
"$gbr" svg "$example" -o "$out/board.svg"
echo "Outputs in $out"

#!/usr/bin/env bash
# Builds and runs every test: the unit and corpus tests, the 32-bit record layout check.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/deps.sh"

echo "== 32-bit record layout"
for header in "$root"/host/*.h "$root"/Common/*.h; do
    echo "#include \"$header\"" 
done > "$root/build-layout32.cpp.tmp"
g++ -m32 -std=c++20 -Wall -Wextra -Werror -fsyntax-only -I"$root" -x c++ "$root/build-layout32.cpp.tmp"
rm -f "$root/build-layout32.cpp.tmp"
echo "layout ok"

echo "== build"
bash "$root/scripts/build.sh"

echo "== tests"
cd "$root/build"
ctest --output-on-failure -j"$(nproc)" --timeout 600

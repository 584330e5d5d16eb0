#!/usr/bin/env bash
# Builds and runs every test: the 32-bit record layout check, the test suite (with the corpus),
# the same suite under AddressSanitizer and UndefinedBehaviorSanitizer, the thread test under
# ThreadSanitizer, the Windows DLLs and the suite under wine, and a short run of every fuzz target
# after replaying its regressions.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/deps.sh"
jobs="${GBR_JOBS:-$(nproc)}"

echo "== 32-bit record layout"
layout="$(mktemp --suffix=.cpp)"
for header in "$root"/host/*.h "$root"/Common/*.h; do echo "#include \"$header\""; done > "$layout"
g++ -m32 -std=c++20 -Wall -Wextra -Werror -fsyntax-only -I"$root" "$layout"
i686-w64-mingw32-g++-posix -std=c++20 -msse2 -mfpmath=sse -Wall -Wextra -Werror -fsyntax-only -I"$root" \
    -x c++ "$layout"
rm -f "$layout"
echo "layout ok"

echo "== build and test"
bash "$root/scripts/build.sh" "$root/build"
logs="$(mktemp -d)"
(cd "$root/build" && ctest --output-on-failure -j"$jobs" --timeout 900 | tee "$logs/plain.log")

echo "== AddressSanitizer and UndefinedBehaviorSanitizer"
bash "$root/scripts/build.sh" "$root/build-asan" -DGBR_SANITIZE=address
(cd "$root/build-asan" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --output-on-failure -j"$jobs" --timeout 1800 | tee "$logs/asan.log")

if [ -f "$root/tests/threads_test.cpp" ]; then
    echo "== ThreadSanitizer"
    cmake -S "$root" -B "$root/build-tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGBR_SANITIZE=thread -DGBR_WERROR=ON >/dev/null
    cmake --build "$root/build-tsan" -j"$jobs" --target threads_test
    "$root/build-tsan/bin/threads_test"
fi

echo "== Windows DLLs under wine"
bash "$root/scripts/windows.sh" | tee "$logs/windows.log"

echo "== fuzz"
bash "$root/scripts/fuzz.sh" "${GBR_FUZZ_SECONDS:-15}"

# One closing line for the whole run: the tests of both suites (a failure has stopped the script).
total=0
for log in "$logs"/*.log; do
    count=$(grep -Eo 'tests failed out of [0-9]+' "$log" | grep -Eo '[0-9]+$' || echo 0)
    total=$((total + count))
done
echo "${total} passed, 0 failed"

#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and UndefinedBehaviorSanitizer),
# replays every kept regression input, then fuzzes each target for SECONDS (default 20).
# A long run: bash scripts/fuzz.sh 3600
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-20}"
dir="$root/build-fuzz"
bash "$root/scripts/deps.sh"
cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
      -DGBR_FUZZ=ON -DGBR_SANITIZE=address -DGBR_WERROR=ON >/dev/null
targets=(fuzz_probe fuzz_load fuzz_bitmap fuzz_roundtrip fuzz_drill)
cmake --build "$dir" -j"${GBR_JOBS:-$(nproc)}" --target "${targets[@]}"

# Seeds: the project's fixtures (fuzz/seeds holds the statements the corpus lacks) and the
# third-party corpus, when it is there.
seeds="$dir/seeds"
rm -rf "$seeds" && mkdir -p "$seeds"
cp "$root"/examples/*.gbr "$root"/fuzz/seeds/* "$seeds/"
corpus="${GBR_CORPUS:-$root/../shared/corpus}"
if [ -d "$corpus" ]; then
    find "$corpus" -type f ! -name 'LICENSE*' ! -name COPYING ! -name '*.svg' ! -name '*.md' -size -64k \
        -exec sh -c 'cp "$1" "$2/$(echo "$1" | md5sum | cut -c1-16)"' _ {} "$seeds" \;
fi

# The drill reader's seeds: the corpus files that read as drill files, by a header or a line
# that selects or defines a tool.
drill_seeds="$dir/seeds-drill"
rm -rf "$drill_seeds" && mkdir -p "$drill_seeds"
grep -lsE $'^(M48|T[0-9]+(C[0-9.].*)?)\r?$' "$seeds"/* | xargs -r cp -t "$drill_seeds"

export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
for target in "${targets[@]}"; do
    echo "== $target: regressions"
    if compgen -G "$root/fuzz/regressions/*" >/dev/null; then
        "$dir/bin/$target" -runs=0 "$root"/fuzz/regressions/* 2>&1 | tail -n 2
    fi
    echo "== $target: ${seconds}s"
    work="$dir/corpus-$target"
    mkdir -p "$work"
    rm -f "$dir/artifact-$target-"*
    target_seeds="$seeds" dict="$root/fuzz/gerber.dict"
    if [ "$target" = fuzz_drill ]; then target_seeds="$drill_seeds" dict="$root/fuzz/excellon.dict"; fi
    "$dir/bin/$target" -max_total_time="$seconds" -timeout=10 -artifact_prefix="$dir/artifact-$target-" -rss_limit_mb=2048 -max_len=65536 \
        -dict="$dict" -print_final_stats=1 "$work" "$target_seeds" 2>&1 \
        | grep -E '^(stat::number_of_executed_units|#[0-9]+ *DONE|==[0-9]+==ERROR|SUMMARY)' || true
    if compgen -G "$dir/artifact-$target-*" >/dev/null; then
        echo "$target found a failing input (keep it in fuzz/regressions/ once mended):"
        ls "$dir/artifact-$target-"*
        exit 1
    fi
done

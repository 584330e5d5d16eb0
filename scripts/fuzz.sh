#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and UndefinedBehaviorSanitizer),
# replays every kept regression input, then fuzzes each target for SECONDS (default 20), one
# after the other, with a fresh corpus of findings per run.
#
# The long mode, bash scripts/fuzz.sh --minutes N [--cores C], runs every target at once for N
# minutes, pinned to C processors (default 4, so that a long run leaves the rest of a shared
# machine alone). Each target keeps what it learns in build-fuzz/long/corpus-TARGET (ignored by
# git, and kept from one run to the next, or in $GBR_FUZZ_CORPUS/TARGET), goes on past a failing
# input, and keeps every failing input in build-fuzz/long/findings-TARGET/. It prints each
# target's executions, coverage and findings every ten minutes and at the end, also when it is
# stopped early with Ctrl-C.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds=20 minutes="" cores=4
while [ $# -gt 0 ]; do
    case "$1" in
        --minutes) minutes="$2"; shift 2 ;;
        --cores) cores="$2"; shift 2 ;;
        *) seconds="$1"; shift ;;
    esac
done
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
    # The larger CAD files give their first 64 KiB, cut at a line end, so that every CAD
    # family's header, apertures and macros seed the targets within the input size limit.
    if [ -d "$corpus/cad" ]; then
        find "$corpus/cad" -type f ! -name '*.zip' ! -name '*.svg' ! -name '*.md' -size +63k \
            -exec sh -c 'head -c 65536 "$1" | sed "\$d" >"$2/cad-$(echo "$1" | md5sum | cut -c1-16)"' _ {} "$seeds" \;
    fi
fi

# The drill reader's seeds: the corpus files that read as drill files, by a header or a line
# that selects or defines a tool.
drill_seeds="$dir/seeds-drill"
rm -rf "$drill_seeds" && mkdir -p "$drill_seeds"
grep -lsE $'^(M48|T[0-9]+(C[0-9.].*)?)\r?$' "$seeds"/* | xargs -r cp -t "$drill_seeds"

export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# -timeout and -rss_limit_mb make a small input that asks for minutes or gigabytes a finding.
options=(-timeout=10 -rss_limit_mb=2048 -max_len=65536)

seeds_of() { if [ "$1" = fuzz_drill ]; then echo "$drill_seeds"; else echo "$seeds"; fi; }
dict_of() { if [ "$1" = fuzz_drill ]; then echo "$root/fuzz/excellon.dict"; else echo "$root/fuzz/gerber.dict"; fi; }

for target in "${targets[@]}"; do
    echo "== $target: regressions"
    if compgen -G "$root/fuzz/regressions/*" >/dev/null; then
        "$dir/bin/$target" -runs=0 "${options[@]}" "$root"/fuzz/regressions/* 2>&1 | tail -n 2
    fi
done

if [ -z "$minutes" ]; then
    for target in "${targets[@]}"; do
        echo "== $target: ${seconds}s"
        work="$dir/corpus-$target"
        mkdir -p "$work"
        rm -f "$dir/artifact-$target-"*
        "$dir/bin/$target" -max_total_time="$seconds" "${options[@]}" -artifact_prefix="$dir/artifact-$target-" \
            -dict="$(dict_of "$target")" -print_final_stats=1 "$work" "$(seeds_of "$target")" 2>&1 \
            | grep -E '^(stat::number_of_executed_units|#[0-9]+ *DONE|==[0-9]+==ERROR|SUMMARY)' || true
        if compgen -G "$dir/artifact-$target-*" >/dev/null; then
            echo "$target found a failing input (keep it in fuzz/regressions/ once mended):"
            ls "$dir/artifact-$target-"*
            exit 1
        fi
    done
    exit 0
fi

# The long mode. The binaries are copied first: a fork-mode fuzzer starts its jobs from its own
# file, and a build in build-fuzz during the run must not change it under them.
long="$dir/long"
# The seeds are copied too, for the short mode renews them.
mkdir -p "$long/bin"
cp "${targets[@]/#/$dir/bin/}" "$long/bin/"
rm -rf "$long/seeds" "$long/seeds-drill"
cp -r "$seeds" "$long/seeds" && cp -r "$drill_seeds" "$long/seeds-drill"
seeds="$long/seeds" drill_seeds="$long/seeds-drill"
cpus=$(python3 -c 'import os,sys; c=sorted(os.sched_getaffinity(0)); print(",".join(map(str,c[-int(sys.argv[1]):])))' "$cores")
echo "== long run: ${minutes} min, ${#targets[@]} targets on processors $cpus"
pids=()
for target in "${targets[@]}"; do
    work="${GBR_FUZZ_CORPUS:+$GBR_FUZZ_CORPUS/$target}"
    work="${work:-$long/corpus-$target}"
    findings="$long/findings-$target"
    mkdir -p "$work" && rm -rf "$findings" && mkdir -p "$findings"
    # Each target in a process group of its own, so that stopping the run stops its jobs too.
    setsid taskset -c "$cpus" "$long/bin/$target" -fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
        -max_total_time=$((minutes * 60)) "${options[@]}" -artifact_prefix="$findings/" \
        -dict="$(dict_of "$target")" "$work" "$(seeds_of "$target")" >"$long/$target.log" 2>&1 &
    pids+=($!)
done

# One line per target from the last status line of its log: executions, edges and features
# covered, corpus size, and the failing inputs kept.
report() {
    printf '%-15s %12s %8s %8s %8s %9s\n' target executions edges features corpus findings
    for target in "${targets[@]}"; do
        local line
        line=$(grep -E '^#[0-9]+: cov:' "$long/$target.log" | tail -n 1 || true)
        printf '%-15s %12s %8s %8s %8s %9s\n' "$target" \
            "$(sed -E 's/^#([0-9]+):.*/\1/' <<<"$line")" \
            "$(grep -Eo 'cov: [0-9]+' <<<"$line" | cut -d' ' -f2)" \
            "$(grep -Eo 'ft: [0-9]+' <<<"$line" | cut -d' ' -f2)" \
            "$(grep -Eo 'corp: [0-9]+' <<<"$line" | cut -d' ' -f2)" \
            "$(find "$long/findings-$target" -type f | wc -l)"
    done
}
stop() {
    for pid in "${pids[@]}"; do kill -TERM -- "-$pid" 2>/dev/null || true; done
    wait || true
    echo "== stopped after $(( ($(date +%s) - started) / 60 )) min"
    report
    exit 130
}
started=$(date +%s)
trap stop INT TERM
while :; do
    running=0
    for pid in "${pids[@]}"; do if kill -0 "$pid" 2>/dev/null; then running=1; fi; done
    [ "$running" = 1 ] || break
    sleep 10
    elapsed=$(( $(date +%s) - started ))
    if [ $((elapsed % 600)) -lt 10 ] && [ "$elapsed" -ge 600 ]; then
        echo "== after $((elapsed / 60)) min"
        report
    fi
done
wait || true
echo "== done after $(( ($(date +%s) - started) / 60 )) min"
report
found=0
for target in "${targets[@]}"; do
    if compgen -G "$long/findings-$target/*" >/dev/null; then
        found=1
        echo "$target kept failing inputs (mend each, then keep it in fuzz/regressions/):"
        ls "$long/findings-$target/"
    fi
done
exit "$found"

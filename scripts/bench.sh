#!/usr/bin/env bash
# Times `gbr convert`, `gbr render`, `gbr info` and `gbr svg` on generated copper layers of both
# board mixes of scripts/gen_board.py and, when gerbv is installed, gerbv's export of the same
# layers as RS-274X and as PNG, in one run. Prints time, peak resident memory and nanoseconds per
# object of each, the ratios against gerbv, and for svg its targets with a verdict on each: a file
# at most 3 times the input, a peak at most render's, a time linear in the input (seconds per
# input megabyte at most 1.5 times apart across the sizes of a mix). Exits 1 when svg misses one.
# With convert among the jobs and the benchmarks built, it also gives the conversion's cost per
# object inside the process (fltLoad, fltSave and both, processor time, from gbr_bench), without
# the tool, its start and its exit.
#
# Usage: scripts/bench.sh [BUILD_DIR]   (default build/)
# Environment: BENCH_SIZES (megabytes, default "5 30"), BENCH_MIXES (default "dense mixed"),
#              BENCH_RUNS (best of, default 3),
#              BENCH_DIR (work folder, default a new temporary one), BENCH_SEED (default 1),
#              BENCH_GERBV=0 (leave gerbv out), BENCH_JOBS (default "convert render info svg"),
#              BENCH_OUT (folder of the outputs, default a new one in /dev/shm where there is one).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
gbr="$build/bin/gbr"
sizes="${BENCH_SIZES:-5 30}"
mixes="${BENCH_MIXES:-dense mixed}"
runs="${BENCH_RUNS:-3}"
jobs="${BENCH_JOBS:-convert render info svg}"
seed="${BENCH_SEED:-1}"
work="${BENCH_DIR:-$(mktemp -d)}"
mkdir -p "$work"
# Outputs go to memory where it can: writing back and discarding hundreds of megabytes on a disk
# made the same run vary by half its time, and that is the disk's time, not the program's.
if [ -n "${BENCH_OUT:-}" ]; then out="$BENCH_OUT"; mkdir -p "$out"
elif [ -d /dev/shm ] && [ -w /dev/shm ]; then out="$(mktemp -d /dev/shm/gbr-bench.XXXXXX)"; trap 'rm -rf "$out"' EXIT
else out="$work"; fi
[ -x "$gbr" ] || { echo "no $gbr: build first (scripts/build.sh)" >&2; exit 1; }
have_gerbv=0
[ "${BENCH_GERBV:-1}" != 0 ] && command -v gerbv >/dev/null 2>&1 && have_gerbv=1

# Best wall time of the runs and the largest peak RSS, of a command run without a shell. The
# output named after -o is removed before each run: emptying a large existing file costs the
# file system more than writing a new one (with online discard, far more), and that cost is the
# disk's, not the program's; so is writing back the previous run's output.
measure() {
    python3 - "$runs" "$@" <<'EOF'
import os, subprocess, sys, time
runs, command = int(sys.argv[1]), sys.argv[2:]
output = command[command.index("-o") + 1] if "-o" in command else None
best, peak = None, 0
for _ in range(runs):
    if output and os.path.exists(output):
        os.remove(output)
    os.sync()  # the last run's dirty pages go to disk before the clock starts, not during it
    start = time.monotonic()
    child = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    elapsed = time.monotonic() - start
    if status != 0:
        sys.exit("failed (%d): %s" % (status, " ".join(command)))
    best = elapsed if best is None else min(best, elapsed)
    peak = max(peak, usage.ru_maxrss)  # KiB on Linux
print("%.3f %d" % (best, peak))
EOF
}

# Objects the filter makes of a layer, from the tool's own count.
objects_of() {
    "$gbr" info --json "$1" | python3 -c 'import json, sys; print(json.load(sys.stdin)["objects"])'
}

# The SVG's targets, from the svg runs above: file size at most 3 times the input's, peak memory at
# most render's on the same layer, and seconds per input megabyte about the same at every size.
# Declared empty, so that a run without svg finds them set.
declare -A render_kb=() svg_s=() svg_kb=() svg_ratio=()
svg_missed=0
svg_targets() {
    [ ${#svg_s[@]} -gt 0 ] || return 0
    echo
    printf '%-6s %-6s %10s %10s %11s %10s  %s\n' mix MB "svg/input" "svg MiB" "render MiB" "s per MB" verdict
    for mix in $mixes; do
    local fastest="" slowest=""
    for size in $sizes; do
        key="$mix-$size"
        [ -n "${svg_s[$key]:-}" ] || continue
        local per_mb svg_mib render_mib verdict=""
        per_mb=$(awk "BEGIN{printf \"%.3f\", ${svg_s[$key]}/$size}")
        svg_mib=$(awk "BEGIN{printf \"%.1f\", ${svg_kb[$key]}/1024}")
        render_mib=$([ -n "${render_kb[$key]:-}" ] && awk "BEGIN{printf \"%.1f\", ${render_kb[$key]}/1024}" || echo -)
        awk "BEGIN{exit !(${svg_ratio[$key]} > 3)}" && verdict+=" size"
        [ -n "${render_kb[$key]:-}" ] && [ "${svg_kb[$key]}" -gt "${render_kb[$key]}" ] && verdict+=" memory"
        printf '%-6s %-6s %10s %10s %11s %10s  %s\n' "$mix" "$size" "${svg_ratio[$key]}" "$svg_mib" "$render_mib" "$per_mb" \
            "$([ -z "$verdict" ] && echo met || echo "missed:$verdict")"
        [ -z "$verdict" ] || svg_missed=1
        if [ -z "$fastest" ]; then fastest=$per_mb slowest=$per_mb
        else
            fastest=$(awk "BEGIN{print ($per_mb < $fastest) ? $per_mb : $fastest}")
            slowest=$(awk "BEGIN{print ($per_mb > $slowest) ? $per_mb : $slowest}")
        fi
    done
    if [ -n "$fastest" ] && awk "BEGIN{exit !($slowest > 1.5 * $fastest)}"; then
        echo "$mix: time missed: $slowest s per MB against $fastest, not linear in the input"
        svg_missed=1
    fi
    done
    echo "svg targets: svg/input at most 3, svg MiB at most render MiB (when render ran), s per MB at most 1.5 times apart"
    if [ "$svg_missed" = 0 ]; then echo "svg verdict: every target met"; else echo "svg verdict: a target was missed"; fi
}

printf '%-8s %-6s %4s %8s %8s %9s %8s %8s %9s %8s %7s\n' job mix MB objects "ours s" ns/object "ours MiB" \
    "gerbv s" "gerbv MiB" speedup memory
for mix in $mixes; do
for size in $sizes; do
    layer="$work/layer-$mix-$size.gbr"
    [ -s "$layer" ] || python3 "$root/scripts/gen_board.py" "$layer" "$size" "$seed" "$mix"
    objects=$(objects_of "$layer")
    for job in $jobs; do
        case "$job" in
        convert) ours=("$gbr" convert -o "$out/out.gbr" "$layer")
                 theirs=(gerbv -x rs274x -o "$out/gerbv.gbr" "$layer") ;;
        render)  ours=("$gbr" render --width 2000 --height 1500 -o "$out/out.png" "$layer")
                 theirs=(gerbv -x png -w 2000x1500 -o "$out/gerbv.png" "$layer") ;;
        info)    ours=("$gbr" info "$layer")
                 theirs=() ;;  # gerbv has no load-only command
        svg)     ours=("$gbr" svg -o "$out/out.svg" "$layer")
                 theirs=() ;;  # the SVG's targets are its own: see below
        esac
        read -r ours_s ours_kb < <(measure "${ours[@]}")
        gerbv_s="-" gerbv_mib="-" speedup="-" memory="-"
        if [ "$have_gerbv" = 1 ] && [ ${#theirs[@]} -gt 0 ]; then
            read -r gerbv_s gerbv_kb < <(measure "${theirs[@]}")
            gerbv_mib=$(awk "BEGIN{printf \"%.1f\", $gerbv_kb/1024}")
            speedup=$(awk "BEGIN{printf \"%.1fx\", $gerbv_s/$ours_s}")
            memory=$(awk "BEGIN{printf \"%.2f\", $ours_kb/$gerbv_kb}")
        fi
        printf '%-8s %-6s %4s %8s %8s %9.0f %8.1f %8s %9s %8s %7s\n' "$job" "$mix" "$size" "$objects" "$ours_s" \
            "$(awk "BEGIN{print $ours_s * 1e9 / $objects}")" "$(awk "BEGIN{print $ours_kb/1024}")" \
            "$gerbv_s" "$gerbv_mib" "$speedup" "$memory"
        case "$job" in
        render) render_kb[$mix-$size]=$ours_kb ;;
        svg)    svg_s[$mix-$size]=$ours_s svg_kb[$mix-$size]=$ours_kb
                svg_ratio[$mix-$size]=$(awk "BEGIN{printf \"%.2f\", $(stat -c %s "$out/out.svg")/$(stat -c %s "$layer")}") ;;
        esac
    done
done
done
svg_targets

# The conversion in the process, best of the runs, from the benchmarks' own counter.
in_process() {
    local bench="$build/bin/gbr_bench"
    [[ " $jobs " == *" convert "* ]] && [ -x "$bench" ] || return 0
    echo
    printf '%-6s %-6s %12s %12s %12s\n' mix MB "load ns/obj" "save ns/obj" "both ns/obj"
    for mix in $mixes; do
    for size in $sizes; do
        GBR_BENCH_LAYER="$work/layer-$mix-$size.gbr" "$bench" --benchmark_filter='^BM_Convert' \
            --benchmark_repetitions="$runs" --benchmark_format=json 2>/dev/null | python3 -c '
import json, sys
best = {}
for run in json.load(sys.stdin)["benchmarks"]:
    if run.get("run_type") == "iteration" and "ns_per_object" in run:
        name = run["run_name"]
        best[name] = min(best.get(name, float("inf")), run["ns_per_object"])
print("%-6s %-6s %12.0f %12.0f %12.0f" % (sys.argv[1], sys.argv[2], best["BM_ConvertLoad"],
                                           best["BM_ConvertSave"], best["BM_Convert"]))' "$mix" "$size"
    done
    done
    echo "in the process: fltLoad, fltSave and both per object, processor time, best of $runs"
}
in_process
if [ "${BENCH_GERBV:-1}" = 0 ]; then echo "(gerbv left out: BENCH_GERBV=0)"
elif [ "$have_gerbv" = 0 ]; then echo "(gerbv is not installed: no comparison)"; fi
echo "ns/object: our wall time per object of the layer; speedup: gerbv's time / ours;"
echo "memory: our peak RSS / gerbv's. Inputs in $work"
exit "$svg_missed"

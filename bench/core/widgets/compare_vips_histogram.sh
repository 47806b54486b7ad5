#!/usr/bin/env bash
# Times `vips hist_find` (Debian libvips-tools) on a 6000 x 4000 16-bit RGBA
# image, beside bench_core_widgets_HistogramWidgetBench on the same machine:
#
#   bench/core/widgets/compare_vips_histogram.sh [runs]
#   build/bench/bench_core_widgets_HistogramWidgetBench
#
# Each figure is the best wall time of [runs] (default 5) whole `vips` runs, less
# the best time of the same command on a 16 x 16 image (process start-up). The
# input is a vips file in /dev/shm, so loading it is only mapping it. vips counts
# every band into 65536 bins (one per 16-bit value); the widget counts red,
# green, blue and luminance into 256.
set -euo pipefail

runs=${1:-5}
command -v vips >/dev/null || { echo "vips not found (apt-get install libvips-tools)"; exit 1; }

work=$(mktemp -d /dev/shm/vellora-vips-XXXXXX)
trap 'rm -rf "$work"' EXIT

make_input() { # width height file
    vips gaussnoise "$work/noise.v" "$1" "$2" --mean 32768 --sigma 12000
    vips bandjoin "$work/noise.v $work/noise.v $work/noise.v $work/noise.v" "$work/bands.v"
    vips cast "$work/bands.v" "$work/cast.v" ushort
    vips copy "$work/cast.v" "$3" --interpretation rgb16
    rm -f "$work/noise.v" "$work/bands.v" "$work/cast.v"
}
make_input 6000 4000 "$work/large.v"
make_input 16 16 "$work/tiny.v"

best_of() { # command...
    local best=""
    for _ in $(seq "$runs"); do
        local start end
        start=$(date +%s.%N)
        "$@" >/dev/null
        end=$(date +%s.%N)
        best=$(awk -v b="$best" -v s="$start" -v e="$end" 'BEGIN { t = e - s; if (b == "" || t < b) b = t; printf "%.6f", b }')
    done
    echo "$best"
}

overhead=$(best_of vips hist_find "$work/tiny.v" "$work/hist.v")
total=$(best_of vips hist_find "$work/large.v" "$work/hist.v")
awk -v t="$total" -v o="$overhead" 'BEGIN {
    ms = (t - o) * 1000; if (ms <= 0) ms = t * 1000;
    printf "vips hist_find, 6000 x 4000 x 4 x 16 bit: %.1f ms (%.1f MP/s)\n", ms, 24 / (ms / 1000) }'

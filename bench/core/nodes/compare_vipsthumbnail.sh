#!/usr/bin/env bash
# Times `vipsthumbnail -s 182` (Debian libvips-tools) on a 6000 x 4000 16-bit
# RGBA image, beside bench_core_nodes_ThumbnailJobBench on the same machine:
#
#   bench/core/nodes/compare_vipsthumbnail.sh [runs]
#   build/bench/bench_core_nodes_ThumbnailJobBench
#
# Each figure is the best wall time of [runs] (default 5) whole runs, less the
# best time of the same command on a 16 x 16 image (process start-up). The
# input is a vips file in /dev/shm, so loading it is only mapping it; the
# output is a vips file too, so no encoder is timed. vipsthumbnail shrinks with
# its own block-averaging and Lanczos reduction, without colour management.
set -euo pipefail

runs=${1:-5}
command -v vips >/dev/null && command -v vipsthumbnail >/dev/null ||
    { echo "vips not found (apt-get install libvips-tools)"; exit 1; }

work=$(mktemp -d /dev/shm/vellora-vipsthumbnail-XXXXXX)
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

overhead=$(best_of vipsthumbnail "$work/tiny.v" -s 182 -o "$work/%s_thumb.v")
total=$(best_of vipsthumbnail "$work/large.v" -s 182 -o "$work/%s_thumb.v")
awk -v t="$total" -v o="$overhead" 'BEGIN {
    ms = (t - o) * 1000; if (ms <= 0) ms = t * 1000;
    printf "vipsthumbnail -s 182, 6000 x 4000 x 4 x 16 bit: %.1f ms (%.1f MP/s)\n", ms, 24 / (ms / 1000) }'

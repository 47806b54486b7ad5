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
# shellcheck source=bench/support/vips-timing.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../support/vips-timing.sh"

runs=${1:-5}
vips_start vips vipsthumbnail
make_input 6000 4000 "$work/large.v"
make_input 16 16 "$work/tiny.v"

overhead=$(best_of "$runs" vipsthumbnail "$work/tiny.v" -s 182 -o "$work/%s_thumb.v")
total=$(best_of "$runs" vipsthumbnail "$work/large.v" -s 182 -o "$work/%s_thumb.v")
ms=$(net_ms "$total" "$overhead")
awk -v ms="$ms" 'BEGIN {
    printf "vipsthumbnail -s 182, 6000 x 4000 x 4 x 16 bit: %.1f ms (%.1f MP/s)\n", ms, 24 / (ms / 1000) }'

#!/usr/bin/env bash
# Times `vips resize` (Debian libvips-tools) on a 6000 x 4000 16-bit RGBA image
# for the sizes and filters of bench_core_ops_ScaleBench, so the two can be
# compared on the same machine:
#
#   bench/core/ops/compare_vips.sh [runs]
#   build/bench/bench_core_ops_ScaleBench --benchmark_filter=Processor
#
# Each figure is the best wall time of [runs] (default 5) whole `vips` runs, less
# the best time of the same command on a 16 x 16 image (process start-up and
# file set-up). The input is a vips file in memory (/dev/shm), so loading it is
# only mapping it; writing the result is included. vips does not premultiply
# alpha in `resize`; Vellora's scaler does.
set -euo pipefail
# shellcheck source=bench/support/vips-timing.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../support/vips-timing.sh"

runs=${1:-5}
vips_start vips
make_input 6000 4000 "$work/large.v"
make_input 16 16 "$work/tiny.v"

printf '%-10s %-10s %10s %10s %12s\n' filter size ms in_MP/s out_MP/s
for kernel in nearest linear cubic; do
    for size in 640x480 182x182 3000x2000; do
        w=${size%x*}
        h=${size#*x}
        hscale=$(awk -v w="$w" 'BEGIN { printf "%.9f", w / 6000 }')
        vscale=$(awk -v h="$h" 'BEGIN { printf "%.9f", h / 4000 }')
        overhead=$(best_of "$runs" vips resize "$work/tiny.v" "$work/out.v" "$hscale" --vscale "$vscale" --kernel "$kernel")
        total=$(best_of "$runs" vips resize "$work/large.v" "$work/out.v" "$hscale" --vscale "$vscale" --kernel "$kernel")
        ms=$(net_ms "$total" "$overhead")
        awk -v k="$kernel" -v s="$size" -v ms="$ms" -v w="$w" -v h="$h" 'BEGIN {
            printf "%-10s %-10s %10.1f %10.1f %12.2f\n", k, s, ms, 24 / (ms / 1000), w * h / 1e6 / (ms / 1000) }'
    done
done

#!/usr/bin/env bash
# Times `vips gaussblur` (Debian libvips-tools) on the pixels of the 24 MP
# 16-bit RGBA test image of bench_core_ops_GaussianBlurBench, at the radii of
# that benchmark, so the two can be compared on the same machine:
#
#   bench/core/ops/compare_vips_blur.sh <build dir> [runs]
#   <build dir>/bench/bench_core_ops_GaussianBlurBench --benchmark_filter=BM_Blur
#
# A radius r reaches r + 1 pixels where the Gaussian has fallen to 1 %, so vips
# gets sigma = (r + 1) / sqrt(2 ln 100). vips cuts its kernel where it falls
# below 0.2 of the peak (--min-ampl, default), about 1.8 sigma, where Vellora
# sums out to 3 sigma: vips does fewer taps per pixel.
#
# Each figure is the best wall time of [runs] (default 3) whole `vips` runs,
# less the best time of the same command on a 16 x 16 image (process start-up
# and file set-up). The input is a vips file in memory (/dev/shm), so loading it
# is only mapping it; writing the result is included.
set -euo pipefail
# shellcheck source=bench/support/vips-timing.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../support/vips-timing.sh"

build=${1:?usage: $0 <build dir> [runs]}
runs=${2:-3}
bench="$build/bench/bench_core_ops_GaussianBlurBench"
vips_start vips
[ -x "$bench" ] || { echo "$bench not built"; exit 1; }

# The raw samples as 8 one-byte bands, read again as 4 unsigned 16-bit bands.
VELLORA_BLUR_WRITE_INPUT="$work/large.raw" "$bench" >/dev/null
vips rawload "$work/large.raw" "$work/bytes.v" 6000 4000 8
vips copy "$work/bytes.v" "$work/large.v" --bands 4 --format ushort --interpretation rgb16
rm -f "$work/large.raw" "$work/bytes.v"
vips black "$work/black.v" 16 16 --bands 4
vips cast "$work/black.v" "$work/tiny.v" ushort
rm -f "$work/black.v"

printf '%-8s %-10s %10s %10s\n' radius sigma ms MP/s
for radius in 1 17 50 200; do
    sigma=$(awk -v r="$radius" 'BEGIN { printf "%.6f", (r + 1) / 3.0348542587702925 }')
    overhead=$(best_of "$runs" vips gaussblur "$work/tiny.v" "$work/out.v" "$sigma")
    total=$(best_of "$runs" vips gaussblur "$work/large.v" "$work/out.v" "$sigma")
    ms=$(net_ms "$total" "$overhead")
    awk -v r="$radius" -v s="$sigma" -v ms="$ms" 'BEGIN {
        printf "%-8s %-10s %10.1f %10.1f\n", r, s, ms, 24 / (ms / 1000) }'
done

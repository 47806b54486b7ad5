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
# shellcheck source=bench/support/vips-timing.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../support/vips-timing.sh"

runs=${1:-5}
vips_start vips
make_input 6000 4000 "$work/large.v"
make_input 16 16 "$work/tiny.v"

overhead=$(best_of "$runs" vips hist_find "$work/tiny.v" "$work/hist.v")
total=$(best_of "$runs" vips hist_find "$work/large.v" "$work/hist.v")
ms=$(net_ms "$total" "$overhead")
awk -v ms="$ms" 'BEGIN {
    printf "vips hist_find, 6000 x 4000 x 4 x 16 bit: %.1f ms (%.1f MP/s)\n", ms, 24 / (ms / 1000) }'

#!/usr/bin/env bash
# Times the conversion of a 6000 x 4000 16-bit RGBA picture to 8-bit CMYK with
# Little CMS's own tificc (one thread) and `vips icc_transform` (Debian
# libvips-tools) at 1, 2 and all threads, with the profiles and intent of
# BM_ConvertToCMYK8 in bench_app_print_PrintBench (colord's sRGB to
# ghostscript's default_cmyk, perceptual, no black-point compensation), so
# the three can be compared on the same machine:
#
#   bench/app/print/compare_print_cmyk.sh [runs]
#   build/bench/bench_app_print_PrintBench --benchmark_filter=CMYK
#
# Each figure is the best wall time of [runs] (default 3) whole runs, less the
# best time of the same command on a 16 x 16 picture (process start-up and
# file set-up). Inputs and outputs are files in memory (/dev/shm): a vips file
# for vips, an uncompressed RGB TIFF for tificc (which reads and writes TIFF,
# so its figure includes that).
set -euo pipefail
# shellcheck source=bench/support/vips-timing.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../support/vips-timing.sh"

runs=${1:-3}
input_profile=/usr/share/color/icc/colord/sRGB.icc
printer_profile=/usr/share/color/icc/ghostscript/default_cmyk.icc
vips_start vips tificc
for profile in "$input_profile" "$printer_profile"; do
    [ -r "$profile" ] || { echo "$profile is missing (tools/install-deps.sh installs it)"; exit 1; }
done
for size in large:6000x4000 tiny:16x16; do
    name=${size%%:*}
    dims=${size#*:}
    make_input "${dims%x*}" "${dims#*x}" "$work/$name.v"
    vips extract_band "$work/$name.v" "$work/$name-rgb.v" 0 --n 3
    vips tiffsave "$work/$name-rgb.v" "$work/$name.tif"
done

to_cmyk_tificc() { # input output
    tificc -w8 -t0 -i"$input_profile" -o"$printer_profile" "$1" "$2" 2>/dev/null
}

to_cmyk_vips() { # threads input
    VIPS_CONCURRENCY=$1 vips icc_transform "$2" "$work/out.v" "$printer_profile" \
        --input-profile "$input_profile" --intent perceptual --depth 8
}

printf '%-28s %8s %10s %10s\n' tool threads ms MP/s
overhead=$(best_of "$runs" to_cmyk_tificc "$work/tiny.tif" "$work/out.tif")
total=$(best_of "$runs" to_cmyk_tificc "$work/large.tif" "$work/out.tif")
ms=$(net_ms "$total" "$overhead")
awk -v ms="$ms" 'BEGIN { printf "%-28s %8d %10.1f %10.1f\n", "tificc", 1, ms, 24 / (ms / 1000) }'
for threads in 1 2 "$(nproc)"; do
    overhead=$(best_of "$runs" to_cmyk_vips "$threads" "$work/tiny.v")
    total=$(best_of "$runs" to_cmyk_vips "$threads" "$work/large.v")
    ms=$(net_ms "$total" "$overhead")
    awk -v t="$threads" -v ms="$ms" 'BEGIN { printf "%-28s %8d %10.1f %10.1f\n", "vips icc_transform", t, ms, 24 / (ms / 1000) }'
done

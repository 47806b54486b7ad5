# shellcheck shell=bash
# Shared by the compare_vips*.sh scripts beside the benchmarks, which time
# libvips' command-line tools (Debian libvips-tools) on the same machine as a
# Vellora benchmark. Sourced, not run, after `set -euo pipefail`.
#
#   vips_start TOOL...            stops unless every TOOL is installed, then makes
#                                 $work, a directory in memory (/dev/shm) removed on exit
#   make_input WIDTH HEIGHT FILE  a 16-bit RGBA vips file of Gaussian noise
#   best_of RUNS COMMAND...       the best wall time in seconds of RUNS runs
#   net_ms TOTAL OVERHEAD         milliseconds of TOTAL less OVERHEAD (seconds), or of
#                                 TOTAL alone when OVERHEAD is not smaller

vips_start() { # tool...
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null || { echo "$tool not found (apt-get install libvips-tools)"; exit 1; }
    done
    work=$(mktemp -d /dev/shm/vellora-vips-XXXXXX)
    trap 'rm -rf "$work"' EXIT
}

make_input() { # width height file
    vips gaussnoise "$work/noise.v" "$1" "$2" --mean 32768 --sigma 12000
    vips bandjoin "$work/noise.v $work/noise.v $work/noise.v $work/noise.v" "$work/bands.v"
    vips cast "$work/bands.v" "$work/cast.v" ushort
    vips copy "$work/cast.v" "$3" --interpretation rgb16
    rm -f "$work/noise.v" "$work/bands.v" "$work/cast.v"
}

best_of() { # runs command...
    local runs=$1 best=""
    shift
    for _ in $(seq "$runs"); do
        local start end
        start=$(date +%s.%N)
        "$@" >/dev/null
        end=$(date +%s.%N)
        best=$(awk -v b="$best" -v s="$start" -v e="$end" 'BEGIN { t = e - s; if (b == "" || t < b) b = t; printf "%.6f", b }')
    done
    echo "$best"
}

net_ms() { # total overhead
    awk -v t="$1" -v o="$2" 'BEGIN { ms = (t - o) * 1000; if (ms <= 0) ms = t * 1000; printf "%.6f", ms }'
}

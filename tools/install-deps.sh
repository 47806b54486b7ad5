#!/usr/bin/env bash
# Installs the Debian packages that building, testing and running Vellora need
# (and, when named, optional groups such as the fuzzing tools).
# Idempotent: apt is touched only when something is missing.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config
  # Qt 5 (Core, Gui, Widgets, Xml, PrintSupport, DBus, Concurrent come with qtbase5-dev);
  # libqt5printsupport5 holds the CUPS print plug-in through which Qt lists printers
  qtbase5-dev libqt5svg5-dev libqt5printsupport5
  # image formats and colour
  liblcms2-dev libraw-dev libpng-dev libjpeg-dev libtiff-dev zlib1g-dev libminizip-dev
  # ISA-L: deflate and inflate of PNG image data
  libisal-dev
  # access lists that saved files keep
  libacl1-dev
  # compute
  libtbb-dev ocl-icd-opencl-dev opencl-clhpp-headers pocl-opencl-icd
  # printing and misc headers
  libcups2-dev libboost-dev libeigen3-dev
  # tests and benchmarks
  googletest libgtest-dev libbenchmark-dev fonts-dejavu-core xvfb xauth
  # real key and pointer state under the tests' Xvfb servers; a window manager
  # and the tools that read its stacking and focus
  xdotool openbox x11-utils
  # the large-project test asks the X server for the windows it holds
  libxcb1-dev
  # independent tools and real ICC profiles used as test fixtures
  liblcms2-utils icc-profiles-free colord-data libgs-common libtiff-tools imagemagick libvips-tools
  libimage-exiftool-perl libraw-bin libxml2-utils zip unzip
  # 7-Zip's test of saved projects, which flags headers other zip tools let
  # pass, and Python's zipfile, which writes the zip64 archives of other tools
  p7zip-full python3
  # a clock days ahead for the second of two runs that must write the same bytes
  faketime
  # printing tests: a private CUPS server with raw queues (no filters), and
  # the PDF tools that check what reached it
  cups-daemon cups-client qpdf poppler-utils
  # benchmark only: the side-by-side comparison with libvips (bench/comparison),
  # the zip tools the project-file benchmark is timed against, and djpeg for
  # the open-a-project benchmark
  libvips-dev minizip hyperfine libjpeg-turbo-progs
)

# Optional groups, named on the command line: `install-deps.sh fuzz`.
for group in "$@"; do
  case "$group" in
    fuzz) packages+=(clang libclang-rt-dev) ;; # libFuzzer for `make fuzz`
    *) echo "unknown package group: $group" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null | grep -qx installed; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"

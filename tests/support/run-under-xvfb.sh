#!/bin/sh
# Runs a test program under a private Xvfb server on the xcb platform, for
# tests that need real window focus, pointer position and hover.
#
# An optional first argument --screen=WIDTHxHEIGHT sets the screen's size
# (1280x1024 by default), for a test of how a window opens on such a screen.
#
# The server picks a free display itself (-displayfd: no race between parallel
# runs) and admits only clients with this run's cookie. It ends with its last
# client (-terminate), and the trap ends it when the run is stopped from
# outside, so no server outlives its test.
set -u
screen=1280x1024
case "${1:-}" in
--screen=*)
    screen=${1#--screen=}
    shift
    ;;
esac
dir=$(mktemp -d "${TMPDIR:-/tmp}/vellora-xvfb.XXXXXX") || exit 1
server=
child=
cleanup() {
    [ -n "$child" ] && kill "$child" 2>/dev/null
    [ -n "$server" ] && kill "$server" 2>/dev/null
    rm -rf "$dir"
    return 0
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

export XAUTHORITY="$dir/Xauthority"
: >"$XAUTHORITY"
cookie=$(mcookie) || exit 1
# The server loads every cookie of the file; clients look theirs up by display.
xauth -q add :0 . "$cookie" || exit 1
mkfifo "$dir/display" || exit 1
Xvfb -displayfd 3 -auth "$XAUTHORITY" -screen 0 "${screen}x24" -dpi 96 -nolisten tcp -terminate \
    3>"$dir/display" >"$dir/log" 2>&1 &
server=$!
if ! read -r display <"$dir/display"; then
    echo "Xvfb did not start:" >&2
    cat "$dir/log" >&2
    exit 1
fi
xauth -q add ":$display" . "$cookie" || exit 1

# In the background, so that a signal reaches the trap at once.
DISPLAY=":$display" QT_QPA_PLATFORM=xcb "$@" &
child=$!
wait "$child"
status=$?
child=
exit "$status"

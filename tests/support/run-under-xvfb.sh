#!/bin/sh
# Runs a test program under a private Xvfb server on the xcb platform, for
# tests that need real window focus, pointer position and hover. xvfb-run -a
# picks a free display number (and retries when another run takes it first).
exec xvfb-run -a -s "-screen 0 1280x1024x24 -dpi 96" env QT_QPA_PLATFORM=xcb "$@"

#!/usr/bin/env bash
# Runs COMMAND, Wine with a Windows program, on an X display of its own:
#   on-own-display.sh COMMAND...
# Under Wine a new console gets a window only on an X display, and the
# prefix's processes keep the display they were started with, so they are
# ended before the display comes up and again before it goes.
set -uo pipefail

if [ -z "${OWN_DISPLAY:-}" ]; then
  if ! command -v xvfb-run >/dev/null; then
    echo "FAIL: xvfb-run is not installed (Debian's xvfb)" >&2
    exit 1
  fi
  wineserver -k 2>/dev/null
  OWN_DISPLAY=1 exec xvfb-run --auto-servernum \
    --server-args='-screen 0 1024x768x24 -nolisten tcp' bash "$0" "$@"
fi

"$@"
status=$?
wineserver -k 2>/dev/null
exit "$status"

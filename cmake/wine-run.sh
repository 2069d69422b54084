#!/usr/bin/env bash
# Runs one Windows program under Wine for ctest: quiet, in the run's own prefix,
# on the X display the test run started. DLL overrides come from the environment.
export WINEDEBUG=${WINEDEBUG:--all}
export WINEPREFIX=${VANTREL_WINEPREFIX:-${WINEPREFIX:-$HOME/.cache/vantrel-wine}}
[ -n "${VANTREL_DISPLAY:-}" ] && export DISPLAY=$VANTREL_DISPLAY
exec wine "$@"

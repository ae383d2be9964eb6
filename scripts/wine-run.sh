#!/usr/bin/env bash
# Runs a Windows program under Wine, quietly and in the Windows build's own
# Wine prefix (made on first use). build.sh keeps one wineserver up across a
# build's many runs (wineserver -p), which makes each run ~10x faster.
#
#   scripts/wine-run.sh build-windows/reljoiner.exe in.txt out.txt
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
export WINEPREFIX=${WINEPREFIX:-$here/build-windows/wineprefix}
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
export LANG=C.UTF-8
exec wine "$@"

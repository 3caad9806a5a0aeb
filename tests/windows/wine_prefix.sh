#!/usr/bin/env bash
# The private Wine prefix the tests run the Windows programs in.
#   tests/windows/wine_prefix.sh start PREFIX   creates PREFIX when missing (wineboot, some
#                                               seconds the first time), then starts its
#                                               wineserver to stay, with its services
#   tests/windows/wine_prefix.sh stop PREFIX    ends that wineserver and every Wine process of
#                                               the prefix
#   tests/windows/wine_prefix.sh run PREFIX PROGRAM.exe [ARGUMENT...]
#                                               runs a Windows program in the prefix
#
# Why a server that stays: the first Wine program of a prefix starts the wineserver and the
# prefix's services (services.exe, winedevice.exe, ...), which inherit its standard output and
# error.  A test reading a program's output from a pipe would then wait for those to end, some
# seconds after the program.  Started here, with nothing of a test attached, they are running
# when the tests come, and each program starts in a tenth of a second instead of one to three.
set -euo pipefail

action=${1:?start or stop}
prefix=${2:?the Wine prefix}
export WINEPREFIX=$prefix WINEDEBUG=-all DISPLAY= WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d"
for program in wine wineboot wineserver; do
    if ! command -v "$program" >/dev/null; then
        echo "$program not found: install Wine (scripts/install-deps-windows)" >&2
        exit 1
    fi
done

case "$action" in
    start)
        mkdir -p "$(dirname "$prefix")"
        if [[ ! -f "$prefix/system.reg" ]]; then
            echo "Creating the Wine prefix $prefix"
            wineboot --init </dev/null >/dev/null 2>&1
            wineserver --wait
        fi
        # Persistent until stop (a server that runs already, say from an earlier start, refuses
        # to start a second time and is used as it is); the services start with the first
        # program.
        wineserver --persistent </dev/null >/dev/null 2>&1 || true
        wine wineboot </dev/null >/dev/null 2>&1
        ;;
    stop)
        wineserver --kill </dev/null >/dev/null 2>&1 || true
        ;;
    run)
        exec wine "${@:3}"
        ;;
    *)
        echo "wine_prefix.sh: start, stop or run, not $action" >&2
        exit 2
        ;;
esac

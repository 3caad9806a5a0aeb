#!/bin/sh
# Runs the battery of Mono's SqlClient against tdslite: run.sh TDSLITE_BINARY BUILD_DIR.  Exit 77
# (skipped) when Mono's compiler, runtime or Debian's libmono-system-data4.0-cil is missing.
if ! command -v mcs >/dev/null 2>&1 || ! command -v mono >/dev/null 2>&1 ||
    [ ! -e /usr/lib/mono/4.5/System.Data.dll ]; then
    echo "mono-mcs, mono-runtime or libmono-system-data4.0-cil is not installed: skipped"
    exit 77
fi
mkdir -p "$2" || exit 1
mcs -nologo -r:System.Data.dll -out:"$2/SqlClientBattery.exe" \
    "$(dirname "$0")/SqlClientBattery.cs" || exit 1
exec mono "$2/SqlClientBattery.exe" "$1"

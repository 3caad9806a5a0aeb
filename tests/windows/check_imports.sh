#!/usr/bin/env bash
# Checks that Windows programs import only DLLs every Windows has: the programs link the C++
# runtime and the toolchain's libraries statically, so a DLL of MinGW-w64 (libstdc++-6.dll,
# libgcc_s_seh-1.dll, libwinpthread-1.dll) in the import table means a copy of Windows without
# that DLL cannot start them.
#   tests/windows/check_imports.sh PROGRAM.exe...
set -euo pipefail

objdump=${SNP_MINGW_OBJDUMP:-x86_64-w64-mingw32-objdump}
# kernel32 and advapi32: the system; msvcrt: the C runtime of every Windows; odbc32: the ODBC
# driver manager; ws2_32: Windows Sockets, with which a run that is asked to stop cuts its
# connections to a server that does not answer.
allowed=" kernel32.dll advapi32.dll msvcrt.dll odbc32.dll ws2_32.dll "

status=0
for program in "$@"; do
    if [[ ! -f "$program" ]]; then
        echo "$program: not built" >&2
        status=1
        continue
    fi
    imports=$("$objdump" -p "$program" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)
    for dll in $imports; do
        if [[ "$allowed" != *" $dll "* ]]; then
            echo "$program imports $dll, which Windows does not have everywhere" >&2
            status=1
        fi
    done
    echo "$(basename "$program"): $(echo $imports)"
done
exit $status

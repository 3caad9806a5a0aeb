#!/bin/sh
# Runs jTDS's battery against tdslite: run.sh TDSLITE_BINARY.  Exit 77 (skipped) when Java or
# Debian's libjtds-java is missing.
jar=/usr/share/java/jtds.jar
if ! command -v java >/dev/null 2>&1 || [ ! -f "$jar" ]; then
    echo "java or libjtds-java is not installed: skipped"
    exit 77
fi
exec java -cp "$jar" "$(dirname "$0")/JtdsBattery.java" "$1"

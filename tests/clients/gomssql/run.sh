#!/bin/sh
# Runs the Go driver's battery against tdslite: run.sh TDSLITE_BINARY CACHE_DIR.  Exit 77
# (skipped) when Go or Debian's package of the driver is missing.
gocode=/usr/share/gocode
if ! command -v go >/dev/null 2>&1 || [ ! -d "$gocode/src/github.com/denisenkom/go-mssqldb" ]; then
    echo "go or golang-github-denisenkom-go-mssqldb-dev is not installed: skipped"
    exit 77
fi
cd "$(dirname "$0")" || exit 1
mkdir -p "$2"
GO111MODULE=off GOPATH="$gocode" GOCACHE="$2" GOFLAGS= exec go run main.go "$1"

#!/usr/bin/env bash
# Checks the Debian package scripts/package builds: control fields, contents, the documentation
# and examples, the installed programs and their manual pages.
#   check_package.sh PACKAGE-DIR VERSION
# PACKAGE-DIR holds the one snp72k2zeiimp_*.deb to check; VERSION is the project's version.
# Exit status 0 when every check holds, 1 when one fails (all failures are listed), 77 (skipped)
# when no package has been built.
set -uo pipefail

package_dir=$1
version=$2

shopt -s nullglob
debs=("$package_dir"/snp72k2zeiimp_*.deb)
shopt -u nullglob
if [[ ${#debs[@]} -eq 0 ]]; then
    echo "SKIPPED: no package in $package_dir; build one with scripts/package"
    exit 77
fi
if [[ ${#debs[@]} -gt 1 ]]; then
    echo "FAILED: more than one package in $package_dir: ${debs[*]}"
    exit 1
fi
deb=${debs[0]}
echo "checking $deb"

for tool in dash dpkg dpkg-deb dpkg-parsechangelog groff lexgrog lintian man readelf timeout zcat; do
    command -v "$tool" >/dev/null || { echo "FAILED: $tool is missing (scripts/install-deps)"; exit 1; }
done

failures=0
fail() {
    echo "FAILED: $*"
    failures=$((failures + 1))
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# --- Control fields ------------------------------------------------------------------------

field() { dpkg-deb -f "$deb" "$1"; }

[[ $(field Package) == snp72k2zeiimp ]] || fail "Package is '$(field Package)'"
[[ $(field Version) == "$version"-* ]] || fail "Version '$(field Version)' is not $version-RELEASE"
[[ $(field Architecture) == "$(dpkg --print-architecture)" ]] ||
    fail "Architecture is '$(field Architecture)'"
for name in Maintainer Description Section Priority; do
    [[ -n $(field "$name") ]] || fail "$name is empty"
done

# The package names of a relation field, one a line, without versions and alternatives' bars.
relation_names() { field "$1" | tr ',|' '\n\n' | sed -e 's/(.*)//' -e 's/^ *//' -e 's/ *$//' | grep -v '^$'; }
depends=$(relation_names Depends)
recommends=$(relation_names Recommends)
echo "Depends: $(field Depends)"
echo "Recommends: $(field Recommends)"
grep -qx unixodbc <<<"$depends" || fail "Depends lacks unixodbc"
grep -qx tdsodbc <<<"$recommends" || fail "Recommends lacks tdsodbc"
grep -q '^libsqlite3' <<<"$depends" && fail "Depends names SQLite, which only tdslite uses"

# Debian's own checks of a package: policy, control file, copyright, changelog, manual pages,
# binaries.  The tag left out belongs to uploads into Debian's archive, where the first upload of
# a package closes the bug that announced it; this package does not go there.
lintian_out=$(timeout 120 lintian --fail-on error,warning \
    --suppress-tags initial-upload-closes-no-bugs "$deb" 2>&1)
status=$?
lintian_out=$(grep -v 'running with root privileges' <<<"$lintian_out")
[[ $status -eq 0 ]] || fail "lintian (status $status): $lintian_out"

# --- Contents ------------------------------------------------------------------------------

# Regular files with their modes and owners; directories and links are not listed.
contents=$(dpkg-deb -c "$deb" | awk '$1 ~ /^-/ { print $1, $2, $6 }' | sort -k3)
expected=$(sort -k3 <<'EOF'
-rwxr-xr-x root/root ./usr/bin/snp72k2zeiimp
-rwxr-xr-x root/root ./usr/bin/snp72k2zeiimp-config
-rw-r--r-- root/root ./usr/share/doc/snp72k2zeiimp/README
-rw-r--r-- root/root ./usr/share/doc/snp72k2zeiimp/changelog.Debian.gz
-rw-r--r-- root/root ./usr/share/doc/snp72k2zeiimp/copyright
-rw-r--r-- root/root ./usr/share/doc/snp72k2zeiimp/examples/TERM01.env
-rw-r--r-- root/root ./usr/share/doc/snp72k2zeiimp/examples/odbc.ini.freetds
-rw-r--r-- root/root ./usr/share/doc/snp72k2zeiimp/examples/odbc.ini.msodbcsql18
-rw-r--r-- root/root ./usr/share/doc/snp72k2zeiimp/examples/snp72k2zeiimp-run
-rw-r--r-- root/root ./usr/share/doc/snp72k2zeiimp/examples/snp72k2zeiimp@.service
-rw-r--r-- root/root ./usr/share/doc/snp72k2zeiimp/examples/snp72k2zeiimp@.timer
-rw-r--r-- root/root ./usr/share/man/man1/snp72k2zeiimp-config.1.gz
-rw-r--r-- root/root ./usr/share/man/man1/snp72k2zeiimp.1.gz
EOF
)
if [[ "$contents" != "$expected" ]]; then
    fail "the package holds other files than the two programs, their manual pages, the documentation and the examples:"
    diff <(echo "$expected") <(echo "$contents") | sed 's/^/    /'
fi
# The folder of the sites' configuration files: root's, 0755, and empty (what goes into it is the
# site's, and dpkg would remove a file of the package's there on purge).
etc_entries=$(dpkg-deb -c "$deb" | awk '$6 ~ /^\.\/etc\// { print $1, $2, $6 }')
[[ "$etc_entries" == $'drwxr-xr-x root/root ./etc/\ndrwxr-xr-x root/root ./etc/snp72k2zeiimp/' ]] ||
    fail "/etc/snp72k2zeiimp is not an empty folder root/root 0755: $etc_entries"

root=$scratch/root
dpkg -x "$deb" "$root" || { echo "FAILED: dpkg -x"; exit 1; }
converter=$root/usr/bin/snp72k2zeiimp
tool=$root/usr/bin/snp72k2zeiimp-config

# The changelog's newest entry names the package's version.
zcat "$root/usr/share/doc/snp72k2zeiimp/changelog.Debian.gz" >"$scratch/changelog"
changelog_version=$(dpkg-parsechangelog -l "$scratch/changelog" -S Version 2>&1)
[[ "$changelog_version" == "$(field Version)" ]] ||
    fail "the changelog's newest entry is '$changelog_version', the package is $(field Version)"

# The programs are stripped and built with Debian's hardening flags (scripts/package): position
# independent, relocations read-only and bound at start, fortified library calls.  Every shared
# library they need comes from a package in Depends (dpkg-shlibdeps).
for program in "$converter" "$tool"; do
    name=$(basename "$program")
    # (readelf's output is taken whole: with pipefail, grep -q ending a pipe early fails it.)
    grep -q '\.symtab' <<<"$(readelf -SW "$program")" && fail "$name is not stripped"
    grep -q 'FLAGS_1.*NOW.*PIE' <<<"$(readelf -d "$program")" || fail "$name is not PIE bound at start"
    grep -q GNU_RELRO <<<"$(readelf -lW "$program")" || fail "$name has no read-only relocations"
    grep -q '__fprintf_chk' <<<"$(readelf --dyn-syms -W "$program")" || fail "$name is not fortified"
    for soname in $(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
        path=$(ldconfig -p | awk -v so="$soname" '$1 == so { print $NF; exit }')
        if [[ -z "$path" ]]; then
            fail "$(basename "$program") needs $soname, which is not installed here"
            continue
        fi
        owner=$(dpkg -S "$(readlink -f "$path")" 2>/dev/null | head -n1 | cut -d: -f1)
        [[ -z "$owner" ]] && owner=$(dpkg -S "$path" 2>/dev/null | head -n1 | cut -d: -f1)
        if [[ -z "$owner" ]]; then
            fail "no Debian package owns $path ($soname)"
        elif ! grep -qx "$owner" <<<"$depends"; then
            fail "$(basename "$program") needs $soname from $owner, which Depends does not name"
        fi
    done
done

# --- Documentation and examples ------------------------------------------------------------

doc=$root/usr/share/doc/snp72k2zeiimp
# The README holds the operator's part of the project's README, and none of the developers'.
if [[ -f "$doc/README" ]]; then
    for heading in "# snp72k2zeiimp" "## Exit codes" "## A run that stops early" \
        "## The configuration file" "## Connecting to SQL Server" "## Setting up a site"; do
        grep -qxF -- "$heading" "$doc/README" || fail "the README lacks the section '$heading'"
    done
    for heading in "## Installing" "## tdslite" "## Tests, fuzzing, benchmarks" "## Dependencies"; do
        grep -qxF -- "$heading" "$doc/README" && fail "the README holds the developers' section '$heading'"
    done
    grep -qF -- '<!-- operator-' "$doc/README" && fail "the README holds the markers of its part"
fi

# Every shell script among the examples parses as a POSIX shell script (dash, Debian's sh); the
# wrapper is one.
examples=$doc/examples
grep -q '^#!/bin/sh$' "$examples/snp72k2zeiimp-run" 2>/dev/null ||
    fail "the wrapper snp72k2zeiimp-run does not start with #!/bin/sh"
for script in "$examples"/*; do
    [[ "$script" == *.sh || "$(head -c 2 "$script")" == "#!" ]] || continue
    syntax=$(dash -n "$script" 2>&1) || fail "$(basename "$script") is no valid sh script: $syntax"
done

# The units are read by systemd as written (an instance for TERM01; the wrapper where the README
# installs it, here a copy, since systemd wants to find it).  Unknown keys and values that do not
# parse are only warned about, so any output is a failure.
if command -v systemd-analyze >/dev/null; then
    units=$scratch/units
    mkdir -p "$units"
    install -m 755 "$examples/snp72k2zeiimp-run" "$units/snp72k2zeiimp-run"
    grep -q '^ExecStart=/usr/local/bin/snp72k2zeiimp-run ' "$examples/snp72k2zeiimp@.service" ||
        fail "snp72k2zeiimp@.service does not start /usr/local/bin/snp72k2zeiimp-run"
    sed "s|/usr/local/bin/snp72k2zeiimp-run|$units/snp72k2zeiimp-run|" \
        "$examples/snp72k2zeiimp@.service" >"$units/snp72k2zeiimp@TERM01.service"
    cp "$examples/snp72k2zeiimp@.timer" "$units/snp72k2zeiimp@TERM01.timer"
    verify=$(cd "$units" && timeout 60 systemd-analyze verify --man=no \
        ./snp72k2zeiimp@TERM01.service ./snp72k2zeiimp@TERM01.timer 2>&1)
    status=$?
    [[ $status -eq 0 && -z "$verify" ]] || fail "systemd-analyze verify (status $status): $verify"
else
    echo "note: systemd-analyze is missing, the units are not verified"
fi

# --- The installed programs ----------------------------------------------------------------

timeout 30 "$converter" >"$scratch/out" 2>"$scratch/err"
status=$?
[[ $status -eq 255 ]] || fail "snp72k2zeiimp without arguments exits $status, not 255"
grep -q '^Syntax: SNP72K2ZEIIMP ' "$scratch/out" ||
    fail "snp72k2zeiimp without arguments prints no usage text: $(head -c 300 "$scratch/out")"
[[ -s "$scratch/err" ]] && fail "snp72k2zeiimp writes to standard error: $(head -c 300 "$scratch/err")"

timeout 30 "$tool" --help >"$scratch/help" 2>"$scratch/err"
status=$?
[[ $status -eq 0 ]] || fail "snp72k2zeiimp-config --help exits $status, not 0: $(cat "$scratch/err")"
grep -q 'snp72k2zeiimp-config write' "$scratch/help" ||
    fail "snp72k2zeiimp-config --help shows no usage: $(head -c 300 "$scratch/help")"

# --- Manual pages --------------------------------------------------------------------------

man1=$root/usr/share/man/man1
for page in snp72k2zeiimp snp72k2zeiimp-config; do
    file=$man1/$page.1.gz
    gzip -t "$file" 2>/dev/null || { fail "$page.1.gz is not gzip"; continue; }
    # groff -ww: every warning; the page is ASCII, its umlauts are groff escapes.
    warnings=$(zcat "$file" | groff -man -Tutf8 -ww -z 2>&1)
    [[ -z "$warnings" ]] || fail "groff warns about $page.1: $warnings"
    # lexgrog reads the NAME section the way mandb does for whatis and apropos.
    whatis=$(lexgrog "$file" 2>&1) || fail "lexgrog cannot read the name of $page.1: $whatis"
    [[ "$whatis" == *"\"$page - "* ]] || fail "$page.1 names another program: $whatis"
    rendered=$scratch/$page.txt
    MANWIDTH=80 LC_ALL=C.UTF-8 timeout 30 man -l "$file" >"$rendered" 2>"$scratch/err"
    [[ -s "$rendered" && ! -s "$scratch/err" ]] ||
        fail "man -l $page.1.gz: $(cat "$scratch/err")"
    for section in BEZEICHNUNG ÜBERSICHT BESCHREIBUNG EXIT-STATUS "SIEHE AUCH"; do
        grep -q "^$section" "$rendered" || fail "$page.1 has no section $section"
    done
done

# The pages' header lines carry the package's version and the date of its changelog's newest
# entry, the day as the entry writes it ("Sat, 12 Dec 2026 16:40:00 +0000": 2026-12-12).
changelog_date=$(date -d "$(dpkg-parsechangelog -l "$scratch/changelog" -S Date |
    awk '{ print $2, $3, $4 }')" +%Y-%m-%d)
for page in snp72k2zeiimp snp72k2zeiimp-config; do
    th=$(zcat "$man1/$page.1.gz" | grep '^\.TH ')
    [[ "$th" == *" 1 \"$changelog_date\" \"snp72k2zeiimp $version\" "* ]] ||
        fail "$page.1's .TH line does not carry the date $changelog_date and version $version: $th"
done

# The converter's page names every configuration key and exit status.
for word in DATABASE SCHEMA LOGIN PASS TIMEOUT 86400 EX_TEMPFAIL .rest; do
    grep -qF -- "$word" "$scratch/snp72k2zeiimp.txt" || fail "snp72k2zeiimp.1 does not mention $word"
done
for status in 0 75 255; do
    grep -qE "^       $status( |$)" "$scratch/snp72k2zeiimp.txt" ||
        fail "snp72k2zeiimp.1 does not describe exit status $status"
done
# The tool's page documents every command and option its --help names.
for word in $(grep -oE -- '--[a-z][a-z-]*|^  [a-z]+ ' "$scratch/help" | tr -d ' ' | sort -u) \
    write check encrypt; do
    grep -qF -- "$word" "$scratch/snp72k2zeiimp-config.txt" ||
        fail "snp72k2zeiimp-config --help names $word, its manual page does not"
done

if [[ $failures -gt 0 ]]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "package checks passed"

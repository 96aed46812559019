#!/usr/bin/env bash
# The package's own tests (debian/tests), as Debian runs them: autopkgtest
# with its null runner, inside a throwaway simulated client (tests/sim), so
# that installing the package and its test dependencies changes nothing
# outside the client's temporary folder.
#
#   tests/package/autopkgtest_test.sh PACKAGE_FOLDER
#
# Tests the one korvana-join_*.deb in PACKAGE_FOLDER. Exits with 77 (skipped)
# without a package or without autopkgtest, and with autopkgtest's status
# otherwise (0 when every test passed).
set -euo pipefail
source_tree=$(cd "$(dirname "$0")/../.." && pwd)
debs=("$1"/korvana-join_*.deb)
if [ ! -f "${debs[0]}" ]; then
    echo "SKIPPED: no package in $1 (scripts/package makes it)"
    exit 77
fi
command -v autopkgtest >/dev/null || { echo "SKIPPED: no autopkgtest"; exit 77; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
status=0
"$source_tree/tests/sim/korvana-sim" --fresh -- \
    autopkgtest --output-dir "$out/results" "${debs[0]}" "$source_tree" -- null || status=$?
cat "$out/results/summary" 2>/dev/null || true
exit "$status"

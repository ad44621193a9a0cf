#!/bin/sh
# Runs one test binary with HOME and TMPDIR pointing at a fresh private folder,
# removed afterwards, so no test touches the user's files.
base=$(mktemp -d "${CORKLEDGER_TEST_ROOT:-/tmp}/corkledger-test.XXXXXX") || exit 1
mkdir -p "$base/home" "$base/tmp"
HOME="$base/home" TMPDIR="$base/tmp" "$@"
rc=$?
rm -rf "$base"
exit $rc

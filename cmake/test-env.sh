#!/bin/sh
# Runs one test binary with HOME and TMPDIR pointing at a fresh private folder,
# removed afterwards, so no test touches the user's files.  The XDG folders
# are cleared so that nothing falls back to the user's own.
base=$(mktemp -d "${CORKLEDGER_TEST_ROOT:-/tmp}/corkledger-test.XXXXXX") || exit 1
mkdir -p "$base/home" "$base/tmp"
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_STATE_HOME
HOME="$base/home" TMPDIR="$base/tmp" CORKLEDGER_TEST_SANDBOX="$base" "$@"
rc=$?
rm -rf "$base"
exit $rc

#!/usr/bin/env bash
# RFC 8032's Ed25519 vectors through the libsodium inside the Windows programs, under Wine.
#   wine_ed25519_case.sh WINDOWS_BUILD PREFIX
# Exit 0 passed, 1 failed, 77 skipped (no Wine, or the program is not built: make windows).
set -u
probe=$1/test-bin/ed25519_probe.exe
. "$(dirname "$0")/wine_prefix.sh" "$2"
trap 'wineserver -k >/dev/null 2>&1; rm -rf "$WORK"' EXIT
[ -f "$probe" ] || skip "$probe is not built (make windows)"
make_prefix
run_wine "$probe"
cat "$WORK/out"
expect_code 0
[ "$(grep -c ': verified; ' "$WORK/out")" = 4 ] || fail "not all four vectors verified"
expect_output "subgroup fix (Debian's security update): in"
echo "passed"

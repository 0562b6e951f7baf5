#!/usr/bin/env bash
# scripts/release.sh with a certificate made here for the test: packs, signs, verifies and sums;
# never writes over an input or an earlier release; a key that does not fit the certificate
# leaves nothing behind.
#   release_case.sh SOURCE_DIR LINUX_BIN WINDOWS_BUILD
# Exit 0 passed, 1 failed, 77 skipped (no osslsigncode or openssl, or a program not built).
set -u
skip() {
  echo "SKIP: $*"
  exit 77
}
fail() {
  echo "FAIL: $*"
  [ -f "$WORK/log" ] && { echo "--- release.sh said"; cat "$WORK/log"; }
  exit 1
}
for tool in osslsigncode openssl; do
  command -v $tool >/dev/null 2>&1 || skip "$tool is not installed (scripts/install-deps.sh installs it)"
done
release=$1/scripts/release.sh
BIN=$2
WIN=$3
for program in "$BIN/isp" "$BIN/isp-pack" "$BIN/isp-sim" "$WIN/bin/isp.exe"; do
  [ -f "$program" ] || skip "$program is not built (make build windows)"
done
WORK=$(mktemp -d "${TMPDIR:-/tmp}/isp-release.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
cd "$WORK" || exit 1

openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 2 \
  -subj "/CN=isp release test" >/dev/null 2>&1 || fail "openssl req"
openssl req -x509 -newkey rsa:2048 -nodes -keyout other-key.pem -out other-cert.pem -days 2 \
  -subj "/CN=someone else" >/dev/null 2>&1 || fail "openssl req"
echo "test password" >pass.txt
openssl pkcs12 -export -in cert.pem -inkey key.pem -out signer.p12 -passout file:pass.txt ||
  fail "openssl pkcs12"
"$BIN/isp-sim" make-image Image8000 --kind 1 --version 1.05 -o prog.bin >/dev/null 2>&1 &&
  "$BIN/isp-sim" make-image Image2100 --kind 5 --version 1.07 -o other.bin >/dev/null 2>&1 ||
  fail "make-image"
tools=(--windows-tool "$WIN/bin/isp.exe" --linux-tool "$BIN/isp" --packer "$BIN/isp-pack")

# run EXPECTED_CODE ARGS...: release.sh's output in $WORK/log
run() {
  local expected=$1
  shift
  "$release" "${tools[@]}" "$@" >log 2>&1
  local code=$?
  [ "$code" = "$expected" ] || fail "release.sh $* ended with $code, expected $expected"
}
expect_said() { grep -qF -- "$1" log || fail "release.sh did not say \"$1\""; }

# --- PEM certificate and key: both tools carry the programs, the signature verifies, the sums hold.
run 0 --out out --cert cert.pem --key key.pem other.bin prog.bin
for f in isp.exe isp SHA256SUMS; do [ -f "out/$f" ] || fail "no out/$f"; done
[ "$(ls -A out)" = "$(printf 'SHA256SUMS\nisp\nisp.exe')" ] || fail "out holds more: $(ls -A out)"
(cd out && sha256sum -c --quiet SHA256SUMS) || fail "SHA256SUMS does not match"
osslsigncode verify -CAfile cert.pem -in out/isp.exe >/dev/null 2>&1 || fail "out/isp.exe does not verify"
osslsigncode verify -CAfile other-cert.pem -in out/isp.exe >/dev/null 2>&1 &&
  fail "out/isp.exe verifies against a certificate that did not sign it"
"$BIN/isp-pack" list out/isp.exe >list.txt 2>&1 || fail "isp-pack list out/isp.exe: $(cat list.txt)"
grep -q '^ *1: LCD keypad 1 v1.05' list.txt && grep -q '^ *2: Tester 5 v1.07' list.txt ||
  fail "out/isp.exe lists $(cat list.txt)"
out/isp --list >list.txt 2>&1 || fail "out/isp --list: $(cat list.txt)"
grep -q ' 1: LCD keypad 1 v1.05' list.txt || fail "out/isp lists $(cat list.txt)"
cmp -s "$WIN/bin/isp.exe" out/isp.exe && fail "isp.exe was not packed"

# --- An earlier release is never written over.
sums=$(sha256sum out/*)
run 1 --out out --cert cert.pem --key key.pem prog.bin
expect_said "out/isp.exe exists already; nothing was written"
[ "$(sha256sum out/*)" = "$sums" ] || fail "the earlier release changed"

# --- Nor is an input: the tool to pack lies where the release would go.
mkdir in && cp "$WIN/bin/isp.exe" in/isp.exe
before=$(sha256sum in/isp.exe)
"$release" --windows-tool in/isp.exe --linux-tool "$BIN/isp" --packer "$BIN/isp-pack" \
  --out in --cert cert.pem --key key.pem prog.bin >log 2>&1 && fail "release.sh wrote over its input"
expect_said "is also an input"
[ "$(sha256sum in/isp.exe)" = "$before" ] && [ "$(ls -A in)" = isp.exe ] || fail "in/ changed"

# --- PKCS#12 with its password in a file.
run 0 --out p12 --pkcs12 signer.p12 --pass-file pass.txt prog.bin
osslsigncode verify -CAfile cert.pem -in p12/isp.exe >/dev/null 2>&1 || fail "p12/isp.exe does not verify"

# --- A key that is not the certificate's, a missing image, a wrong password: nothing is left.
run 1 --out bad --cert cert.pem --key other-key.pem prog.bin
expect_said "signing isp.exe failed"
[ -z "$(ls -A bad)" ] || fail "a failed release left $(ls -A bad)"
run 1 --out bad --cert cert.pem --key key.pem missing.bin
expect_said "missing.bin does not exist"
echo wrong >wrong.txt
run 1 --out bad --pkcs12 signer.p12 --pass-file wrong.txt prog.bin
[ -z "$(ls -A bad)" ] || fail "a failed release left $(ls -A bad)"
run 2 --help
echo "passed"

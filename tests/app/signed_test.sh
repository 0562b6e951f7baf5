#!/usr/bin/env bash
# Signed programs, end to end: a tool built trusting one throw-away key updates a signed
# program, and refuses a forged one (nothing written, the device's flash untouched, the
# refusal in JSON and in the record); a tool signed with another key, a forgery that keeps
# the signature table, and a signature made outside isp-pack (openssl) for the right and the
# wrong image.
#   signed_test.sh BIN_DIR ISP_TRUSTING_TEST_KEY KEY_DIR
# Exit 0 passed, 1 failed, 77 skipped.
set -u

BIN=$(cd "$1" && pwd)
TRUSTING=$2
KEYS=$3
for program in "$BIN/isp-pack" "$BIN/isp-sim" "$TRUSTING"; do
  [ -x "$program" ] || { echo "SKIP: $program is not built"; exit 77; }
done

WORK=$(mktemp -d "${TMPDIR:-/tmp}/isp-signed.XXXXXX")
SIM=""
cleanup() {
  [ -n "$SIM" ] && kill -TERM "$SIM" 2>/dev/null && wait "$SIM" 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  for f in "$WORK"/*.out "$WORK"/*.err; do [ -f "$f" ] && { echo "--- $f"; cat "$f"; }; done
  [ -f "$WORK/sim.log" ] && { echo "--- sim.log"; tail -n 20 "$WORK/sim.log"; }
  exit 1
}
PACK="$BIN/isp-pack"
export XDG_DATA_HOME="$WORK/data"

"$BIN/isp-sim" make-image Image8000 --kind 1 --version 1.05 -o "$WORK/prog.bin" >/dev/null ||
  fail "make-image"
cp "$TRUSTING" "$WORK/proper"
cp "$WORK/proper" "$WORK/signed"
"$PACK" add "$WORK/signed" "$WORK/prog.bin" --key "$KEYS/test-maker.key" >/dev/null ||
  fail "isp-pack add --key"

start_sim() {
  rm -f "$WORK/flash.bin" "$WORK/sim.log"
  "$BIN/isp-sim" --link "$WORK/dev" --flash "$WORK/flash.bin" --kind 1 --layout Image8000 \
    --loader 1.05 >"$WORK/sim.log" 2>&1 &
  SIM=$!
  for _ in $(seq 1 100); do
    grep -q "^isp-sim: ready on " "$WORK/sim.log" && return
    sleep 0.1
  done
  fail "simulator not ready"
}
stop_sim() {
  kill -TERM "$SIM" 2>/dev/null
  wait "$SIM" 2>/dev/null
  SIM=""
}
# run TOOL NAME: an unattended update in JSON; its exit code in $code.
run() {
  start_sim
  timeout 120 "$1" --json "$WORK/dev" FULLAUTO </dev/null >"$WORK/$2.out" 2>"$WORK/$2.err"
  code=$?
  stop_sim
}
# The flash the simulator saved holds no byte of the program (it was never written).
untouched() {
  [ -f "$WORK/flash.bin" ] || return 0
  python3 - "$WORK/flash.bin" <<'EOF'
import sys
sys.exit(0 if set(open(sys.argv[1], 'rb').read()) <= {0xFF} else 1)
EOF
}

# 1. The signed program: listed as signed, updated to 6, the record keeps key and verdict.
"$WORK/signed" --list >"$WORK/list.out" 2>&1 || fail "--list of the signed tool"
grep -q "\[signed by test-maker (" "$WORK/list.out" || fail "--list does not show the signature"
run "$WORK/signed" signed
[ "$code" = 6 ] || fail "signed program: exit $code, expected 6"
"$WORK/signed" --records --json >"$WORK/records1.out" 2>&1 || fail "--records"
grep -q '"program_trust":"signed"' "$WORK/records1.out" || fail "record lacks the verdict"
grep -q '"program_key":"[0-9a-f]\{16\}"' "$WORK/records1.out" || fail "record lacks the key id"

# 2. The forgery: extract, change 9 bytes, strip, add back unsigned.
"$PACK" extract "$WORK/signed" 1 -o "$WORK/p1.bin" >/dev/null || fail "extract"
python3 - "$WORK/p1.bin" <<'EOF'
import sys
b = bytearray(open(sys.argv[1], 'rb').read())
for i in range(0x100, 0x109): b[i] ^= 0x5A
open(sys.argv[1], 'wb').write(b)
EOF
cp "$WORK/signed" "$WORK/forged"
"$PACK" strip "$WORK/forged" >/dev/null && "$PACK" add "$WORK/forged" "$WORK/p1.bin" >/dev/null ||
  fail "packing the forgery"
run "$WORK/forged" forged
[ "$code" = 1 ] || fail "forged program: exit $code, expected 1"
untouched || fail "the forged program reached the device's flash"
grep -q '"event":"refused","port":[^,]*,"program":1,"verdict":"not-signed","text":"program 1 is not signed by a key this tool trusts' \
  "$WORK/forged.out" || fail "no refused event"
grep -q '"event":"exit".*"code":1' "$WORK/forged.out" || fail "no exit 1 event"
"$WORK/forged" --list >"$WORK/forged-list.out" 2>&1 && fail "--list of a forged tool exited 0"
grep -q "refused: not signed" "$WORK/forged-list.out" || fail "--list does not name the refusal"
"$WORK/forged" --records --json >"$WORK/records2.out" 2>&1
grep -q '"exit":1,.*"program_trust":"not-signed"' "$WORK/records2.out" ||
  fail "the refusal is not in the record"

# 3. The forgery that keeps the signature table: the block replaced in place.
python3 - "$WORK/signed" "$WORK/forged" "$WORK/kept" <<'EOF'
import sys
signed, forged = open(sys.argv[1], 'rb').read(), open(sys.argv[2], 'rb').read()
block = 0x8004 + 4  # the last block and its trailer end both files
open(sys.argv[3], 'wb').write(signed[:-block] + forged[-block:])
EOF
chmod +x "$WORK/kept"
run "$WORK/kept" kept
[ "$code" = 1 ] || fail "forgery keeping the table: exit $code, expected 1"
grep -q '"verdict":"image-changed"' "$WORK/kept.out" || fail "no image-changed verdict"

# 4. Signed with a key this tool does not trust.
(cd "$WORK" && "$PACK" keygen stranger >/dev/null) || fail "keygen"
[ "$(stat -c %a "$WORK/stranger.key")" = 600 ] || fail "the private key is not 0600"
cp "$WORK/proper" "$WORK/stranger-tool"
"$PACK" add "$WORK/stranger-tool" "$WORK/prog.bin" --key "$WORK/stranger.key" >/dev/null ||
  fail "add --key stranger"
run "$WORK/stranger-tool" stranger
[ "$code" = 1 ] || fail "unknown key: exit $code, expected 1"
grep -q '"verdict":"unknown-key"' "$WORK/stranger.out" || fail "no unknown-key verdict"

# 5. A signature made outside isp-pack: openssl signs the statement with the same key.
if command -v openssl >/dev/null; then
  seed=$(sed -n 's/^isp-ed25519-secret \([0-9a-f]\{64\}\).*/\1/p' "$KEYS/test-maker.key")
  # PKCS#8 for an Ed25519 seed: a fixed prefix, then the 32 seed bytes.
  printf '302e020100300506032b657004220420%s' "$seed" | xxd -r -p >"$WORK/maker.der"
  openssl pkey -inform DER -in "$WORK/maker.der" -out "$WORK/maker.pem" 2>"$WORK/openssl.err" ||
    fail "openssl cannot read the key"
  "$PACK" statement "$WORK/prog.bin" --public "$KEYS/test-maker.pub" -o "$WORK/prog.stmt" \
    >/dev/null || fail "isp-pack statement"
  openssl pkeyutl -sign -rawin -inkey "$WORK/maker.pem" -in "$WORK/prog.stmt" \
    -out "$WORK/prog.sig" 2>"$WORK/openssl.err" || fail "openssl pkeyutl -sign"
  cp "$WORK/proper" "$WORK/detached"
  "$PACK" add "$WORK/detached" "$WORK/prog.bin" --signature "$WORK/prog.sig" \
    --public "$KEYS/test-maker.pub" >"$WORK/detached.out" 2>&1 || fail "add --signature"
  "$WORK/detached" --list >"$WORK/detached-list.out" 2>&1 || fail "--list of the detached tool"
  grep -q "\[signed by test-maker" "$WORK/detached-list.out" || fail "detached signature not trusted"
  # The same signature offered for another image is refused by the packer.
  "$BIN/isp-sim" make-image Image8000 --kind 1 --version 1.06 -o "$WORK/other.bin" >/dev/null
  cp "$WORK/proper" "$WORK/wrong"
  "$PACK" add "$WORK/wrong" "$WORK/other.bin" --signature "$WORK/prog.sig" \
    --public "$KEYS/test-maker.pub" >"$WORK/wrong.out" 2>&1 && fail "a wrong signature was added"
  grep -q "made for another image" "$WORK/wrong.out" || fail "the wrong signature is not named"
  cmp -s "$WORK/proper" "$WORK/wrong" || fail "a refused add changed the tool"
else
  echo "note: openssl is not installed; the detached signature case was skipped"
fi
echo "PASS"

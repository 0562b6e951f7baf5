#!/usr/bin/env bash
# A signed release: isp.exe packed with programs, then signed with Authenticode (osslsigncode,
# a certificate made here for the test), still lists its programs and updates a device under
# Wine. Signing aligns the certificate table to 8 bytes with zero bytes after the chain; the two
# packings differ in length by 7 bytes modulo 8, so at least one of them is aligned with zeros.
#   wine_signed_case.sh LINUX_BIN WINDOWS_BUILD PREFIX
# Exit 0 passed, 1 failed, 77 skipped (no Wine, osslsigncode or openssl, or a program not built).
set -u
. "$(dirname "$0")/wine_prefix.sh" "$3"
SIM_PID=""
stop_sim() {
  if [ -n "$SIM_PID" ]; then
    kill -TERM "$SIM_PID" 2>/dev/null
    wait "$SIM_PID" 2>/dev/null
    SIM_PID=""
  fi
}
trap 'stop_sim; wineserver -k >/dev/null 2>&1; rm -rf "$WORK"' EXIT

for tool in osslsigncode openssl; do
  command -v $tool >/dev/null 2>&1 || skip "$tool is not installed (scripts/install-deps.sh installs it)"
done
[ -d "$1" ] && [ -d "$2" ] || skip "$1 or $2 does not exist (make build windows)"
BIN=$(cd "$1" && pwd)
WIN=$(cd "$2" && pwd)
for program in "$BIN/isp-pack" "$BIN/isp-sim" "$WIN/bin/isp.exe"; do
  [ -f "$program" ] || skip "$program is not built (make build windows)"
done
cd "$WORK" || exit 1
make_prefix
start=$(now_ms)

# --- The signer: a self-made certificate, trusted by the verification below and nowhere else.
openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 2 \
  -subj "/CN=isp release test" >openssl.log 2>&1 || fail "openssl: $(cat openssl.log)"
"$BIN/isp-sim" make-image Image8000 --kind 1 --version 1.05 -o prog.bin >/dev/null 2>&1 &&
  "$BIN/isp-sim" make-image Image2100 --kind 5 --version 1.07 -o other1.bin >/dev/null 2>&1 &&
  "$BIN/isp-sim" make-image Image2100 --kind 5 --version 1.08 -o other2.bin >/dev/null 2>&1 ||
  fail "make-image"

# Where the certificate table starts (data directory entry 4) and the zero bytes before it.
table_offset() {
  python3 - "$1" <<'PY'
import struct, sys
d = open(sys.argv[1], "rb").read()
pe = struct.unpack_from("<I", d, 0x3C)[0]
magic = struct.unpack_from("<H", d, pe + 24)[0]
print(struct.unpack_from("<I", d, pe + 24 + (112 if magic == 0x20B else 96) + 32)[0])
PY
}

padded=""
for n in 1 2; do
  cp "$WIN/bin/isp.exe" "tool$n.exe" || fail "copy of isp.exe"
  others=$(for i in $(seq 1 "$n"); do printf 'other%s.bin ' "$i"; done)
  # shellcheck disable=SC2086
  "$BIN/isp-pack" add "tool$n.exe" $others prog.bin >/dev/null || fail "isp-pack add tool$n.exe"
  osslsigncode sign -certs cert.pem -key key.pem -n "isp" -in "tool$n.exe" -out "signed$n.exe" \
    >sign.log 2>&1 || fail "osslsigncode sign: $(cat sign.log)"
  osslsigncode verify -CAfile cert.pem -in "signed$n.exe" >verify.log 2>&1 ||
    fail "osslsigncode verify signed$n.exe: $(cat verify.log)"
  packed=$(stat -c %s "tool$n.exe")
  table=$(table_offset "signed$n.exe")
  zeros=$((table - packed))
  [ "$zeros" -ge 0 ] && [ "$zeros" -lt 8 ] && [ $((table % 8)) = 0 ] ||
    fail "signed$n.exe: certificate table at $table after $packed bytes: not the 8-byte alignment expected"
  [ "$(tail -c +$((packed + 1)) "signed$n.exe" | head -c "$zeros" | tr -d '\000' | wc -c)" = 0 ] ||
    fail "signed$n.exe: the bytes between the chain and the certificate table are not zero"
  [ "$zeros" -gt 0 ] && padded=$n
  echo "signed$n.exe: chain ends at $packed, $zeros zero bytes, certificate table at $table"

  # The packer on Linux and the tool itself under Wine both find the programs.
  "$BIN/isp-pack" list "signed$n.exe" >list.txt 2>&1 || fail "isp-pack list signed$n.exe: $(cat list.txt)"
  [ "$(grep -c '^ *[0-9]*: ' list.txt)" = $((n + 1)) ] || fail "isp-pack list signed$n.exe: $(cat list.txt)"
  run_wine "signed$n.exe" --list
  expect_code 0
  expect_output " 1: LCD keypad 1 v1.05"
  expect_output " $((n + 1)): Tester 5 v1.07"
  if [ -f "$WIN/bin/isp-pack.exe" ]; then
    run_wine "$WIN/bin/isp-pack.exe" list "signed$n.exe"
    expect_code 0
    expect_output " 1: LCD keypad 1 v1.05"
  fi
done
[ -n "$padded" ] || fail "neither signed file was aligned with zero bytes"

# --- A blank device on COM1 (the simulator's pseudo-terminal) is updated by the signed tool.
wine reg add 'HKLM\Software\Wine\Ports' /v COM1 /t REG_SZ /d "$WORK/link" /f >/dev/null ||
  fail "cannot map COM1 in the Wine registry"
wineserver -k >/dev/null 2>&1  # Wine reads the port mappings when it starts
wineserver -w
"$BIN/isp-sim" --link "$WORK/link" --flash "$WORK/flash.bin" --kind 1 --layout Image8000 \
  --loader 1.05 >sim.log 2>&1 &
SIM_PID=$!
for _ in $(seq 1 100); do
  grep -q "^isp-sim: ready on " sim.log 2>/dev/null && break
  kill -0 "$SIM_PID" 2>/dev/null || fail "the simulator ended before it was ready: $(cat sim.log)"
  sleep 0.1
done
run_wine "signed$padded.exe" --console 1 FULLAUTO
expect_code 6
expect_output "program successfully updated"
stop_sim
cmp -s -n 32768 prog.bin flash.bin || fail "the flash differs from the program"
osslsigncode verify -CAfile cert.pem -in "signed$padded.exe" >/dev/null 2>&1 ||
  fail "the signature no longer verifies after the update"
echo "passed in $(seconds_since "$start") s (after the prefix was ready)"

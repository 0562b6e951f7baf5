#!/usr/bin/env bash
# Makes a release: the given firmware images packed into copies of the tool (isp.exe for
# Windows and isp for Linux), isp.exe signed with Authenticode and its signature verified, and
# a SHA256SUMS file over what was written. The built programs and the images are only read.
#
#   scripts/release.sh --out DIR (--pkcs12 FILE [--pass-file FILE] | --cert FILE --key FILE)
#                      [--ca FILE] [--program-key NAME.key] [--timestamp URL]
#                      [--windows-tool isp.exe] [--linux-tool isp] [--packer isp-pack] IMAGE...
#
# --out DIR        where isp.exe, isp and SHA256SUMS are written; none of them may exist yet
# --pkcs12 FILE    the signing certificate and its key in one PKCS#12 file (.pfx, .p12), with
#                  its password in --pass-file (first line), or none
# --cert, --key    the same as PEM files: the certificate (chain) and its private key
# --ca FILE        the certificates the signature is verified against (default: the signing
#                  certificate itself when it is self-signed, else the system's CA bundle)
# --program-key    sign each packed program with this Ed25519 key (isp-pack add --key)
# --timestamp URL  have the signature timestamped (needs the network)
# The tools default to the Linux build (build/bin) and the Windows build (build-win/bin).
# The last IMAGE becomes program 1, as with isp-pack add.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out="" ca_name="" pkcs12="" pass_file="" cert="" key="" ca="" program_key="" timestamp=""
windows_tool=$root/build-win/bin/isp.exe
linux_tool=$root/build/bin/isp
packer=$root/build/bin/isp-pack
images=()

die() {
  echo "release: $*" >&2
  exit 1
}
usage() {
  sed -n '2,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//' >&2
  exit 2
}

while [ $# -gt 0 ]; do
  case "$1" in
    --out | --pkcs12 | --pass-file | --cert | --key | --ca | --program-key | --timestamp | \
      --windows-tool | --linux-tool | --packer)
      [ $# -ge 2 ] || die "$1 needs a value (see scripts/release.sh --help)"
      case "$1" in
        --out) out=$2 ;; --pkcs12) pkcs12=$2 ;; --pass-file) pass_file=$2 ;;
        --cert) cert=$2 ;; --key) key=$2 ;; --ca) ca=$2 ;; --program-key) program_key=$2 ;;
        --timestamp) timestamp=$2 ;; --windows-tool) windows_tool=$2 ;;
        --linux-tool) linux_tool=$2 ;; --packer) packer=$2 ;;
      esac
      shift 2 ;;
    --help | -h) usage ;;
    -*) die "unknown option $1 (see scripts/release.sh --help)" ;;
    *) images+=("$1"); shift ;;
  esac
done

# --- Everything is checked before anything is written.
[ -n "$out" ] || die "give the output folder with --out DIR"
[ ${#images[@]} -gt 0 ] || die "give at least one firmware image to pack"
if [ -n "$pkcs12" ]; then
  [ -z "$cert$key" ] || die "give either --pkcs12 or --cert and --key, not both"
elif [ -z "$cert" ] || [ -z "$key" ]; then
  die "give the signing certificate: --pkcs12 FILE, or --cert FILE and --key FILE"
fi
[ -z "$pass_file" ] || [ -n "$pkcs12" ] || die "--pass-file goes with --pkcs12"
for tool in osslsigncode openssl sha256sum; do
  command -v "$tool" >/dev/null || die "$tool is not installed; run scripts/install-deps.sh"
done
[ -f "$windows_tool" ] || die "$windows_tool does not exist; build it with make windows (or give --windows-tool)"
[ -f "$linux_tool" ] || die "$linux_tool does not exist; build it with make build (or give --linux-tool)"
[ -x "$packer" ] || die "$packer does not exist; build it with make build (or give --packer)"
inputs=("$windows_tool" "$linux_tool" "$packer" "${images[@]}")
for f in "$pkcs12" "$pass_file" "$cert" "$key" "$ca" "$program_key"; do
  [ -z "$f" ] && continue
  inputs+=("$f")
done
for f in "${inputs[@]}"; do
  [ -f "$f" ] && [ -r "$f" ] || die "$f does not exist or cannot be read"
done
mkdir -p "$out" || die "cannot make the output folder $out"
out=$(cd "$out" && pwd)
for name in isp.exe isp SHA256SUMS; do
  target=$out/$name
  for f in "${inputs[@]}"; do
    [ "$(realpath "$f")" != "$(realpath -m "$target")" ] ||
      die "$target is also an input ($f); it is never written over: give another --out"
  done
  [ ! -e "$target" ] || die "$target exists already; nothing was written: remove it or give another --out"
done

# Written into a scratch folder beside the outputs, moved into place only when all is well.
work=$(mktemp -d "$out/.release.XXXXXX")
trap 'rm -rf "$work"' EXIT
pack_args=()
[ -z "$program_key" ] || pack_args+=(--key "$program_key")

cp "$windows_tool" "$work/isp-unsigned.exe"
cp "$linux_tool" "$work/isp"
for tool in isp-unsigned.exe isp; do
  "$packer" add "$work/$tool" "${images[@]}" "${pack_args[@]}" >"$work/pack.log" 2>&1 ||
    die "packing the images into $tool failed; nothing was written:
$(cat "$work/pack.log")"
done

# --- Signing.
sign_args=(-h sha256 -n "isp" -in "$work/isp-unsigned.exe" -out "$work/isp.exe")
[ -z "$timestamp" ] || sign_args+=(-ts "$timestamp")
if [ -n "$pkcs12" ]; then
  sign_args+=(-pkcs12 "$pkcs12")
  [ -z "$pass_file" ] || sign_args+=(-readpass "$pass_file")
  # The signing certificate, to verify against when it is self-signed.
  pass_arg=(-passin pass:)
  [ -z "$pass_file" ] || pass_arg=(-passin "file:$pass_file")
  openssl pkcs12 -in "$pkcs12" "${pass_arg[@]}" -nokeys -clcerts -out "$work/signer.pem" \
    >"$work/openssl.log" 2>&1 ||
    openssl pkcs12 -legacy -in "$pkcs12" "${pass_arg[@]}" -nokeys -clcerts -out "$work/signer.pem" \
      >"$work/openssl.log" 2>&1 ||
    die "cannot read the certificate in $pkcs12 (wrong password in --pass-file?); nothing was written:
$(cat "$work/openssl.log")"
else
  sign_args+=(-certs "$cert" -key "$key")
  openssl x509 -in "$cert" -out "$work/signer.pem" >"$work/openssl.log" 2>&1 ||
    die "$cert holds no PEM certificate; nothing was written:
$(cat "$work/openssl.log")"
fi
osslsigncode sign "${sign_args[@]}" >"$work/sign.log" 2>&1 ||
  die "signing isp.exe failed (does the key belong to the certificate?); nothing was written:
$(cat "$work/sign.log")"

if [ -z "$ca" ]; then
  if [ "$(openssl x509 -in "$work/signer.pem" -noout -subject -nameopt RFC2253 | sed 's/^subject=//')" = \
       "$(openssl x509 -in "$work/signer.pem" -noout -issuer -nameopt RFC2253 | sed 's/^issuer=//')" ]; then
    ca=$work/signer.pem
    ca_name="its own self-signed certificate"
  else
    ca=/etc/ssl/certs/ca-certificates.crt
  fi
fi
ca_name=${ca_name:-$ca}
osslsigncode verify -CAfile "$ca" -in "$work/isp.exe" >"$work/verify.log" 2>&1 ||
  die "the signature of isp.exe does not verify against $ca; nothing was written (give the
issuing certificates with --ca):
$(cat "$work/verify.log")"

# Both tools must list every packed program, the signed one through its certificate table.
for tool in isp.exe isp; do
  "$packer" list "$work/$tool" >"$work/list-$tool" 2>&1 ||
    die "isp-pack list $tool failed after packing; nothing was written:
$(cat "$work/list-$tool")"
  listed=$(grep -c '^ *[0-9][0-9]*: ' "$work/list-$tool" || true)
  [ "$listed" = ${#images[@]} ] ||
    die "$tool lists $listed programs, not the ${#images[@]} packed; nothing was written"
done

chmod 755 "$work/isp.exe" "$work/isp"
(cd "$work" && sha256sum isp.exe isp >SHA256SUMS)
for name in isp.exe isp SHA256SUMS; do
  mv -n "$work/$name" "$out/$name"
done
echo "release: $out/isp.exe (signed, verified against $ca_name) and $out/isp carry ${#images[@]} program(s):"
sed 's/^/  /' "$work/list-isp"
echo "release: $out/SHA256SUMS"

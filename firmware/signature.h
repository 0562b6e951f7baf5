// Signed programs. Each program the maker releases carries a signed statement: the key that
// signed it, what the image says it is (kind, layout, identification) and a hash of the
// decoded image. The statements sit in a table just before the chain's start marker, where a
// tool that knows nothing of them never looks, so the enciphered blocks stay as they were.
// Everything here is pure: bytes in, values out; libsodium does the cryptography.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "device/layouts.h"
#include "firmware/identity.h"

namespace isp::firmware {

inline constexpr std::size_t kPublicKeyBytes = 32;
inline constexpr std::size_t kSecretKeyBytes = 64;  // libsodium's form: seed, then public key
inline constexpr std::size_t kSignatureBytes = 64;
inline constexpr std::size_t kKeyIdBytes = 8;
inline constexpr std::size_t kImageHashBytes = 64;  // SHA-512

using PublicKey = std::array<std::uint8_t, kPublicKeyBytes>;
using SecretKey = std::array<std::uint8_t, kSecretKeyBytes>;
using Signature = std::array<std::uint8_t, kSignatureBytes>;
using KeyId = std::array<std::uint8_t, kKeyIdBytes>;
using ImageHash = std::array<std::uint8_t, kImageHashBytes>;

// Ed25519 (RFC 8032), as libsodium computes it.
bool VerifySignature(std::span<const std::uint8_t> message, const Signature& signature,
                     const PublicKey& key);
Signature Sign(std::span<const std::uint8_t> message, const SecretKey& key);
// A fresh key pair from the system's random source.
std::pair<PublicKey, SecretKey> NewKeyPair();
ImageHash HashImage(std::span<const std::uint8_t> image);
// The first 8 bytes of the key's SHA-512: short enough to print, long enough to tell keys apart.
KeyId KeyIdOf(const PublicKey& key);
std::string Hex(std::span<const std::uint8_t> bytes);

// A public key the tool trusts, with the name it was made under.
struct TrustedKey {
  PublicKey key{};
  std::string name;
};

// One line of a public-key file, as `isp-pack keygen` writes it:
//   isp-ed25519 <64 hex digits> <name>
std::string PublicKeyLine(const PublicKey& key, std::string_view name);
// Reads one such line (blank lines and lines starting with '#' give nullopt without error).
// nullopt with `error` set when the line is not a key.
std::optional<TrustedKey> ParsePublicKeyLine(std::string_view line, std::string& error);
// The private key file: "isp-ed25519-secret <128 hex digits>".
std::string SecretKeyText(const SecretKey& key);
std::optional<SecretKey> ParseSecretKeyText(std::string_view text);

// What the maker vouches for, in a fixed binary form (the bytes that are signed).
struct Statement {
  KeyId keyId{};
  std::uint8_t kind = 0;  // the kind the image names; 0: it names none
  IdentityForm form = IdentityForm::NotIdentified;
  std::uint32_t blockLength = 0;  // the layout
  std::string identity;           // version, date and description as identified
  ImageHash imageHash{};
};
std::vector<std::uint8_t> EncodeStatement(const Statement& statement);
std::optional<Statement> DecodeStatement(std::span<const std::uint8_t> bytes);
// The statement of an image as the tool identifies it.
Statement StatementFor(std::span<const std::uint8_t> image, device::ImageLayout layout,
                       const ProgramIdentity& identity, const KeyId& keyId);

// One signed program in the table: its place in the chain counted from the start marker
// (1 = the oldest block), so adding or stripping the newest program leaves the others' places.
struct SignedEntry {
  std::uint16_t position = 0;
  std::vector<std::uint8_t> statement;  // as encoded
  std::vector<std::uint8_t> signature;  // 64 bytes when whole
};

// The chain's table: the signed entries, then how many programs the chain holds, the table's
// length and a magic, ending where the start marker begins. The count lets a chain cut short
// at a block boundary be told from a whole one. Encode and decode are exact inverses.
std::vector<std::uint8_t> EncodeSignatureTable(std::span<const SignedEntry> entries,
                                               std::uint16_t programs);
struct SignatureTable {
  std::vector<SignedEntry> entries;
  std::uint16_t programs = 0;  // the programs the chain held when the table was written
  std::uint64_t offset = 0;    // where the table begins in the file
  bool present = false;        // a table was found before the start marker
  std::string damage;          // not empty: the table was there but could not be read whole
};
// Looks for the table that ends at `markerOffset` in `file` (the bytes before the marker).
SignatureTable FindSignatureTable(std::span<const std::uint8_t> beforeMarker);
// The same, reading just the table's bytes from the file at `path`.
SignatureTable ReadSignatureTable(const std::string& path, std::uint64_t markerOffset);

// Whether a program may be written.
enum class Trust : std::uint8_t {
  Signed,              // signed by a trusted key; the statement matches the image
  AcceptedUnsigned,    // the tool was built without keys: nothing is checked
  NotSigned,           // no statement for this program
  SignatureDamaged,    // a statement is there but its signature or statement is cut short
  UnknownKey,          // signed by a key this tool does not trust
  BadSignature,        // the signature does not match the statement
  ImageChanged,        // the image is not the one whose hash was signed
  StatementMismatch,   // signed, but for another kind, layout or identification
};
// True for the two that let a program be written.
constexpr bool Usable(Trust trust) {
  return trust == Trust::Signed || trust == Trust::AcceptedUnsigned;
}
std::string_view TrustKeyword(Trust trust);  // "signed", "unsigned-accepted", "not-signed", ...

struct TrustVerdict {
  Trust trust = Trust::AcceptedUnsigned;
  std::optional<KeyId> keyId;  // the key named by the statement, when one was read
  std::string keyName;         // the trusted key's name when Signed
  std::string detail;          // for StatementMismatch: what differs
};

// Checks program `position` (counted from the start marker) of a chain against the keys the
// tool trusts. With no keys every program is AcceptedUnsigned.
TrustVerdict CheckProgram(std::span<const std::uint8_t> image, device::ImageLayout layout,
                          const ProgramIdentity& identity, std::uint16_t position,
                          const SignatureTable& table, std::span<const TrustedKey> trusted);

// "program 2 is not signed by a key this tool trusts (it carries no signature): not written"
std::string RefusalText(std::uint16_t program, const TrustVerdict& verdict);
// "signed by maker-2026 (1a2b3c4d5e6f7a8b)", "not checked: this tool trusts no key", ...
std::string TrustText(const TrustVerdict& verdict);

}  // namespace isp::firmware

/*
 * Makes and checks signed statements about program images, using libsodium for the cryptography.
 * For signing, StatementFor describes an image, EncodeStatement turns that into the bytes to sign,
 * and EncodeSignatureTable packs statements and signatures into a table that sits right before the
 * start marker. For checking, ReadSignatureTable fetches the table from a file, FindSignatureTable
 * splits it into entries, and CheckProgram compares one program with its entry. The signature
 * covers the statement only; the image is bound to it through the hash inside. RefusalText and
 * TrustText put the verdict into words and rely on the fields CheckProgram sets for each outcome.
 */
#include "firmware/signature.h"

#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <fstream>

#include "firmware/bytes.h"

namespace isp::firmware {
namespace {

using detail::LoadLe32;
using detail::StoreLe32;

// The statement's own magic: a signature over anything else never verifies as a statement.
constexpr std::string_view kStatementMagic = "ISPSTMT1";
// The table ends in the program count (2 bytes), its length (4 bytes) and this magic, right
// before the start marker.
constexpr std::string_view kTableMagic = "ISPCHAIN";
// 14 bytes. Counted from the start of the tail, the program count is at 0, the length at 2 and the
// magic at 6; both readers use these offsets.
constexpr std::size_t kTableTail = 2 + 4 + kTableMagic.size();
// Entry: total length (4), position (2), statement length (2), statement, signature.
constexpr std::size_t kEntryHead = 8;
// Nothing the tool signs comes near this; a larger claimed table is damage.
constexpr std::uint32_t kMaxTableBytes = 4u << 20;

// This is also the beginning of the secret prefix, so parsers must compare whole words. A test for
// the beginning alone would take a secret key line for a public one.
constexpr std::string_view kPublicPrefix = "isp-ed25519";
constexpr std::string_view kSecretPrefix = "isp-ed25519-secret";

// libsodium must be initialised once; sodium_init is safe to call again and from any thread.
bool SodiumReady() {
  // sodium_init returns 0 the first time, 1 when already initialised and -1 on failure. The static
  // runs it once, even with several threads, and keeps the answer for the whole run.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

void PutLe16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void PutLe32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  std::uint8_t b[4];
  StoreLe32(v, b);
  out.insert(out.end(), b, b + 4);
}

// Little-endian: the bytes 34 12 read as 0x1234.
std::uint16_t LoadLe16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

std::optional<std::vector<std::uint8_t>> FromHex(std::string_view text) {
  // No key is empty; libsodium takes no null buffer.
  if (text.empty() || text.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> out(text.size() / 2);
  std::size_t length = 0;
  // The text counts only when all of it became bytes. "12zz" has room for two bytes but its
  // conversion ends after the first, so it is refused.
  if (sodium_hex2bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length,
                     nullptr) != 0 ||
      length != out.size())
    return std::nullopt;
  return out;
}

// Returns a view into the caller's text, which must outlive it. The casts are needed because
// std::isspace is undefined for negative char values.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Takes the next word off the front of `s`, which also loses its outer white space. At the end of
// the text the word is empty, which the callers' prefix and hex checks then refuse.
std::string_view NextWord(std::string_view& s) {
  s = Trim(s);
  const auto end = std::find_if(s.begin(), s.end(),
                                [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
  const std::string_view word = s.substr(0, static_cast<std::size_t>(end - s.begin()));
  s.remove_prefix(word.size());
  return word;
}

// Ids are not stored with the keys but hashed anew for each comparison. The pointer returned
// points into `trusted` and is valid only as long as that list is; null means that no key has this
// id.
const TrustedKey* FindKey(std::span<const TrustedKey> trusted, const KeyId& id) {
  for (const TrustedKey& key : trusted)
    if (KeyIdOf(key.key) == id) return &key;
  return nullptr;
}

// What a statement claims that the image, as identified, does not bear out; empty when all
// of it holds.
std::string Mismatch(const Statement& claimed, const Statement& actual) {
  // The first difference found is the one reported. The claimed length may belong to no known
  // layout, in which case the number itself is printed.
  if (claimed.blockLength != actual.blockLength) {
    const auto layout = device::LayoutFromBlockLength(claimed.blockLength);
    return "its signed statement is for layout " +
           (layout ? std::string(device::Info(*layout).name)
                   : "of block length " + std::to_string(claimed.blockLength)) +
           ", the image has another";
  }
  if (claimed.kind != actual.kind)
    return "its signed statement names hardware kind " + std::to_string(claimed.kind) +
           ", the image kind " + std::to_string(actual.kind);
  // The form is compared too but not printed, so two identical texts in this message mean that
  // only the form differs.
  if (claimed.form != actual.form || claimed.identity != actual.identity)
    return "its signed statement names version \"" + claimed.identity + "\", the image \"" +
           actual.identity + "\"";
  return {};
}

}  // namespace

bool VerifySignature(std::span<const std::uint8_t> message, const Signature& signature,
                     const PublicKey& key) {
  if (!SodiumReady()) return false;
  // libsodium returns 0 for a valid signature. If the library could not be initialised, the
  // function has already answered false, so callers see a failed check rather than an error.
  return crypto_sign_verify_detached(signature.data(), message.data(), message.size(),
                                     key.data()) == 0;
}

Signature Sign(std::span<const std::uint8_t> message, const SecretKey& key) {
  Signature signature{};
  if (SodiumReady())
    crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(), key.data());
  return signature;
}

std::pair<PublicKey, SecretKey> NewKeyPair() {
  std::pair<PublicKey, SecretKey> pair{};
  // The secret half is libsodium's 64-byte form, the seed followed by the public key, which is
  // what Sign hands back to the library.
  if (SodiumReady()) crypto_sign_keypair(pair.first.data(), pair.second.data());
  return pair;
}

// SHA-512 over exactly the bytes given. Callers choose the range: KeyIdOf passes a whole key,
// StatementFor leaves out the end of the block.
ImageHash HashImage(std::span<const std::uint8_t> image) {
  ImageHash hash{};
  SodiumReady();
  crypto_hash_sha512(hash.data(), image.data(), image.size());
  return hash;
}

// The id is the beginning of the key's SHA-512. Statements carry it, so another derivation would
// make existing ones end as UnknownKey.
KeyId KeyIdOf(const PublicKey& key) {
  const ImageHash hash = HashImage(key);
  KeyId id{};
  std::copy_n(hash.begin(), id.size(), id.begin());
  return id;
}

std::string Hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) {
    // High nibble first, always two lower-case digits: 0x0F becomes "0f". FromHex reads the result
    // back.
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

std::string PublicKeyLine(const PublicKey& key, std::string_view name) {
  return std::string(kPublicPrefix) + ' ' + Hex(key) + ' ' + std::string(name);
}

// Has three outcomes: a key; nullopt with `error` empty for a blank or '#' line, which callers can
// skip; nullopt with `error` set for a line that is wrong.
std::optional<TrustedKey> ParsePublicKeyLine(std::string_view line, std::string& error) {
  error.clear();
  std::string_view rest = Trim(line);
  if (rest.empty() || rest.front() == '#') return std::nullopt;
  const std::string_view prefix = NextWord(rest);
  const std::string_view hex = NextWord(rest);
  const auto bytes = FromHex(hex);
  if (prefix != kPublicPrefix || !bytes || bytes->size() != kPublicKeyBytes) {
    error = "not a public key line (expected \"" + std::string(kPublicPrefix) +
            " <64 hex digits> <name>\", as isp-pack keygen writes it)";
    return std::nullopt;
  }
  TrustedKey key;
  std::copy(bytes->begin(), bytes->end(), key.key.begin());
  // Everything after the hex digits is the name, inner spaces included. A key without one goes by
  // its id, so that TrustText has something to print.
  key.name = std::string(Trim(rest));
  if (key.name.empty()) key.name = Hex(KeyIdOf(key.key));
  return key;
}

std::string SecretKeyText(const SecretKey& key) {
  return std::string(kSecretPrefix) + ' ' + Hex(key) + '\n';
}

std::optional<SecretKey> ParseSecretKeyText(std::string_view text) {
  std::string_view rest = text;
  if (NextWord(rest) != kSecretPrefix) return std::nullopt;
  const auto bytes = FromHex(NextWord(rest));
  // Strict about the whole text: the newline SecretKeyText writes is allowed, a further word is
  // not.
  if (!bytes || bytes->size() != kSecretKeyBytes || !Trim(rest).empty()) return std::nullopt;
  SecretKey key{};
  std::copy(bytes->begin(), bytes->end(), key.begin());
  return key;
}

// These bytes are what gets signed, and DecodeStatement reads them in the same order: magic, key
// id, kind, form, block length, text length, text, image hash. Changing order or width makes
// existing statements unreadable or their signatures fail.
std::vector<std::uint8_t> EncodeStatement(const Statement& statement) {
  std::vector<std::uint8_t> out(kStatementMagic.begin(), kStatementMagic.end());
  out.insert(out.end(), statement.keyId.begin(), statement.keyId.end());
  out.push_back(statement.kind);
  out.push_back(static_cast<std::uint8_t>(statement.form));
  PutLe32(out, statement.blockLength);
  // The length has one byte, so the text is cut at 255 characters and the bytes written agree with
  // the length stored.
  const std::size_t textLength = std::min<std::size_t>(statement.identity.size(), 255);
  out.push_back(static_cast<std::uint8_t>(textLength));
  out.insert(out.end(), statement.identity.begin(),
             statement.identity.begin() + static_cast<std::ptrdiff_t>(textLength));
  out.insert(out.end(), statement.imageHash.begin(), statement.imageHash.end());
  return out;
}

std::optional<Statement> DecodeStatement(std::span<const std::uint8_t> bytes) {
  // All fields but the text and the hash. Checking for this size plus a hash first lets the reads
  // up to the text length go without bounds checks of their own.
  constexpr std::size_t kFixed = kStatementMagic.size() + kKeyIdBytes + 1 + 1 + 4 + 1;
  if (bytes.size() < kFixed + kImageHashBytes ||
      !std::equal(kStatementMagic.begin(), kStatementMagic.end(), bytes.begin()))
    return std::nullopt;
  Statement s;
  std::size_t at = kStatementMagic.size();
  std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), kKeyIdBytes, s.keyId.begin());
  at += kKeyIdBytes;
  s.kind = bytes[at++];
  // Checked before the cast so that no value outside the enum gets through. ByHeader serves as the
  // highest form; one added after it has to raise this bound.
  if (bytes[at] > static_cast<std::uint8_t>(IdentityForm::ByHeader)) return std::nullopt;
  s.form = static_cast<IdentityForm>(bytes[at++]);
  s.blockLength = LoadLe32(bytes.data() + at);
  at += 4;
  const std::size_t textLength = bytes[at++];
  // The size must fit exactly, so bytes left over after the hash are refused just like missing
  // ones.
  if (bytes.size() != at + textLength + kImageHashBytes) return std::nullopt;
  s.identity.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                    bytes.begin() + static_cast<std::ptrdiff_t>(at + textLength));
  at += textLength;
  std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), kImageHashBytes,
              s.imageHash.begin());
  return s;
}

Statement StatementFor(std::span<const std::uint8_t> image, device::ImageLayout layout,
                       const ProgramIdentity& identity, const KeyId& keyId) {
  // The hash covers the block without its last four bytes. The buffer may be longer than the
  // block, so a length of 8196 hashes the first 8192 bytes whatever follows; a shorter image is
  // hashed whole.
  const std::uint32_t blockLength = device::Info(layout).blockLength;
  return {.keyId = keyId,
          .kind = identity.kind,
          .form = identity.form,
          .blockLength = blockLength,
          .identity = identity.text,
          .imageHash = HashImage(image.first(std::min<std::size_t>(image.size(), blockLength - 4)))};
}

std::vector<std::uint8_t> EncodeSignatureTable(std::span<const SignedEntry> entries,
                                               std::uint16_t programs) {
  std::vector<std::uint8_t> out;
  for (const SignedEntry& e : entries) {
    // The length counts the entry's own head: a statement of 100 bytes with a signature of 64
    // gives 8 + 100 + 64 = 172.
    PutLe32(out, static_cast<std::uint32_t>(kEntryHead + e.statement.size() + e.signature.size()));
    PutLe16(out, e.position);
    PutLe16(out, static_cast<std::uint16_t>(e.statement.size()));
    out.insert(out.end(), e.statement.begin(), e.statement.end());
    out.insert(out.end(), e.signature.begin(), e.signature.end());
  }
  PutLe16(out, programs);
  // The size so far already includes the program count, so the length field and the magic are
  // added. One entry of 172 bytes gives 174 + 4 + 8 = 186, the whole table with its tail.
  PutLe32(out, static_cast<std::uint32_t>(out.size() + 4 + kTableMagic.size()));
  out.insert(out.end(), kTableMagic.begin(), kTableMagic.end());
  return out;
}

// The span must end exactly where the start marker begins, as the table is found from its end.
// Without the magic there, `present` stays unset; once the magic is found, problems are told in
// `damage`, and entries read before the damage are kept.
SignatureTable FindSignatureTable(std::span<const std::uint8_t> beforeMarker) {
  SignatureTable table;
  const std::size_t size = beforeMarker.size();
  if (size < kTableTail ||
      !std::equal(kTableMagic.begin(), kTableMagic.end(), beforeMarker.end() - kTableMagic.size()))
    return table;
  table.present = true;
  table.programs = LoadLe16(beforeMarker.data() + size - kTableTail);
  const std::uint32_t length = LoadLe32(beforeMarker.data() + size - kTableTail + 2);
  // The length includes the tail, so a smaller value is impossible and would make the subtraction
  // below wrap.
  if (length < kTableTail || length > size) {
    table.damage = "the signature table claims " + std::to_string(length) +
                   " bytes, which the file does not hold";
    return table;
  }
  table.offset = size - length;
  std::span<const std::uint8_t> rest = beforeMarker.subspan(table.offset, length - kTableTail);
  while (!rest.empty()) {
    if (rest.size() < kEntryHead) {
      table.damage = "the signature table ends inside an entry";
      return table;
    }
    const std::uint32_t entryLength = LoadLe32(rest.data());
    SignedEntry e;
    e.position = LoadLe16(rest.data() + 4);
    const std::size_t statementLength = LoadLe16(rest.data() + 6);
    // The lower bound keeps the statement inside its entry and also makes each round consume at
    // least the 8 bytes of the head, so the loop ends. The upper bound keeps the entry inside the
    // table.
    if (entryLength < kEntryHead + statementLength || entryLength > rest.size()) {
      table.damage = "an entry of the signature table is cut short";
      return table;
    }
    e.statement.assign(rest.begin() + kEntryHead,
                       rest.begin() + static_cast<std::ptrdiff_t>(kEntryHead + statementLength));
    // The signature is whatever remains of the entry, of any length; CheckProgram compares it with
    // kSignatureBytes.
    e.signature.assign(rest.begin() + static_cast<std::ptrdiff_t>(kEntryHead + statementLength),
                       rest.begin() + entryLength);
    table.entries.push_back(std::move(e));
    rest = rest.subspan(entryLength);
  }
  return table;
}

SignatureTable ReadSignatureTable(const std::string& path, std::uint64_t markerOffset) {
  SignatureTable none;
  try {
    std::ifstream file(path, std::ios::binary);
    // A marker closer to the start than one tail leaves no room for a table, and the subtraction
    // in seekg would wrap.
    if (!file || markerOffset < kTableTail) return none;
    std::uint8_t tail[kTableTail];
    file.seekg(static_cast<std::streamoff>(markerOffset - kTableTail));
    file.read(reinterpret_cast<char*>(tail), kTableTail);
    if (file.gcount() != static_cast<std::streamsize>(kTableTail) ||
        !std::equal(kTableMagic.begin(), kTableMagic.end(), tail + 6))
      return none;
    // Only the table itself is read, never the executable before it.
    const std::uint32_t length = LoadLe32(tail + 2);
    // All three limits are tested before the buffer is allocated, so a damaged length cannot ask
    // for gigabytes.
    if (length < kTableTail || length > markerOffset || length > kMaxTableBytes) {
      SignatureTable damaged;
      damaged.present = true;
      damaged.programs = LoadLe16(tail);
      damaged.damage = "the signature table claims " + std::to_string(length) +
                       " bytes, which the file does not hold";
      return damaged;
    }
    std::vector<std::uint8_t> bytes(length);
    file.seekg(static_cast<std::streamoff>(markerOffset - length));
    file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (file.gcount() != static_cast<std::streamsize>(bytes.size())) return none;
    SignatureTable table = FindSignatureTable(bytes);
    // FindSignatureTable counts from the start of the buffer; this makes it a position in the
    // file. With the marker at 10000 and a table of 186 bytes, the buffer and the table start at
    // 9814.
    table.offset += markerOffset - length;
    return table;
  } catch (...) {
    // Exceptions, a failed allocation among them, count as no table. When there are keys to check
    // against, CheckProgram then answers NotSigned, so the program is refused.
    return none;
  }
}

std::string_view TrustKeyword(Trust trust) {
  switch (trust) {
    case Trust::Signed: return "signed";
    case Trust::AcceptedUnsigned: return "unchecked";
    case Trust::NotSigned: return "not-signed";
    case Trust::SignatureDamaged: return "signature-damaged";
    case Trust::UnknownKey: return "unknown-key";
    case Trust::BadSignature: return "bad-signature";
    case Trust::ImageChanged: return "image-changed";
    case Trust::StatementMismatch: return "statement-mismatch";
  }
  // Reached only by a value outside the enum. The switch has no default, so compilers can warn
  // when a new Trust value lacks its case.
  return "unknown";
}

TrustVerdict CheckProgram(std::span<const std::uint8_t> image, device::ImageLayout layout,
                          const ProgramIdentity& identity, std::uint16_t position,
                          const SignatureTable& table, std::span<const TrustedKey> trusted) {
  TrustVerdict verdict;
  if (trusted.empty()) return verdict;  // AcceptedUnsigned
  // If several entries name the same position, the first one counts.
  const auto entry = std::find_if(table.entries.begin(), table.entries.end(),
                                  [&](const SignedEntry& e) { return e.position == position; });
  if (entry == table.entries.end()) {
    // A table that could not be read whole may have held this program's entry.
    verdict.trust = table.damage.empty() ? Trust::NotSigned : Trust::SignatureDamaged;
    verdict.detail = table.damage;
    return verdict;
  }
  // The statement is decoded before its signature is checked because it names the key to check
  // with. Until VerifySignature succeeds, its contents are mere claims.
  const auto claimed = DecodeStatement(entry->statement);
  if (!claimed || entry->signature.size() != kSignatureBytes) {
    verdict.trust = Trust::SignatureDamaged;
    verdict.detail = !claimed ? "its signed statement cannot be read"
                              : "its signature is " + std::to_string(entry->signature.size()) +
                                    " bytes, not " + std::to_string(kSignatureBytes);
    return verdict;
  }
  // Set before the key is looked up: RefusalText and TrustText dereference keyId for UnknownKey.
  verdict.keyId = claimed->keyId;
  const TrustedKey* key = FindKey(trusted, claimed->keyId);
  if (key == nullptr) {
    verdict.trust = Trust::UnknownKey;
    return verdict;
  }
  Signature signature{};
  std::copy(entry->signature.begin(), entry->signature.end(), signature.begin());
  // Verifies the bytes as stored in the table, not a new encoding of the decoded fields, which
  // might differ from what was signed.
  if (!VerifySignature(entry->statement, signature, key->key)) {
    verdict.trust = Trust::BadSignature;
    return verdict;
  }
  const Statement actual = StatementFor(image, layout, identity, claimed->keyId);
  // Compared before the other fields, so an altered image is reported as such and not as a wrong
  // version or kind that merely follows from the change.
  if (claimed->imageHash != actual.imageHash) {
    verdict.trust = Trust::ImageChanged;
    return verdict;
  }
  if (std::string differs = Mismatch(*claimed, actual); !differs.empty()) {
    verdict.trust = Trust::StatementMismatch;
    verdict.detail = std::move(differs);
    return verdict;
  }
  verdict.trust = Trust::Signed;
  // The name is set only for Signed, the one case in which TrustText prints it.
  verdict.keyName = key->name;
  return verdict;
}

// An empty result means that nothing stands against writing the program. Otherwise the reason goes
// into one sentence, as in "program 3 is not signed by a key this tool trusts (it carries no
// signature): not written".
std::string RefusalText(std::uint16_t program, const TrustVerdict& verdict) {
  std::string why;
  switch (verdict.trust) {
    case Trust::Signed:
    case Trust::AcceptedUnsigned: return {};
    case Trust::NotSigned: why = "it carries no signature"; break;
    case Trust::SignatureDamaged:
      why = "its signature is damaged: " + verdict.detail;
      break;
    case Trust::UnknownKey:
      why = "it is signed by key " + Hex(*verdict.keyId) + ", which this tool does not trust";
      break;
    case Trust::BadSignature:
      why = "its signature does not match its statement: the statement was changed after signing";
      break;
    case Trust::ImageChanged: why = "its image was changed after it was signed"; break;
    case Trust::StatementMismatch: why = verdict.detail; break;
  }
  return "program " + std::to_string(program) + " is not signed by a key this tool trusts (" +
         why + "): not written";
}

// A short status for every verdict, including those that permit writing. Damage is named without
// its detail, which only RefusalText gives; for a mismatch the detail is the message.
std::string TrustText(const TrustVerdict& verdict) {
  switch (verdict.trust) {
    case Trust::Signed:
      return "signed by " + verdict.keyName + " (" + Hex(*verdict.keyId) + ")";
    case Trust::AcceptedUnsigned: return "not checked: this tool trusts no key";
    case Trust::NotSigned: return "refused: not signed";
    case Trust::SignatureDamaged: return "refused: signature damaged";
    case Trust::UnknownKey: return "refused: signed by unknown key " + Hex(*verdict.keyId);
    case Trust::BadSignature: return "refused: signature does not match";
    case Trust::ImageChanged: return "refused: image changed after signing";
    case Trust::StatementMismatch: return "refused: " + verdict.detail;
  }
  return {};
}

}  // namespace isp::firmware

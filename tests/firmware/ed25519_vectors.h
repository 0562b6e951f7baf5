// The Ed25519 test vectors of RFC 8032, section 7.1 (TEST 1, 2, 3 and SHA(abc)), and the checks
// made with them: shared by the Linux test and the Windows program that runs under Wine, so
// both builds of libsodium answer the same questions.
#pragma once

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "firmware/signature.h"

namespace isp::test {

struct Ed25519Vector {
  std::string_view name;
  std::string_view secretSeed;  // 32 bytes
  std::string_view publicKey;   // 32 bytes
  std::string_view message;     // any length
  std::string_view signature;   // 64 bytes
};

inline constexpr std::array<Ed25519Vector, 4> kRfc8032Vectors = {{
    {.name = "TEST 1",
     .secretSeed = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     .publicKey = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a",
     .message = "",
     .signature = "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a3"
                  "3bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
    {.name = "TEST 2",
     .secretSeed = "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     .publicKey = "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c",
     .message = "72",
     .signature = "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15"
                  "996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
    {.name = "TEST 3",
     .secretSeed = "c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     .publicKey = "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025",
     .message = "af82",
     .signature = "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16"
                  "f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
    // The message is SHA-512("abc").
    {.name = "TEST SHA(abc)",
     .secretSeed = "833fe62409237b9d62ec77587520911e9a759cec1d19755b7da901b96dca3d42",
     .publicKey = "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf",
     .message = "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274f"
                "c1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f",
     .signature = "dc2a4459e7369633a52b1bf277839a00201009a3efbf3ecb69bea2186c26b58909351fc9ac90"
                  "b3ecfdfbc7c66431e0303dca179c138ac17ad9bef1177331a704"},
}};

// Hex digits to bytes; nullopt unless the text is exactly `bytes` bytes of hex, so a digit lost
// in typing shows as a length, not as a failed signature.
inline std::optional<std::vector<std::uint8_t>> Unhex(std::string_view hex,
                                                      std::optional<std::size_t> bytes) {
  if (hex.size() % 2 != 0 || (bytes && hex.size() != 2 * *bytes)) return std::nullopt;
  if (hex.empty()) return std::vector<std::uint8_t>{};  // libsodium takes no null buffer
  std::vector<std::uint8_t> out(hex.size() / 2);
  std::size_t length = 0;
  if (sodium_hex2bin(out.data(), out.size(), hex.data(), hex.size(), nullptr, &length,
                     nullptr) != 0 ||
      length != out.size())
    return std::nullopt;
  return out;
}

template <std::size_t N>
std::array<std::uint8_t, N> ToArray(const std::vector<std::uint8_t>& bytes) {
  std::array<std::uint8_t, N> out{};
  std::copy_n(bytes.begin(), N, out.begin());
  return out;
}

// What one vector gives: each check as a line of text, and whether all held. Every bit of the
// message, the signature and the public key is changed in turn; no change may verify.
struct VectorOutcome {
  std::vector<std::string> failures;
  std::size_t changesRejected = 0;
  std::size_t changesTried = 0;
};

inline VectorOutcome CheckVector(const Ed25519Vector& v) {
  VectorOutcome outcome;
  auto fail = [&](std::string what) { outcome.failures.push_back(std::string(v.name) + ": " + what); };
  const auto seed = Unhex(v.secretSeed, crypto_sign_SEEDBYTES);
  const auto publicKey = Unhex(v.publicKey, firmware::kPublicKeyBytes);
  const auto message = Unhex(v.message, std::nullopt);
  const auto signature = Unhex(v.signature, firmware::kSignatureBytes);
  if (!seed || !publicKey || !message || !signature) {
    fail("a hex string is not of its length");
    return outcome;
  }
  if (sodium_init() < 0) {
    fail("libsodium cannot start");
    return outcome;
  }
  firmware::PublicKey derived{};
  firmware::SecretKey secret{};
  crypto_sign_seed_keypair(derived.data(), secret.data(), seed->data());
  const auto key = ToArray<firmware::kPublicKeyBytes>(*publicKey);
  const auto sig = ToArray<firmware::kSignatureBytes>(*signature);
  if (derived != key) fail("the secret seed does not give the public key");
  if (!firmware::VerifySignature(*message, sig, key)) fail("the signature does not verify");
  if (firmware::Sign(*message, secret) != sig) fail("signing does not give the signature");

  auto tryChange = [&](const char* what, std::size_t bit, auto changedMessage, auto changedSig,
                       auto changedKey) {
    ++outcome.changesTried;
    if (firmware::VerifySignature(changedMessage, changedSig, changedKey))
      fail(std::string("verifies with bit ") + std::to_string(bit) + " of the " + what + " changed");
    else
      ++outcome.changesRejected;
  };
  for (std::size_t bit = 0; bit < message->size() * 8; ++bit) {
    std::vector<std::uint8_t> m = *message;
    m[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    tryChange("message", bit, m, sig, key);
  }
  for (std::size_t bit = 0; bit < sig.size() * 8; ++bit) {
    auto s = sig;
    s[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    tryChange("signature", bit, *message, s, key);
  }
  for (std::size_t bit = 0; bit < key.size() * 8; ++bit) {
    auto k = key;
    k[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    tryChange("public key", bit, *message, sig, k);
  }
  return outcome;
}

// Debian's security update of libsodium 1.0.18 (its patch for CVE-2025-69277, which
// scripts/fetch-libsodium.sh applies for the Windows build) makes this point, which lies outside
// the main subgroup, invalid; the library as released took it for a valid point.
inline bool CarriesSubgroupFix() {
  std::array<unsigned char, crypto_core_ed25519_BYTES> point{};
  point.fill(0x99);
  point[0] = 0x95;
  return sodium_init() >= 0 && crypto_core_ed25519_is_valid_point(point.data()) == 0;
}

}  // namespace isp::test

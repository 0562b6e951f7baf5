// The chain's table of signed statements on arbitrary bytes before the start marker: whatever
// lengths, places and statements it claims, reading it stays inside the bytes, and no
// verdict but Signed is ever given for a program the fixed key never signed.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "firmware/signature.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace isp::firmware;
  const std::span<const std::uint8_t> bytes(data, size);
  const SignatureTable table = FindSignatureTable(bytes);
  if (table.present && table.damage.empty() && table.offset > size) std::abort();
  // A key whose secret half nobody has: nothing in the input can be signed by it.
  static const std::vector<TrustedKey> keys = {{PublicKey{0x3d, 0x40, 0x17, 0xc3}, "fuzz"}};
  static const std::vector<std::uint8_t> image(0x8000, 0x5A);
  const ProgramIdentity identity{.kind = 1, .form = IdentityForm::ByHeader, .text = "1.00"};
  for (const SignedEntry& entry : table.entries) {
    (void)DecodeStatement(entry.statement);
    const TrustVerdict verdict = CheckProgram(image, isp::device::ImageLayout::Image8000,
                                              identity, entry.position, table, keys);
    if (verdict.trust == Trust::Signed) std::abort();
    (void)RefusalText(entry.position, verdict);
  }
  return 0;
}

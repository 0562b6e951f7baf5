// Where the appended content of a Windows program ends once the program is signed: known
// answers over hand-made PE headers.
#include <gtest/gtest.h>

#include <functional>

#include "firmware/pe_file.h"
#include "tests/firmware/test_support.h"

namespace isp::firmware {
namespace {

using test::Bytes;
using test::PeForm;

// Headers, then `n` bytes of content that ends in a non-zero byte, like a chain.
Bytes Program(std::size_t n, const PeForm& form = {}) {
  Bytes file = test::PeHeaders(form);
  for (std::size_t i = 0; i < n; ++i) file.push_back(static_cast<std::uint8_t>(i % 251 + 1));
  return file;
}

TEST(PeFile, SignedProgramEndsBeforeTheZeroBytesThatAlignItsTable) {
  // Every distance to the next multiple of 8, so 0 to 7 zero bytes of alignment.
  for (const PeForm form : {PeForm{}, PeForm{.magic = 0x10B, .optionalSize = 224}}) {
    for (std::size_t n = 1000; n < 1008; ++n) {
      const Bytes unsigned_ = Program(n, form);
      const Bytes signed_ = test::SignedLikeAuthenticode(unsigned_, form);
      SCOPED_TRACE("magic " + std::to_string(form.magic) + ", " + std::to_string(n) + " bytes");
      EXPECT_EQ(ContentEnd(signed_), unsigned_.size());
      EXPECT_EQ(ContentEnd(unsigned_), unsigned_.size());
      const auto table = FindCertificateTable(signed_.size(), [&](std::uint64_t at, auto out) {
        std::copy_n(signed_.begin() + static_cast<std::ptrdiff_t>(at), out.size(), out.begin());
        return at + out.size() <= signed_.size();
      });
      ASSERT_TRUE(table);
      EXPECT_EQ(table->offset % 8, 0u);
      EXPECT_EQ(table->offset + table->size, signed_.size());
    }
  }
}

// Files whose headers name no usable certificate table at the end: the content ends where the
// file does. Each starts from a signed program and breaks one thing.
TEST(PeFile, AnythingButATableAtTheEndLeavesTheFileWhole) {
  const PeForm form;
  const std::size_t entry = test::SecurityEntry(form);
  struct Case {
    const char* what;
    std::function<void(Bytes&)> change;
  };
  const std::vector<Case> cases = {
      {"not MZ", [](Bytes& f) { f[0] = 'X'; }},
      {"PE header beyond the file", [](Bytes& f) { test::PutLe(f, 0x3C, 0x7FFFFFF0, 4); }},
      {"no PE signature", [](Bytes& f) { f[test::kPeOffset + 1] = 'X'; }},
      {"unknown optional header", [](Bytes& f) { test::PutLe(f, test::kOptionalOffset, 0x107, 2); }},
      {"four data directories only",
       [](Bytes& f) { test::PutLe(f, test::kOptionalOffset + 108, 4, 4); }},
      {"optional header too short for entry 4",
       [&](Bytes& f) { test::PutLe(f, test::kPeOffset + 20, 112 + 4 * 8 + 4, 2); }},
      {"no table named (unsigned)", [&](Bytes& f) { test::PutLe(f, entry, 0, 4); }},
      {"table of size 0", [&](Bytes& f) { test::PutLe(f, entry + 4, 0, 4); }},
      {"table beyond the end", [&](Bytes& f) { test::PutLe(f, entry + 4, 1465, 4); }},
      {"table among the headers", [&](Bytes& f) { test::PutLe(f, entry, 0x40, 4); }},
      {"table not reaching the end (added to after signing)",
       [](Bytes& f) { f.insert(f.end(), {1, 2, 3, 4}); }},
      {"not a WIN_CERTIFICATE revision",
       [&](Bytes& f) { f[f.size() - 1464 + 5] = 0x03; }},
      {"WIN_CERTIFICATE longer than the table",
       [&](Bytes& f) { test::PutLe(f, f.size() - 1464, 1465, 4); }},
  };
  for (const Case& c : cases) {
    Bytes file = test::SignedLikeAuthenticode(Program(1001), form);
    c.change(file);
    EXPECT_EQ(ContentEnd(file), file.size()) << c.what;
  }
  EXPECT_EQ(ContentEnd(Bytes{'M', 'Z'}), 2u) << "shorter than a DOS header";
  EXPECT_EQ(ContentEnd(Bytes{}), 0u) << "empty";
}

TEST(PeFile, OnlyAlignmentZerosAreStripped) {
  // Content that ends in zero bytes itself: no more than 7 go, the alignment's most.
  Bytes content = Program(1000);
  content.insert(content.end(), 10, 0);
  EXPECT_EQ(ContentEnd(test::SignedLikeAuthenticode(content)), (content.size() + 7) / 8 * 8 - 7);
  // A table at an unaligned offset was not aligned with zero bytes: none are stripped.
  Bytes file = test::SignedLikeAuthenticode(Program(1000));
  const std::size_t table = file.size() - 1464;
  file.insert(file.begin() + static_cast<std::ptrdiff_t>(table), 0);
  test::PutLe(file, test::SecurityEntry(), static_cast<std::uint32_t>(table + 1), 4);
  EXPECT_EQ(ContentEnd(file), table + 1);
}

TEST(PeFile, AFailedReadLeavesTheFileWhole) {
  const Bytes file = test::SignedLikeAuthenticode(Program(1001));
  const std::size_t table = file.size() - 1464;
  auto endWhenReadFails = [&](int failing, int& reads) {
    reads = 0;
    return ContentEnd(file.size(), [&](std::uint64_t at, std::span<std::uint8_t> out) {
      if (reads++ == failing) return false;
      std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(at), out.size(), out.begin());
      return true;
    });
  };
  int all = 0;
  ASSERT_LT(endWhenReadFails(-1, all), table);
  // Every read of the headers and the table is needed; the last, of the alignment's zero
  // bytes, only to strip them.
  for (int failing = 0; failing < all; ++failing) {
    int reads = 0;
    EXPECT_EQ(endWhenReadFails(failing, reads), failing == all - 1 ? table : file.size())
        << "read " << failing << " of " << all;
  }
}

}  // namespace
}  // namespace isp::firmware

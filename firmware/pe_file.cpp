// The certificate table of a signed PE file, found through its headers (the PE/COFF layout:
// DOS header, "PE\0\0", COFF header, optional header with its data directories).
#include "firmware/pe_file.h"

#include <algorithm>
#include <array>

#include "firmware/bytes.h"

namespace isp::firmware {
namespace {

using detail::LoadLe32;

// Finds where a file's content ends when a certificate table closes it. FindCertificateTable
// follows the headers by offset, checking ranges against the file and header sizes, and gives up
// with nullopt at the first mismatch or failed read. ContentEnd turns its answer into an end
// position, dropping the zero padding before the table. The in-memory overload only wraps the
// bytes in a reader, so both forms follow the same path.
std::uint16_t LoadLe16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

constexpr std::uint64_t kNewHeaderPointer = 0x3C;  // e_lfanew in the DOS header
constexpr std::size_t kCoffHeaderBytes = 20;
constexpr std::uint16_t kPe32Magic = 0x10B;
constexpr std::uint16_t kPe32PlusMagic = 0x20B;
constexpr std::uint32_t kSecurityDirectory = 4;
constexpr std::size_t kDirectoryEntryBytes = 8;
// WIN_CERTIFICATE: dwLength, wRevision, wCertificateType.
constexpr std::size_t kCertificateHeaderBytes = 8;
constexpr std::uint16_t kCertificateRevision1 = 0x0100;
constexpr std::uint16_t kCertificateRevision2 = 0x0200;
constexpr std::uint64_t kTableAlignment = 8;

// Where the data directories begin and where NumberOfRvaAndSizes lies, by optional header kind.
struct OptionalHeaderForm {
  std::uint16_t magic;
  // Both offsets count from the start of the optional header.
  std::size_t countOffset;
  std::size_t directoriesOffset;
};
constexpr std::array<OptionalHeaderForm, 2> kForms = {{
    {.magic = kPe32Magic, .countOffset = 92, .directoriesOffset = 96},
    {.magic = kPe32PlusMagic, .countOffset = 108, .directoriesOffset = 112},
}};

}  // namespace

std::optional<CertificateTable> FindCertificateTable(std::uint64_t fileSize,
                                                     const ByteReader& read) {
  std::array<std::uint8_t, 4> word{};
  std::array<std::uint8_t, 2> mz{};
  if (fileSize < kNewHeaderPointer + 4 || !read(0, mz) || mz[0] != 'M' || mz[1] != 'Z' ||
      !read(kNewHeaderPointer, word))
    return std::nullopt;
  // Held in 64 bits so that a pointer near 0xFFFFFFFF cannot wrap in the sum below.
  const std::uint64_t pe = LoadLe32(word.data());
  // One read takes in the signature, the COFF header and the optional header's magic: 4 + 20 + 2 =
  // 26 bytes.
  std::array<std::uint8_t, 4 + kCoffHeaderBytes + 2> head{};
  if (pe + head.size() > fileSize || !read(pe, head) || head[0] != 'P' || head[1] != 'E' ||
      head[2] != 0 || head[3] != 0)
    return std::nullopt;
  const std::size_t optionalSize = LoadLe16(head.data() + 4 + 16);
  const std::uint64_t optional = pe + 4 + kCoffHeaderBytes;
  const std::uint16_t magic = LoadLe16(head.data() + 4 + kCoffHeaderBytes);
  const auto form = std::find_if(kForms.begin(), kForms.end(),
                                 [&](const OptionalHeaderForm& f) { return f.magic == magic; });
  if (form == kForms.end()) return std::nullopt;
  // For PE32 this is 96 + 4 x 8 = 128, so the optional header needs at least 136 bytes; for PE32+
  // it is 144 and 152.
  const std::size_t entry = form->directoriesOffset + kSecurityDirectory * kDirectoryEntryBytes;
  if (entry + kDirectoryEntryBytes > optionalSize || optional + optionalSize > fileSize ||
      !read(optional + form->countOffset, word) || LoadLe32(word.data()) <= kSecurityDirectory)
    return std::nullopt;
  std::array<std::uint8_t, kDirectoryEntryBytes> directory{};
  if (!read(optional + entry, directory)) return std::nullopt;
  // This directory entry holds a file offset, unlike the others, which hold addresses in the
  // loaded image.
  const CertificateTable table{LoadLe32(directory.data()), LoadLe32(directory.data() + 4)};
  // An unsigned file names no table (offset and size 0).
  if (table.offset == 0 || table.size < kCertificateHeaderBytes ||
      table.offset < optional + optionalSize || table.offset + table.size > fileSize)
    return std::nullopt;
  std::array<std::uint8_t, kCertificateHeaderBytes> certificate{};
  if (!read(table.offset, certificate)) return std::nullopt;
  // The length counts its own 8-byte header, so a smaller value cannot be a certificate.
  const std::uint32_t length = LoadLe32(certificate.data());
  const std::uint16_t revision = LoadLe16(certificate.data() + 4);
  if (length < kCertificateHeaderBytes || length > table.size ||
      (revision != kCertificateRevision1 && revision != kCertificateRevision2))
    return std::nullopt;
  return table;
}

std::uint64_t ContentEnd(std::uint64_t fileSize, const ByteReader& read) {
  const auto table = FindCertificateTable(fileSize, read);
  // A table with bytes after it was not the last thing added: the content ends at the end.
  if (!table || table->offset + table->size != fileSize) return fileSize;
  std::uint64_t end = table->offset;
  // An unaligned start rules out alignment padding, so zero bytes before it belong to the content.
  if (end % kTableAlignment != 0) return end;
  std::array<std::uint8_t, kTableAlignment - 1> padding{};
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(padding.size(), end));
  const std::span<std::uint8_t> before = std::span(padding).first(n);
  // When the bytes before the table cannot be read, its start serves as the end.
  if (!read(end - n, before)) return end;
  // Content ending at 1001 with a table at 1008 has seven zero bytes between them; all are dropped
  // and 1001 results.
  for (auto it = before.rbegin(); it != before.rend() && *it == 0; ++it) --end;
  return end;
}

std::uint64_t ContentEnd(std::span<const std::uint8_t> file) {
  return ContentEnd(file.size(), [&](std::uint64_t offset, std::span<std::uint8_t> out) {
    // The offset is tested first, because the subtraction would wrap for an offset past the end.
    if (offset > file.size() || out.size() > file.size() - offset) return false;
    std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
    return true;
  });
}

}  // namespace isp::firmware

// Where the content appended to a Windows program ends once the program is signed. Authenticode
// signing puts a certificate table at the end of the file, after anything appended to it (the
// chain), and names the table in the PE headers (data directory entry 4: its file offset and
// size). Signing tools align the table to 8 bytes with zero bytes first. Pure: it reads the
// file through the reader it is given.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>

namespace isp::firmware {

// Fills `out` with the file's bytes at `offset`; false when they cannot all be read.
using ByteReader = std::function<bool(std::uint64_t offset, std::span<std::uint8_t> out)>;

// The certificate table the PE headers name.
struct CertificateTable {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

// The certificate table of a PE file of `fileSize` bytes, when its headers name one that lies
// inside the file and begins like one (a WIN_CERTIFICATE of revision 1 or 2); nullopt for any
// other file, including one too short or cut off in its headers.
std::optional<CertificateTable> FindCertificateTable(std::uint64_t fileSize,
                                                     const ByteReader& read);

// Where the content appended to the file ends: for a PE file whose certificate table reaches
// the end of the file, the table's start less the zero bytes (at most 7) that align it to 8;
// for every other file its size. Stripping the zero bytes is sound only for content that never
// ends in a zero byte, as a chain never does (see chain.cpp).
std::uint64_t ContentEnd(std::uint64_t fileSize, const ByteReader& read);

// The same over bytes in memory.
std::uint64_t ContentEnd(std::span<const std::uint8_t> file);

}  // namespace isp::firmware

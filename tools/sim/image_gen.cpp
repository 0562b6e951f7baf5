/*
 * Builds a complete sample image in memory, reproducible from its seed. MakeImage fills it with
 * pseudo-random bytes, erases some pages, then adds either a program header or a tuned identity
 * area, then the option bytes, and last the page-check table. The order matters: each step
 * overwrites what earlier ones left, and the table is computed over the finished pages.
 */
#include "tools/sim/image_gen.h"

#include <algorithm>

#include "link/codec.h"
#include "tools/sim/rng.h"
#include "tools/sim/table_check.h"

namespace isp::tools::sim {

using firmware::Info;
using firmware::kHeaderSize;
using firmware::kPageSize;

namespace {

constexpr std::uint32_t kIdentityArea = 128;

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Packs the digits as major in the high byte and one nibble for each minor digit, with bit 15 for
// the 24 MHz clock: "1.10" gives 0x0110, or 0x8110 at 24 MHz.
std::optional<std::uint16_t> VersionCode(const std::string& v, bool clock24MHz) {
  if (v.size() != 4 || !IsDigit(v[0]) || v[1] != '.' || !IsDigit(v[2]) || !IsDigit(v[3]))
    return std::nullopt;
  const auto code = static_cast<std::uint16_t>(((v[0] - '0') << 8) | ((v[2] - '0') << 4) |
                                               (v[3] - '0') | (clock24MHz ? 0x8000 : 0));
  return code;
}

std::uint8_t Rotl8(std::uint8_t x) {
  return static_cast<std::uint8_t>((x << 1) | (x >> 7));
}

// Sets the last three bytes of the identity area so that its running check equals `target`.
bool TuneIdentityArea(std::span<std::uint8_t> area, std::uint16_t target) {
  // The check of all but the last three bytes is the same for every candidate, so it is computed
  // once. The area must hold at least three bytes.
  const auto prefix = link::RunningCheck(area.first(area.size() - 3));
  const auto wantA = static_cast<std::uint8_t>(target >> 8);
  const auto wantB = static_cast<std::uint8_t>(target);
  // Only two bytes are searched, at most 65536 pairs. The third is solved for CheckA, so what a
  // pair really has to hit is CheckB.
  for (int x = 0; x < 256; ++x) {
    for (int y = 0; y < 256; ++y) {
      link::Check c = prefix;
      link::ChecksumStep(c, static_cast<std::uint8_t>(x));
      link::ChecksumStep(c, static_cast<std::uint8_t>(y));
      // CheckA of the last step is rotl(a) + z + 9, so z follows from the wanted CheckA.
      const auto z = static_cast<std::uint8_t>(wantA - Rotl8(c.a) - 9);
      link::ChecksumStep(c, z);
      if (c.a == wantA && c.b == wantB) {
        area[area.size() - 3] = static_cast<std::uint8_t>(x);
        area[area.size() - 2] = static_cast<std::uint8_t>(y);
        area[area.size() - 1] = z;
        return true;
      }
    }
  }
  return false;
}

bool Fail(std::string* error, const char* why) {
  if (error) *error = why;
  return false;
}

}  // namespace

std::uint32_t DeviceHeaderOffset(firmware::ImageLayout layout) {
  const auto& info = Info(layout);
  // The header counts as inside the pages only when its last byte is too.
  if (info.headerOffset + kHeaderSize <= info.pages * kPageSize) return info.headerOffset;
  // The last page whose address follows the program-memory plan (Image21840's data-memory
  // pages do not).
  std::uint32_t last = info.firstPage;
  for (std::uint32_t p = info.firstPage; p < info.pages; ++p)
    if (firmware::PageAddress(layout, p) == info.pageBase + p * kPageSize) last = p;
  // A header ends flush with its page: if `last` were 255, the offset would be 256 * 128 - 64 =
  // 32704.
  return (last + 1) * kPageSize - kHeaderSize;
}

std::span<const std::uint8_t> PageBytes(std::span<const std::uint8_t> image, std::uint32_t page) {
  return image.subspan(page * kPageSize, kPageSize);
}

void WriteCheckTable(firmware::ImageLayout layout, std::span<std::uint8_t> image) {
  const auto& info = Info(layout);
  if (info.check != firmware::PageCheck::Table) return;
  for (std::uint32_t p = 0; p < info.pages; ++p) {
    // Entry p lies at tableOffset + 4 * p, low byte first, so 0x11223344 is stored as 44 33 22 11.
    // Pages before the first program page get entries as well.
    const std::uint32_t crc = TablePageCheck(PageBytes(image, p));
    for (int i = 0; i < 4; ++i)
      image[info.tableOffset + 4 * p + i] = static_cast<std::uint8_t>(crc >> (8 * i));
  }
}

std::optional<std::vector<std::uint8_t>> MakeImage(const ImageParams& params, std::string* error) {
  const auto& info = Info(params.layout);
  if (params.format < 0 || params.format > 4) {
    Fail(error, "header format must be 0 to 4");
    return std::nullopt;
  }
  if (params.format == 0 && !info.classic) {
    Fail(error, "format 0 (no header) needs layout Image8000 or Image10000");
    return std::nullopt;
  }

  std::vector<std::uint8_t> image(info.imageSize);
  Rng rng(params.seed);
  // Every draw comes from this one generator, so adding, removing or reordering draws changes the
  // image a given seed produces.
  for (auto& b : image) b = rng.Byte();

  const std::uint32_t codeEnd = info.pages * kPageSize;
  const std::uint32_t deviceHeader = DeviceHeaderOffset(params.layout);
  // Pages that carry the header or the identity area always hold code.
  const auto keep = [&](std::uint32_t p) {
    const std::uint32_t start = p * kPageSize, end = start + kPageSize;
    // Overlap of two half-open ranges, so a header that spans two pages would keep both.
    const bool header = start < deviceHeader + kHeaderSize && deviceHeader < end;
    // Covers the identity area and the secondary header before it, 192 bytes in all. In an image
    // of 32768 bytes they begin at 32576, which keeps pages 254 and 255.
    const bool identity = info.classic && end > info.imageSize - kIdentityArea - kHeaderSize;
    return header || identity;
  };
  // The loader's own pages before the first page are no part of the program.
  std::fill_n(image.begin(), info.firstPage * kPageSize, 0xFF);
  // The draw stands before the keep test, so each page uses one draw whether or not it may be
  // erased.
  for (std::uint32_t p = info.firstPage; p < info.pages; ++p)
    if (rng.Next() % 8 == 0 && !keep(p))
      std::fill_n(image.begin() + p * kPageSize, kPageSize, 0xFF);
  // Bytes between the pages and the header that are neither table nor header: erased.
  if (info.headerOffset >= codeEnd) {
    // Without a table, tableEnd equals codeEnd and the whole gap is erased. With one, its bytes
    // stay random until WriteCheckTable fills them.
    const std::uint32_t tableEnd =
        info.check == firmware::PageCheck::Table ? info.tableOffset + 4 * info.pages : codeEnd;
    for (std::uint32_t i = codeEnd; i < info.headerOffset; ++i)
      if (i < info.tableOffset || i >= tableEnd) image[i] = 0xFF;
  }

  if (params.format == 0) {
    const std::uint32_t s = info.imageSize;
    // Neither the secondary nor the main header may parse.
    image[s - kIdentityArea - kHeaderSize] = 0x00;
    // This byte lies inside the identity area, so it must be set before the tuning, which then
    // counts it in the checksum and changes only the last three bytes.
    image[s - kHeaderSize] = 0x00;
    const auto code = VersionCode(params.version, params.clock24MHz);
    if (!code) {
      Fail(error, "version must read d.dd");
      return std::nullopt;
    }
    std::optional<std::uint16_t> checksum;
    // Looks the version up backwards by trying every 16-bit checksum and taking the first match.
    // The counter is wider than 16 bits so that it can pass 0xFFFF and end the loop.
    for (std::uint32_t c = 0; c <= 0xFFFF && !checksum; ++c)
      if (firmware::VersionByChecksum(static_cast<std::uint16_t>(c)) == *code)
        checksum = static_cast<std::uint16_t>(c);
    if (!checksum) {
      Fail(error, "no identity checksum is known for this version and clock");
      return std::nullopt;
    }
    if (!TuneIdentityArea(std::span(image).subspan(s - kIdentityArea), *checksum)) {
      Fail(error, "identity area could not be tuned");
      return std::nullopt;
    }
  } else {
    firmware::HeaderFields fields;
    fields.format = params.format;
    fields.kind = params.kind;
    fields.version = params.version;
    fields.date = params.date;
    fields.description = params.description;
    fields.language = params.language;
    const auto header = firmware::MakeProgramHeader(fields);
    std::copy(header.begin(), header.end(), image.begin() + info.headerOffset);
    // When the layout's header lies behind the pages, the device's copy goes into a page as well,
    // over the code there.
    if (deviceHeader != info.headerOffset)
      std::copy(header.begin(), header.end(), image.begin() + deviceHeader);
  }

  // An optionBase of 0 marks a layout without option bytes.
  if (info.optionBase != 0)
    std::copy(params.optionBytes.begin(), params.optionBytes.end(),
              image.begin() + info.optionBase);
  // Must stay last: the header copies and the tuned bytes change page contents, and a table
  // computed earlier would no longer match them.
  WriteCheckTable(params.layout, image);
  return image;
}

}  // namespace isp::tools::sim

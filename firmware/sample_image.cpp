/*
 * Turns a set of parameters into a complete program image, and fills those parameters from
 * command-line flags. MakeSampleImage works in layers that overwrite one another: seeded random
 * bytes, erased pages and gaps, the identity (a header, or a tuned checksum for format 0), the
 * option bytes, and last the page-check table, which is computed from the finished pages. One Rng
 * serves the whole build, so the number and order of its draws are part of the result.
 * ApplySampleOption checks one flag at a time and leaves limits that depend on the layout to
 * MakeSampleImage.
 */
#include "firmware/sample_image.h"

#include <algorithm>

#include "firmware/page_check.h"
#include "firmware/rng.h"
#include "device/running_check.h"
#include "device/text.h"

namespace isp::firmware {
namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Packs the version the way VersionByChecksum reports it: the first digit in the high byte, the
// two decimals as nibbles of the low byte, the clock in bit 15. "1.05" gives 0x0105 at 12 MHz and
// 0x8105 at 24 MHz; text of another shape gives nullopt.
std::optional<std::uint16_t> VersionCode(const std::string& v, bool clock24MHz) {
  if (v.size() != 4 || !IsDigit(v[0]) || v[1] != '.' || !IsDigit(v[2]) || !IsDigit(v[3]))
    return std::nullopt;
  const auto code = static_cast<std::uint16_t>(((v[0] - '0') << 8) | ((v[2] - '0') << 4) |
                                               (v[3] - '0') | (clock24MHz ? 0x8000 : 0));
  return code;
}

// Sets the last three bytes of the identity area so that its checksum equals `target`.
bool TuneIdentityArea(std::span<std::uint8_t> area, std::uint16_t target) {
  // The checksum can be continued from an earlier value, so the long unchanged part is summed once
  // and each try adds only three bytes. The area must hold at least three bytes.
  const std::uint16_t prefix = IdentityChecksum(area.first(area.size() - 3));
  const auto wantA = static_cast<std::uint8_t>(target >> 8);
  // Deriving the third byte keeps the search to at most 65536 pairs instead of 2^24 triples. The
  // area is written only on a hit, so a failed search leaves it as it was.
  for (int x = 0; x < 256; ++x) {
    for (int y = 0; y < 256; ++y) {
      const std::uint8_t xy[] = {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y)};
      const std::uint16_t before = IdentityChecksum(xy, prefix);
      // CheckA of the last step is rotl(a) + z + 9, so z follows from the wanted CheckA.
      const std::uint8_t z[] = {static_cast<std::uint8_t>(
          wantA - device::Rotl8(static_cast<std::uint8_t>(before >> 8)) - 9)};
      // The choice of z settles only the high byte of the checksum; the low byte has to come out
      // right by itself, which is why many pairs are tried.
      if (IdentityChecksum(z, before) == target) {
        area[area.size() - 3] = xy[0];
        area[area.size() - 2] = xy[1];
        area[area.size() - 1] = z[0];
        return true;
      }
    }
  }
  return false;
}

std::nullopt_t Fail(std::string* error, const char* why) {
  if (error) *error = why;
  return std::nullopt;
}

}  // namespace

std::uint32_t DeviceHeaderOffset(device::ImageLayout layout) {
  const auto& info = device::Info(layout);
  if (info.headerOffset + device::kHeaderSize <= info.pages * device::kPageSize) return info.headerOffset;
  // The last page whose address follows the program-memory plan (Image21840's data-memory
  // pages do not).
  std::uint32_t last = info.firstPage;
  // Runs over all pages instead of stopping at the first mismatch, so the highest page that fits
  // the address plan wins.
  for (std::uint32_t p = info.firstPage; p < info.pages; ++p)
    if (device::PageAddress(layout, p) == info.pageBase + p * device::kPageSize) last = p;
  // The header ends flush with that page: for page 3, 4 * 128 - 64 puts it at offset 448.
  return static_cast<std::uint32_t>((last + 1) * device::kPageSize - device::kHeaderSize);
}

std::span<const std::uint8_t> PageBytes(std::span<const std::uint8_t> image, std::uint32_t page) {
  return image.subspan(page * device::kPageSize, device::kPageSize);
}

void WritePageCheck(device::ImageLayout layout, std::span<std::uint8_t> image, std::uint32_t page) {
  const auto& info = device::Info(layout);
  if (info.check != device::PageCheck::Table) return;
  const std::uint32_t crc = TablePageCheck(PageBytes(image, page));
  // Entries are little-endian, four bytes each, and counted from page 0 rather than from
  // firstPage: page 5 has its entry at tableOffset + 20.
  for (int i = 0; i < 4; ++i)
    image[info.tableOffset + 4 * page + i] = static_cast<std::uint8_t>(crc >> (8 * i));
}

void WriteCheckTable(device::ImageLayout layout, std::span<std::uint8_t> image) {
  for (std::uint32_t p = 0; p < device::Info(layout).pages; ++p) WritePageCheck(layout, image, p);
}

std::optional<std::vector<std::uint8_t>> MakeSampleImage(const SampleImageParams& params,
                                                         std::string* error) {
  const auto& info = device::Info(params.layout);
  if (params.format < 0 || params.format > 4) return Fail(error, "header format must be 0 to 4");
  if (params.format == 0 && !info.classic)
    return Fail(error, "format 0 (no header) needs layout Image8000 or Image10000");

  std::vector<std::uint8_t> image(info.imageSize);
  Rng rng(params.seed);
  // Every byte gets a draw, even those overwritten later. Skipping some would shift the sequence
  // and change which pages are erased for a given seed.
  for (auto& b : image) b = rng.Byte();

  const std::uint32_t codeEnd = info.pages * device::kPageSize;
  const std::uint32_t identityArea = info.imageSize - kIdentityAreaBytes;
  const std::uint32_t deviceHeader = DeviceHeaderOffset(params.layout);
  // Pages that carry the header or the identity area always hold code.
  const auto keep = [&](std::uint32_t p) {
    const std::uint32_t start = p * device::kPageSize, end = start + device::kPageSize;
    // Overlap of two half-open ranges, so a header that straddles two pages keeps both of them.
    const bool header = start < deviceHeader + device::kHeaderSize && deviceHeader < end;
    // On classic layouts this keeps each page from the secondary header, just below the identity
    // area, up to the end.
    const bool identity = info.classic && end > identityArea - device::kHeaderSize;
    return header || identity;
  };
  // The loader's own pages before the first page are no part of the program.
  std::fill_n(image.begin(), info.firstPage * device::kPageSize, 0xFF);
  // Erases about one page in eight. The draw stands before keep() so that a kept page uses up a
  // number too.
  for (std::uint32_t p = info.firstPage; p < info.pages; ++p)
    if (rng.Next() % 8 == 0 && !keep(p))
      std::fill_n(image.begin() + p * device::kPageSize, device::kPageSize, 0xFF);
  // Bytes between the pages and the header that are neither table nor header: erased.
  if (info.headerOffset >= codeEnd) {
    // With a table of 10 pages, the 40 bytes from tableOffset are spared here and filled at the
    // end. Without one, tableEnd equals codeEnd and the whole gap is erased.
    const std::uint32_t tableEnd =
        info.check == device::PageCheck::Table ? info.tableOffset + 4 * info.pages : codeEnd;
    for (std::uint32_t i = codeEnd; i < info.headerOffset; ++i)
      if (i < info.tableOffset || i >= tableEnd) image[i] = 0xFF;
  }

  if (params.format == 0) {
    // Neither the secondary nor the main header may parse.
    image[identityArea - device::kHeaderSize] = 0x00;
    // Must come before the tuning below, which sums the identity area as it then stands.
    image[info.imageSize - device::kHeaderSize] = 0x00;
    const auto code = VersionCode(params.version, params.clock24MHz);
    if (!code) return Fail(error, "version must read d.dd");
    std::optional<std::uint16_t> checksum;
    // Inverts VersionByChecksum by trying each 16-bit value; the lowest match is used. The counter
    // is 32 bits wide because a 16-bit one would wrap at 0xFFFF and never end the loop.
    for (std::uint32_t c = 0; c <= 0xFFFF && !checksum; ++c)
      if (VersionByChecksum(static_cast<std::uint16_t>(c)) == *code)
        checksum = static_cast<std::uint16_t>(c);
    if (!checksum) return Fail(error, "no identity checksum is known for this version and clock");
    if (!TuneIdentityArea(std::span(image).subspan(identityArea), *checksum))
      return Fail(error, "identity area could not be tuned");
  } else {
    // An erased secondary header, so that the main header alone identifies the program.
    if (info.classic)
      std::fill_n(image.begin() + identityArea - device::kHeaderSize, kIdentityAreaBytes, 0xFF);
    HeaderFields fields;
    fields.format = params.format;
    fields.kind = params.kind;
    fields.version = params.version;
    fields.date = params.date;
    fields.description = params.description;
    fields.language = params.language;
    const auto header = MakeProgramHeader(fields);
    std::copy(header.begin(), header.end(), image.begin() + info.headerOffset);
    // The copy goes into a code page, one that keep() has spared from erasing.
    if (deviceHeader != info.headerOffset)
      std::copy(header.begin(), header.end(), image.begin() + deviceHeader);
  }

  // An optionBase of 0 means that the layout has no option bytes.
  if (info.optionBase != 0)
    std::copy(params.optionBytes.begin(), params.optionBytes.end(),
              image.begin() + info.optionBase);
  // Has to stay the last write: a page changed after this would no longer match its entry.
  WriteCheckTable(params.layout, image);
  return image;
}

namespace {

bool ParseNumber(std::string_view text, std::uint64_t max, std::uint64_t& out) {
  // 20 digits are enough for the largest 64-bit number.
  if (text.empty() || text.size() > 20) return false;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (!IsDigit(c)) return false;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests value * 10 + digit > max without overflowing. With max 255, "256" arrives here with
    // value 25 and digit 6: (255 - 6) / 10 is 24, so it is refused, while "255" compares 25 with
    // 25 and passes. The digit > max test comes first because max - digit would wrap.
    if (digit > max || value > (max - digit) / 10) return false;
    value = value * 10 + digit;
  }
  out = value;
  return true;
}

bool IsPattern(std::string_view text, std::string_view pattern) {  // '9' stands for a digit
  if (text.size() != pattern.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (pattern[i] == '9' ? !IsDigit(text[i]) : text[i] != pattern[i]) return false;
  return true;
}

}  // namespace

bool ApplySampleOption(std::string_view flag, std::string_view value, SampleImageParams& params,
                       bool& known, std::string& error) {
  // Assumed until the last branch clears it. A foreign flag also returns true, with its value
  // unchecked, so callers must look at `known` as well as at the result.
  known = true;
  std::uint64_t number = 0;
  auto bad = [&](std::string_view what) {
    error = std::string(flag) + " " + std::string(value) + ": " + std::string(what);
    return false;
  };
  if (flag == "--format") {
    if (!ParseNumber(value, 4, number)) return bad("the format is 0 (no header), 1, 2, 3 or 4");
    params.format = static_cast<int>(number);
  } else if (flag == "--kind") {
    if (!ParseNumber(value, 255, number)) return bad("a kind is a number from 0 to 255");
    params.kind = static_cast<std::uint8_t>(number);
  } else if (flag == "--version") {
    if (!IsPattern(value, "9.99")) return bad("write the version as d.dd, e.g. 1.05");
    params.version = std::string(value);
  } else if (flag == "--date") {
    if (!IsPattern(value, "9999-99-99")) return bad("write the date as YYYY-MM-DD");
    params.date = std::string(value);
  } else if (flag == "--description" || flag == "--desc") {
    if (value.size() > 32) return bad("the description holds at most 32 characters");
    // The cast keeps bytes from 0x80 up, as in UTF-8 text, from counting as negative and being
    // refused as control characters.
    for (const char c : value)
      if (static_cast<unsigned char>(c) < 0x20) return bad("no control characters, please");
    params.description = std::string(value);
  } else if (flag == "--language") {
    // ParseNumber stops at 255 and the second test removes the gap: 20 and 255 pass, 21 and 254 do
    // not.
    if (!ParseNumber(value, 255, number) || (number > 20 && number != 255))
      return bad("a language is a code from 0 to 20, or 255 for none");
    params.language = static_cast<std::uint8_t>(number);
  } else if (flag == "--clock") {
    if (value != "12" && value != "24") return bad("the clock is 12 or 24");
    params.clock24MHz = value == "24";
  } else if (flag == "--options") {
    if (value.size() != 14) return bad("the 7 option bytes take 14 hex digits");
    for (std::size_t k = 0; k < 7; ++k) {
      // Byte k comes from characters 2k and 2k + 1, high digit first, so "0A" at the start makes
      // optionBytes[0] 0x0A.
      const int high = device::HexValue(value[2 * k]), low = device::HexValue(value[2 * k + 1]);
      if (high < 0 || low < 0) return bad("the option bytes are hex digits");
      params.optionBytes[k] = static_cast<std::uint8_t>(high << 4 | low);
    }
  } else if (flag == "--seed") {
    if (!ParseNumber(value, UINT64_MAX, number)) return bad("a seed is a number below 2^64");
    params.seed = number;
  } else {
    known = false;
  }
  return true;
}

}  // namespace isp::firmware

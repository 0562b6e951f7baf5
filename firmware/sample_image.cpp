#include "firmware/sample_image.h"

#include <algorithm>
#include <random>

namespace isp::firmware {

std::uint32_t SamplePageCheckEntry(std::span<const std::uint8_t> page) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const std::uint8_t byte : page) {
    crc ^= byte;
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
  }
  return crc ^ 0xFFFFFFFFu;
}

std::vector<std::uint8_t> MakeSampleImage(ImageLayout layout, const HeaderFields& fields,
                                          std::uint32_t seed) {
  const LayoutInfo& info = Info(layout);
  std::vector<std::uint8_t> image(info.imageSize);
  std::mt19937 random(seed);  // its raw output is fixed by the standard
  for (auto& byte : image) byte = static_cast<std::uint8_t>(random() >> 24);

  // The last quarter of the code pages is unused flash.
  const std::size_t codeEnd = static_cast<std::size_t>(info.pages) * kPageSize;
  std::fill(image.begin() + static_cast<std::ptrdiff_t>(codeEnd * 3 / 4 / kPageSize * kPageSize),
            image.begin() + static_cast<std::ptrdiff_t>(std::min(codeEnd, image.size())), 0xFF);
  // Whatever lies between the code pages and the header (Image8820's gap) is erased too.
  if (info.check == PageCheck::Table)
    std::fill(image.begin() + static_cast<std::ptrdiff_t>(codeEnd),
              image.begin() + static_cast<std::ptrdiff_t>(info.headerOffset), 0xFF);

  // Classic layouts: an erased secondary header, so the main header alone identifies them.
  if (info.classic)
    std::fill_n(image.begin() + static_cast<std::ptrdiff_t>(info.imageSize - 192), 128, 0xFF);
  const auto header = MakeProgramHeader(fields);
  std::copy(header.begin(), header.end(),
            image.begin() + static_cast<std::ptrdiff_t>(info.headerOffset));
  if (info.optionBase != 0)
    std::fill_n(image.begin() + static_cast<std::ptrdiff_t>(info.optionBase), 7, 0x00);

  if (info.check == PageCheck::Table) {
    for (std::size_t p = 0; p < info.pages; ++p) {
      const std::uint32_t entry = SamplePageCheckEntry(
          std::span<const std::uint8_t>(image).subspan(p * kPageSize, kPageSize));
      for (std::size_t k = 0; k < 4; ++k)
        image[info.tableOffset + 4 * p + k] = static_cast<std::uint8_t>(entry >> (8 * k));
    }
  }
  return image;
}

}  // namespace isp::firmware

namespace isp::firmware {
namespace {

bool ParseNumber(std::string_view text, std::uint64_t max, std::uint64_t& out) {
  if (text.empty() || text.size() > 10) return false;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value > max) return false;
  out = value;
  return true;
}

bool IsPattern(std::string_view text, std::string_view pattern) {  // '9' stands for a digit
  if (text.size() != pattern.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (pattern[i] == '9' ? !digit : text[i] != pattern[i]) return false;
  }
  return true;
}

}  // namespace

bool ApplySampleOption(std::string_view flag, std::string_view value, SampleOptions& options,
                       bool& known, std::string& error) {
  known = true;
  std::uint64_t number = 0;
  auto bad = [&](std::string_view what) {
    error = std::string(flag) + " " + std::string(value) + ": " + std::string(what);
    return false;
  };
  if (flag == "--format") {
    if (!ParseNumber(value, 4, number) || number < 1) return bad("the format is 1, 2, 3 or 4");
    options.fields.format = static_cast<int>(number);
  } else if (flag == "--kind") {
    if (!ParseNumber(value, 255, number)) return bad("a kind is a number from 0 to 255");
    options.fields.kind = static_cast<std::uint8_t>(number);
  } else if (flag == "--version") {
    if (!IsPattern(value, "9.99")) return bad("write the version as d.dd, e.g. 1.05");
    options.fields.version = std::string(value);
  } else if (flag == "--date") {
    if (!IsPattern(value, "9999-99-99")) return bad("write the date as YYYY-MM-DD");
    options.fields.date = std::string(value);
  } else if (flag == "--description" || flag == "--desc") {
    if (value.size() > 32) return bad("the description holds at most 32 characters");
    for (const char c : value)
      if (static_cast<unsigned char>(c) < 0x20) return bad("no control characters, please");
    options.fields.description = std::string(value);
  } else if (flag == "--language") {
    if (!ParseNumber(value, 255, number) || (number > 20 && number != 255))
      return bad("a language is a code from 0 to 20, or 255 for none");
    options.fields.language = static_cast<std::uint8_t>(number);
  } else if (flag == "--seed") {
    if (!ParseNumber(value, 0xFFFFFFFFu, number)) return bad("a seed is a number below 2^32");
    options.seed = static_cast<std::uint32_t>(number);
  } else {
    known = false;
  }
  return true;
}

}  // namespace isp::firmware

// Sample program images made by the project itself: for the compiled-in ZANTOR image, the
// packer's make-image command, the demo, the tests and the benchmarks. Real firmware comes
// from the devices' makers; these images only have its shape.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "firmware/identity.h"
#include "firmware/layouts.h"

namespace isp::firmware {

// A raw image of `layout` (Info(layout).imageSize bytes): seeded pseudo-random code bytes with
// the last quarter of the code pages erased (0xFF), the header of `fields` at the layout's
// header offset, option bytes 0x00 where the layout has them, and, for the table-check
// layouts, the page-check table. Deterministic for a given seed on every platform.
std::vector<std::uint8_t> MakeSampleImage(ImageLayout layout, const HeaderFields& fields,
                                          std::uint32_t seed);

// The table entry of one page as the table-check layouts carry it (stored lowest byte
// first): the 4-byte page check the loaders of those layouts compute, CRC-32 (reflected
// polynomial 0xEDB88320, start and final XOR 0xFFFFFFFF), as the device simulator has it.
std::uint32_t SamplePageCheckEntry(std::span<const std::uint8_t> page);

// Command-line options of the image generators (isp-pack make-image, isp-imagegen):
// --format N, --kind N, --version d.dd, --date YYYY-MM-DD, --description TEXT,
// --language N, --seed N. Returns false with `error` set for a bad value; `known` tells
// whether `flag` is one of them.
struct SampleOptions {
  HeaderFields fields;
  std::uint32_t seed = 1;
};
bool ApplySampleOption(std::string_view flag, std::string_view value, SampleOptions& options,
                       bool& known, std::string& error);
// One line per option, for --help texts.
inline constexpr std::string_view kSampleOptionsHelp =
    "  --format N          header format 1..4 (default 4)\n"
    "  --kind N            hardware kind named by a format 3/4 header (default 0: none)\n"
    "  --version d.dd      program version (default 1.00)\n"
    "  --date YYYY-MM-DD   build date (default 2026-01-01)\n"
    "  --description TEXT  description, up to 32 characters (--desc is the same)\n"
    "  --language N        language byte of a format 4 header, 0..20 or 255 (default 255)\n"
    "  --seed N            seed of the pseudo-random code bytes (default 1)\n";

}  // namespace isp::firmware

// Sample program images made by the project itself: for the compiled-in ZANTOR image, the
// simulator's make-image command, the demo, the tests and the benchmarks. Real firmware comes
// from the devices' makers; these images only have its shape.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "firmware/identity.h"
#include "device/layouts.h"

namespace isp::firmware {

struct SampleImageParams {
  device::ImageLayout layout = device::ImageLayout::Image8000;
  // Header format 1..4 (see MakeProgramHeader); 0 writes no header (Image8000 and Image10000
  // only): the identity area is then tuned so that its checksum names `version` at the
  // `clock24MHz` clock.
  int format = 4;
  std::uint8_t kind = 1;
  std::string version = "1.00";  // d.dd
  std::string date = "2026-01-01";
  std::string description = "sample program";
  std::uint8_t language = 1;  // format 4 only; 255 lets the description decide
  bool clock24MHz = true;     // format 0 only
  std::uint64_t seed = 1;
  std::array<std::uint8_t, 7> optionBytes = {0, 0, 0, 0, 0, 0, 0};  // where the layout has them
};

// A raw image of the layout's size: seeded pseudo-random code with some pages erased, the
// header (and its device copy, see DeviceHeaderOffset), an erased secondary header on classic
// layouts, the option bytes and the page-check table where the layout has them. The same
// parameters make the same image on every platform. nullopt with the reason in `error` when
// the parameters cannot be met.
std::optional<std::vector<std::uint8_t>> MakeSampleImage(const SampleImageParams& params,
                                                         std::string* error = nullptr);

// Where a device keeps the header it reports to 0x57. Layouts whose header lies inside the
// pages keep it there; the others carry the header behind the code, where no page reaches,
// so a sample program keeps a copy in the last 64 bytes of its last program-memory page.
std::uint32_t DeviceHeaderOffset(device::ImageLayout layout);

// Page p's bytes of an image-shaped buffer (always the 128 bytes at offset p * 128).
std::span<const std::uint8_t> PageBytes(std::span<const std::uint8_t> image, std::uint32_t page);

// Recomputes page p's entry, or the whole page-check table, of a table-check layout from the
// pages; other layouts have no table and are left as they are.
void WritePageCheck(device::ImageLayout layout, std::span<std::uint8_t> image, std::uint32_t page);
void WriteCheckTable(device::ImageLayout layout, std::span<std::uint8_t> image);

// The sample-image options of the command lines that make images (isp-sim make-image,
// isp-imagegen). Returns false with `error` set for a bad value; `known` tells whether `flag`
// is one of them.
bool ApplySampleOption(std::string_view flag, std::string_view value, SampleImageParams& params,
                       bool& known, std::string& error);
// One line per option, for --help texts.
inline constexpr std::string_view kSampleOptionsHelp =
    "  --format N          header format 1..4, or 0 for none (Image8000 and Image10000 only;\n"
    "                      default 4)\n"
    "  --kind N            hardware kind named by a format 3/4 header (default 1)\n"
    "  --version d.dd      program version (default 1.00)\n"
    "  --date YYYY-MM-DD   build date (default 2026-01-01)\n"
    "  --description TEXT  description, up to 32 characters (--desc is the same)\n"
    "  --language N        language byte of a format 4 header, 0..20 or 255 (default 1)\n"
    "  --clock 12|24       format 0: the clock the identity checksum names (default 24)\n"
    "  --options HEX       the 7 option bytes of option-byte layouts, e.g. 00112233445566\n"
    "  --seed N            seed of the pseudo-random code bytes (default 1)\n";

}  // namespace isp::firmware

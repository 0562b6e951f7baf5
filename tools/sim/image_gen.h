// Test programs for the simulator, the packer and the end-to-end tests: a raw decoded image of
// a layout's size with seeded pseudo-random code, some erased pages, the program header, the
// page-check table and the option bytes where the layout has them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "firmware/identity.h"
#include "firmware/layouts.h"

namespace isp::tools::sim {

struct ImageParams {
  firmware::ImageLayout layout = firmware::ImageLayout::Image8000;
  std::uint8_t kind = 1;
  std::string version = "1.00";  // d.dd
  std::string date = "2026-01-01";
  std::string description = "isp-sim test program";
  // Header format 1..4; 0 writes no header (Image8000 and Image10000 only): the identity
  // area is then tuned so that its checksum names `version` at the `clock24MHz` clock.
  int format = 4;
  std::uint8_t language = 1;  // format 4 only; 255 lets the description decide
  bool clock24MHz = true;     // format 0 only
  std::uint64_t seed = 1;
  std::array<std::uint8_t, 7> optionBytes = {0, 0, 0, 0, 0, 0, 0};
};

// Builds the image; nullopt with a reason in `error` when the parameters cannot be met.
std::optional<std::vector<std::uint8_t>> MakeImage(const ImageParams& params,
                                                   std::string* error = nullptr);

// Where the device keeps the header it reports to 0x57. Layouts whose header lies inside the
// pages keep it there; the others carry the header behind the code, where no page reaches,
// so the simulated program keeps a copy in the last 64 bytes of its last program-memory page.
std::uint32_t DeviceHeaderOffset(firmware::ImageLayout layout);

// Page p's bytes of an image-shaped buffer (always the 128 bytes at offset p * 128).
std::span<const std::uint8_t> PageBytes(std::span<const std::uint8_t> image, std::uint32_t page);

// Recomputes the page-check table of a table-check layout from the pages.
void WriteCheckTable(firmware::ImageLayout layout, std::span<std::uint8_t> image);

}  // namespace isp::tools::sim

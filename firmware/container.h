// The firmware containers: the chain of enciphered blocks appended to the tool's own file,
// and the ZANTOR resource. Block decoding and encoding are pure; the chain walker works on
// any file so that the packer and the tests can use it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "firmware/layouts.h"

namespace isp::firmware {

// Deciphers L - 4 bytes into `image` and checks the 4-byte check value that follows.
// Returns whether the check matched; `image` is written either way.
bool DecodeBlock(std::span<const std::uint8_t> block, std::span<std::uint8_t> image);
// The inverse, for the packer: enciphered image bytes followed by the check value.
std::vector<std::uint8_t> EncodeBlock(std::span<const std::uint8_t> image);
// Block + trailer, ready to be appended; and the start marker (a trailer of length 0).
std::vector<std::uint8_t> EncodeChainBlock(std::span<const std::uint8_t> image);
std::array<std::uint8_t, 4> StartMarker();

enum class ReadOutcome : std::uint8_t { Success, EndOfChain, Failure };

struct ReadResult {
  ReadOutcome outcome = ReadOutcome::Failure;
  std::optional<ImageLayout> layout;  // set on success
};

// Reads program `index` (1 = the block that ends the file) of the chain in `path` into
// `imageBuffer` (kImageBufferSize bytes). index 0 is the end of the chain.
ReadResult ReadFromChain(const std::string& path, std::uint16_t index,
                         std::span<std::uint8_t> imageBuffer);
// Reads a compiled-in "DATA" resource (name matched case-insensitively) of the given block
// length into `imageBuffer`.
ReadResult ReadFromResource(std::string_view name, std::uint32_t blockLength,
                            std::span<std::uint8_t> imageBuffer);

// The compiled-in "DATA" resources (ZANTOR, button pictures), looked up case-insensitively.
std::optional<std::span<const std::uint8_t>> FindResource(std::string_view name);

// The running program's own file.
std::string OwnExecutablePath();

}  // namespace isp::firmware

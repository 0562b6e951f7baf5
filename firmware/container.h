// The firmware containers: the chain of enciphered blocks appended to the tool's own file,
// and the ZANTOR resource. Block decoding and encoding are pure; the chain walker works on
// any file so that the packer and the tests can use it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "device/layouts.h"

namespace isp::firmware {

// Deciphers L - 4 bytes into `image` and checks the 4-byte check value that follows.
// Returns whether the check matched; `image` is written either way. `block` holds L bytes
// (the enciphered image, then the check value); `image` holds at least L - 4. The two may
// start at the same address (decoding in place); any other overlap is not allowed.
bool DecodeBlock(std::span<const std::uint8_t> block, std::span<std::uint8_t> image);
// The deciphering half of DecodeBlock: enciphered image bytes (no check value) into `image`
// (at least as long; the two may start at the same address); returns the final SumRegister.
std::uint32_t DecipherImage(std::span<const std::uint8_t> enciphered,
                            std::span<std::uint8_t> image);
// Two independent blocks in one interleaved pass: the same results as two DecipherImage
// calls in about half the time, since the processor overlaps the two chains of dependent
// steps. Returns both final SumRegisters.
std::array<std::uint32_t, 2> DecipherImagePair(std::span<const std::uint8_t> encipheredA,
                                               std::span<std::uint8_t> imageA,
                                               std::span<const std::uint8_t> encipheredB,
                                               std::span<std::uint8_t> imageB);
// The inverse, for the packer: enciphered image bytes followed by the check value.
std::vector<std::uint8_t> EncodeBlock(std::span<const std::uint8_t> image);
// Block + trailer, ready to be appended; and the start marker (a trailer of length 0).
std::vector<std::uint8_t> EncodeChainBlock(std::span<const std::uint8_t> image);
std::array<std::uint8_t, 4> StartMarker();

enum class ReadOutcome : std::uint8_t { Success, EndOfChain, Failure };

struct ReadResult {
  ReadOutcome outcome = ReadOutcome::Failure;
  std::optional<device::ImageLayout> layout;  // set on success
};

// Reads program `index` (1 = the block that ends the file) of the chain in `path` into
// `imageBuffer` (kImageBufferSize bytes). index 0 is the end of the chain.
ReadResult ReadFromChain(const std::string& path, std::uint16_t index,
                         std::span<std::uint8_t> imageBuffer);
// Reads a compiled-in "DATA" resource (name matched case-insensitively) of the given block
// length into `imageBuffer`.
ReadResult ReadFromResource(std::string_view name, std::uint32_t blockLength,
                            std::span<std::uint8_t> imageBuffer);

// The ISP-module image of the GSM modules, and the block length it is read with.
inline constexpr std::string_view kZantorResource = "ZANTOR";
inline constexpr std::uint32_t kZantorBlockLength = 32772;

// The compiled-in "DATA" resources (ZANTOR, button pictures), looked up case-insensitively.
std::optional<std::span<const std::uint8_t>> FindResource(std::string_view name);

// --- Chain structure, for the packer and diagnostics ---------------------------------------

enum class ChainState : std::uint8_t {
  NoChain,  // the last four bytes unmask to neither 0 nor an accepted block length
  Valid,    // walking from the end reached the start marker through accepted lengths only
  Corrupt,  // the walk began like a chain but broke before a start marker, or the file does
            // not end in a trailer although a chain follows a start marker in it (cut short)
};

struct ChainBlock {
  std::uint64_t offset = 0;  // first enciphered image byte of the block
  std::uint32_t length = 0;  // L: image bytes + 4 check bytes (the trailer not counted)
  device::ImageLayout layout = device::ImageLayout::Image8000;
};

struct ChainScan {
  ChainState state = ChainState::NoChain;
  std::vector<ChainBlock> blocks;  // program 1 (the block that ends the file) first
  std::uint64_t fileSize = 0;
  std::uint64_t chainEnd = 0;      // where the chain ends: the file's size, or for a signed
                                   // Windows program where its signature begins (pe_file.h)
  std::uint64_t markerOffset = 0;  // Valid or cut short: where the start marker lies
  std::string problem;             // NoChain / Corrupt: what stopped the walk, for messages
  bool readFailed = false;         // the file itself could not be read
  // Valid: how many programs the chain's table says it holds, where it has a table. More
  // than `blocks` means the file was cut short at a block boundary.
  std::optional<std::uint16_t> statedPrograms;
};

// Walks the trailers of the chain in `path` from its end without decoding any block. The chain
// ends where the file does, or before the signature of a signed Windows program (pe_file.h);
// the same holds for ReadFromChain and SequentialChainReader.
// A file that cannot be read gives NoChain with the reason in `problem`.
ChainScan ScanChain(const std::string& path);
// The same over bytes already in memory.
ChainScan ScanChain(std::span<const std::uint8_t> file);

// Why the carried programs cannot all be used, and which still can, for messages: nullopt
// when the chain in `scan` is whole (or absent) and `programsRead` (the programs that
// decoded, 1 up) are all of it.
std::optional<std::string> ChainDamage(const ChainScan& scan, std::size_t programsRead);

// Reads the programs of one chain in turn (1, 2, 3, ...), as ReadFiles does. It reads them in
// pairs and deciphers each pair in one interleaved pass, about twice as fast; every result,
// and what lands in `imageBuffer`, is that of ReadFromChain for the same index, on which it
// falls back wherever the walk stops being a chain (the end, a corrupt trailer). The file is
// opened and closed inside each read that touches it.
class SequentialChainReader {
 public:
  explicit SequentialChainReader(std::string path);
  ReadResult Read(std::uint16_t index, std::span<std::uint8_t> imageBuffer);

 private:
  std::string path_;
  std::vector<ChainBlock> blocks_;  // from ScanChain, on the first read
  bool scanned_ = false;
  std::uint16_t aheadIndex_ = 0;  // the program already deciphered into ahead_; 0: none
  ReadResult aheadResult_;
  std::vector<std::uint8_t> ahead_;
};

}  // namespace isp::firmware

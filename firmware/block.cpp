// Block decoding and encoding: a key stream that depends on every earlier plain
// and enciphered byte and on the position, and a running sum checked at the end.
#include <algorithm>
#include <bit>

#include "firmware/bytes.h"
#include "firmware/container.h"
#include "device/device_constants.h"

namespace isp::firmware {
namespace {

using detail::LoadLe32;
using detail::StoreLe32;

struct Decoder {
  std::uint32_t key = device::kDecoderKeySeed;  // KeyRegister
  std::uint32_t sum = device::kDecoderSumSeed;  // SumRegister

  // Moves both registers on after plain byte d, enciphered c, at position i.
  void Advance(std::uint8_t d, std::uint8_t c, std::size_t i) {
    sum = std::rotl(sum + d, 1);
    key = std::rotl(key + sum, 1);
    key = std::rotl(key + static_cast<std::uint32_t>(i), 1);
    key = std::rotl(key + c, 1);
  }
  // Deciphers byte i of a block; `src` and `dst` may be the same byte.
  void Step(const std::uint8_t* src, std::uint8_t* dst, std::size_t i) {
    const std::uint8_t c = src[i];  // read before the write: in-place decoding is allowed
    const auto d = static_cast<std::uint8_t>(c ^ key);
    dst[i] = d;
    Advance(d, c, i);
  }
  void Run(const std::uint8_t* src, std::uint8_t* dst, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) Step(src, dst, i);
  }
};

}  // namespace

std::uint32_t DecipherImage(std::span<const std::uint8_t> enciphered,
                            std::span<std::uint8_t> image) {
  Decoder decoder;
  decoder.Run(enciphered.data(), image.data(), 0, std::min(enciphered.size(), image.size()));
  return decoder.sum;
}

std::array<std::uint32_t, 2> DecipherImagePair(std::span<const std::uint8_t> encipheredA,
                                               std::span<std::uint8_t> imageA,
                                               std::span<const std::uint8_t> encipheredB,
                                               std::span<std::uint8_t> imageB) {
  Decoder a;
  Decoder b;
  const std::size_t nA = std::min(encipheredA.size(), imageA.size());
  const std::size_t nB = std::min(encipheredB.size(), imageB.size());
  const std::size_t both = std::min(nA, nB);
  for (std::size_t i = 0; i < both; ++i) {
    a.Step(encipheredA.data(), imageA.data(), i);
    b.Step(encipheredB.data(), imageB.data(), i);
  }
  a.Run(encipheredA.data(), imageA.data(), both, nA);
  b.Run(encipheredB.data(), imageB.data(), both, nB);
  return {a.sum, b.sum};
}

bool DecodeBlock(std::span<const std::uint8_t> block, std::span<std::uint8_t> image) {
  if (block.size() < 4 || image.size() < block.size() - 4) return false;
  const std::size_t n = block.size() - 4;
  const std::uint32_t check = LoadLe32(block.data() + n);  // read before an in-place decode
  return DecipherImage(block.first(n), image) == check;
}

std::vector<std::uint8_t> EncodeBlock(std::span<const std::uint8_t> image) {
  std::vector<std::uint8_t> block(image.size() + 4);
  Decoder decoder;
  for (std::size_t i = 0; i < image.size(); ++i) {
    const std::uint8_t d = image[i];
    const auto c = static_cast<std::uint8_t>(d ^ decoder.key);
    block[i] = c;
    decoder.Advance(d, c, i);
  }
  StoreLe32(decoder.sum, block.data() + image.size());
  return block;
}

std::vector<std::uint8_t> EncodeChainBlock(std::span<const std::uint8_t> image) {
  std::vector<std::uint8_t> block = EncodeBlock(image);
  const auto length = static_cast<std::uint32_t>(block.size());
  block.resize(block.size() + 4);
  StoreLe32(length ^ device::kLengthMask, block.data() + length);
  return block;
}

std::array<std::uint8_t, 4> StartMarker() {
  std::array<std::uint8_t, 4> marker{};
  StoreLe32(device::kLengthMask, marker.data());  // the trailer of a block of length 0
  return marker;
}

}  // namespace isp::firmware

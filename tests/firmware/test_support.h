// Helpers of the firmware and packer tests: file helpers, chains built from sample images, and
// a fake user interface that answers the choose-device dialog.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "firmware/container.h"
#include "firmware/sample_image.h"
#include "device/device_constants.h"
#include "tests/support/recording_ui.h"
#include "tests/support/temp_dir.h"

namespace isp::test {

using Bytes = std::vector<std::uint8_t>;

inline void WriteBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

inline void WriteText(const std::string& path, const std::string& text) {
  WriteBytes(path, Bytes(text.begin(), text.end()));
}

inline Bytes ReadBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

inline void Append(Bytes& to, const auto& more) {
  to.insert(to.end(), more.begin(), more.end());
}

// Some bytes that stand for the executable proper.
inline Bytes CarrierBytes(std::size_t n = 1000) {
  Bytes bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return bytes;
}

inline Bytes SampleImage(device::ImageLayout layout, std::uint8_t kind,
                         std::string description = "test program", int format = 4,
                         std::uint64_t seed = 1, std::string version = "1.00") {
  firmware::SampleImageParams params;
  params.layout = layout;
  params.format = format;
  params.kind = kind;
  params.version = std::move(version);
  params.description = std::move(description);
  params.language = firmware::kNoLanguage;
  params.seed = seed;
  return firmware::MakeSampleImage(params).value();
}

// Carrier, start marker, then the images in order: the last one is program 1.
inline Bytes ChainFile(const std::vector<Bytes>& images, const Bytes& carrier = CarrierBytes()) {
  Bytes file = carrier;
  Append(file, firmware::StartMarker());
  for (const Bytes& image : images) Append(file, firmware::EncodeChainBlock(image));
  return file;
}

inline std::array<std::uint8_t, 4> Trailer(std::uint32_t length) {
  const std::uint32_t t = length ^ device::kLengthMask;
  return {static_cast<std::uint8_t>(t), static_cast<std::uint8_t>(t >> 8),
          static_cast<std::uint8_t>(t >> 16), static_cast<std::uint8_t>(t >> 24)};
}

// --- Windows program files, as small as their headers allow -------------------------------
// A DOS header pointing at "PE\0\0", a COFF header and an optional header of `magic` (0x20B:
// PE32+, 0x10B: PE32) with `directories` data directories in `optionalSize` bytes, all zero
// but for what the certificate table's lookup reads.
struct PeForm {
  std::uint16_t magic = 0x20B;
  std::uint32_t directories = 16;
  std::uint16_t optionalSize = 240;
};
inline constexpr std::size_t kPeOffset = 0x40;
inline constexpr std::size_t kOptionalOffset = kPeOffset + 24;

inline void PutLe(Bytes& bytes, std::size_t at, std::uint32_t value, int n) {
  for (int i = 0; i < n; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

inline Bytes PeHeaders(const PeForm& form = {}) {
  Bytes bytes(kOptionalOffset + form.optionalSize, 0);
  bytes[0] = 'M';
  bytes[1] = 'Z';
  PutLe(bytes, 0x3C, kPeOffset, 4);
  bytes[kPeOffset] = 'P';
  bytes[kPeOffset + 1] = 'E';
  PutLe(bytes, kPeOffset + 4 + 16, form.optionalSize, 2);
  PutLe(bytes, kOptionalOffset, form.magic, 2);
  const bool plus = form.magic == 0x20B;
  if (kOptionalOffset + (plus ? 112 : 96) <= bytes.size())
    PutLe(bytes, kOptionalOffset + (plus ? 108 : 92), form.directories, 4);
  return bytes;
}

// Where data directory entry 4 (the certificate table) lies in PeHeaders(form).
inline std::size_t SecurityEntry(const PeForm& form = {}) {
  return kOptionalOffset + (form.magic == 0x20B ? 112 : 96) + 4 * 8;
}

// Signs `file` (PeHeaders(form), then anything) as signing tools do: zero bytes up to a
// multiple of 8, then a certificate table of `tableBytes` (a WIN_CERTIFICATE of revision 2,
// PKCS#7 type, its content made up) named by data directory entry 4.
inline Bytes SignedLikeAuthenticode(Bytes file, const PeForm& form = {},
                                    std::size_t tableBytes = 1464) {
  file.resize((file.size() + 7) / 8 * 8, 0);
  const std::size_t table = file.size();
  file.resize(table + tableBytes, 0x30);
  PutLe(file, table, static_cast<std::uint32_t>(tableBytes), 4);
  PutLe(file, table + 4, 0x0200, 2);
  PutLe(file, table + 6, 0x0002, 2);
  PutLe(file, SecurityEntry(form), static_cast<std::uint32_t>(table), 4);
  PutLe(file, SecurityEntry(form) + 4, static_cast<std::uint32_t>(tableBytes), 4);
  return file;
}

// The recording user interface of the tests, keeping also every version label in order.
// The choose-device dialog is answered from chooseAnswers; an empty script cancels.
class FakeUi : public testing::RecordingUi {
 public:
  std::vector<std::string> labels;  // every SetVersionLabel

  void SetVersionLabel(std::string_view text) override {
    RecordingUi::SetVersionLabel(text);
    labels.emplace_back(text);
  }
  int Clears() const { return static_cast<int>(Lines("clear").size()); }
};

}  // namespace isp::test

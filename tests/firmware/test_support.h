// Helpers of the firmware and packer tests: file helpers, chains built from sample images, and
// a fake user interface that answers the choose-device dialog.
#pragma once

#include <gtest/gtest.h>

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

// The simulator's record decoder: a device in its loader takes arbitrary bytes from the tool,
// in bursts at its own line speed, and answers whatever it answers without failing.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <span>

#include "tools/sim/device.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace isp;
  if (size < 2) return 0;
  tools::sim::DeviceConfig config;
  // The first byte picks a layout and kind pair of the loader dialects.
  static constexpr struct {
    device::ImageLayout layout;
    std::uint8_t kind;
  } kDevices[] = {{device::ImageLayout::Image8000, 1},   {device::ImageLayout::Image2100, 5},
                  {device::ImageLayout::ImageD680, 13},  {device::ImageLayout::Image7000, 18},
                  {device::ImageLayout::Image1E000, 27}, {device::ImageLayout::Image8000, 24}};
  const auto& pick = kDevices[data[0] % std::size(kDevices)];
  config.layout = pick.layout;
  config.kind = pick.kind;
  config.startInLoader = (data[0] & 0x80) != 0;
  tools::sim::Device device(config);
  // Bursts: a length byte, then that many bytes, with 5 ms of time between bursts.
  std::size_t at = 1;
  while (at < size) {
    const std::size_t want = data[at++];
    const std::size_t n = std::min(want, size - at);
    device.Receive(std::span(data + at, n), device.LineBitsPerSecond());
    at += n;
    device.Advance(5);
    device.TakeOutput();
    device.TakeTrace();
  }
  return 0;
}

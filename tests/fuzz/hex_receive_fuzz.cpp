// The receive path of the kinds that answer in hex frames: whatever arrives on the port is
// collected, framed and checked, and only the data of whole, checked frames comes out.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "components/serial_port.h"
#include "components/silent_ui.h"
#include "link/codec.h"
#include "link/link.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_port.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace isp;
  testing::FakeClock clock;
  testing::FakePortBackend backend{clock};
  components::SilentUi ui;
  components::SerialPort port{backend, clock, ui};
  link::Link link{port, clock, ui};
  link.config.hardwareKind = 24;  // a hex-frame kind
  port.SelectedPort = "COM1";
  port.RSinit(1, 'N');
  // Everything arrives at once; the link takes one character per call.
  std::size_t received = 0;
  backend.Feed(std::span<const std::uint8_t>(data, size), 1);
  clock.Advance(2);
  std::uint8_t b;
  for (std::size_t polls = 0; polls < size + 64; ++polls) {
    if (link.LinkReceive(b)) ++received;
  }
  // Each frame of n data bytes takes 2n + 8 characters on the line.
  if (received > size / 2) std::abort();

  // The decoder alone, byte by byte.
  link::HexFrameDecoder decoder;
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < size; ++i) decoder.Push(data[i], out);
  if (out.size() > size / 2) std::abort();
  return 0;
}

// The whole programming cycle, unattended, against a device that says whatever the input
// says: every write of the tool releases the next chunk of the input (a length byte, then
// that many bytes) as the device's answer, 2 ms later on the fake clock. Whatever the device
// says, the cycle must end, and within a bound of fake time.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "cycle/loading.h"
#include "cycle/session.h"
#include "firmware/container.h"
#include "firmware/sample_image.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_port.h"
#include "tests/support/recording_ui.h"

namespace {

using namespace isp;

struct Target {
  device::ImageLayout layout;
  std::uint8_t kind;
};
// Loader dialects and entry procedures: plain, option bytes, option registers, classic, hex
// frames and a relayed kind.
constexpr Target kTargets[] = {
    {device::ImageLayout::Image8000, 1},  {device::ImageLayout::Image2100, 5},
    {device::ImageLayout::ImageD680, 13}, {device::ImageLayout::Image7000, 18},
    {device::ImageLayout::Image8000, 24}, {device::ImageLayout::Image8000, 94},
};

// A tool file carrying one program of each target, made once per process.
const std::vector<std::string>& ToolFiles() {
  static const std::vector<std::string> files = [] {
    const auto dir =
        std::filesystem::temp_directory_path() / ("isp-cycle-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::vector<std::string> paths;
    for (const Target& t : kTargets) {
      firmware::SampleImageParams params;
      params.layout = t.layout;
      params.kind = t.kind;
      params.version = "1.05";
      const auto image = firmware::MakeSampleImage(params);
      if (!image) std::abort();
      std::vector<std::uint8_t> file(64, 0x90);
      const auto marker = firmware::StartMarker();
      file.insert(file.end(), marker.begin(), marker.end());
      const auto block = firmware::EncodeChainBlock(*image);
      file.insert(file.end(), block.begin(), block.end());
      const auto path = (dir / ("tool" + std::to_string(paths.size()))).string();
      std::ofstream(path, std::ios::binary)
          .write(reinterpret_cast<const char*>(file.data()),
                 static_cast<std::streamsize>(file.size()));
      paths.push_back(path);
    }
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(
          std::filesystem::temp_directory_path() / ("isp-cycle-fuzz-" + std::to_string(::getpid())),
          ec);
    });
    return paths;
  }();
  return files;
}

// Fake time one cycle may take: the unattended bounds end every repeat long before this.
constexpr std::uint64_t kBoundMs = 6ull * 3600 * 1000;

// Each target's program as the chain gives it, deciphered once: every input reads it from
// here, as the tool reads its file, without paying for the cipher again.
struct Carried {
  firmware::ReadResult read;
  std::vector<std::uint8_t> image;  // the bytes a read of the chain writes
};
const Carried& CarriedProgram(std::size_t which) {
  static std::vector<std::optional<Carried>> cache(std::size(kTargets));
  auto& slot = cache[which];
  if (!slot) {
    std::vector<std::uint8_t> buffer(device::kImageBufferSize, 0);
    const auto read = firmware::ReadFromChain(ToolFiles()[which], 1, buffer);
    if (read.outcome != firmware::ReadOutcome::Success) std::abort();
    buffer.resize(device::Info(*read.layout).blockLength - 4);
    slot = Carried{read, std::move(buffer)};
  }
  return *slot;
}

// The program state every input starts from, and one buffer handed from input to input: a
// fresh half megabyte, mapped and cleared for every input, would cost more than the cycle.
firmware::LoadedProgram& ProgramBuffer() {
  static firmware::LoadedProgram buffer;
  static const firmware::LoadedProgram pristine;
  buffer = pristine;  // into the same memory
  return buffer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t which = data[0] % std::size(kTargets);
  testing::FakeClock clock;
  testing::FakePortBackend backend{clock};
  testing::RecordingUi ui;
  ui.unattended = true;
  backend.portNames = {"COM3"};
  firmware::LoadSettings settings;
  settings.toolPath = ToolFiles()[which];
  settings.marker = {"/nonexistent/isp-fuzz.cfg", "Tech 42"};
  const Carried& carried = CarriedProgram(which);
  settings.chainReader = [&carried](std::uint16_t index, std::span<std::uint8_t> buffer) {
    if (index != 1) return firmware::ReadResult{.outcome = firmware::ReadOutcome::EndOfChain};
    std::copy(carried.image.begin(), carried.image.end(), buffer.begin());
    return carried.read;
  };
  firmware::LoadedProgram& program = ProgramBuffer();
  cycle::Session session(backend, clock, ui, settings, std::move(program));
  cycle::ReadFiles(session.program, session.settings, ui);
  session.program.programIndex = 1;
  cycle::OpenFile(session.program, session.settings, ui);
  session.port.SelectedPort = "COM3";
  session.modes.autoMode = true;
  session.modes.fullAutoMode = true;

  std::size_t at = 1;
  backend.device = [&](std::span<const std::uint8_t>, std::uint32_t) {
    if (at >= size) return;
    const std::size_t want = data[at++];
    const std::size_t n = std::min(want, size - at);
    backend.Feed(std::span(data + at, n), 2);
    at += n;
  };
  const std::uint64_t start = clock.NowMs();
  cycle::IprogramClick(session);
  if (std::getenv("ISP_FUZZ_SHOW") != nullptr)
    std::fprintf(stderr, "exit code %d after %llu ms of fake time\n",
                 static_cast<int>(session.exitCode),
                 static_cast<unsigned long long>(clock.NowMs() - start));
  if (std::getenv("ISP_FUZZ_SHOW") != nullptr)
    for (const auto& line : ui.transcript) std::fprintf(stderr, "  %s\n", line.c_str());
  program = std::move(session.program);
  if (clock.NowMs() - start > kBoundMs) std::abort();
  // Success needs a verify that a device making things up cannot pass by chance: a page check
  // value per page.
  if (session.exitCode == cycle::ExitCode::UpdatedAndVerified && size < 64) std::abort();
  return 0;
}

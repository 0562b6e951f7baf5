// A test bench for the programming cycle: a tool file carrying test programs, a fake clock, a
// fake port and a recording user interface around one Session. With a simulated device
// attached, every byte the cycle writes goes to the device and its replies come back on the
// fake port at the fake time they are due.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cycle/session.h"
#include "firmware/container.h"
#include "cycle/loading.h"
#include "firmware/program.h"
#include "firmware/sample_image.h"
#include "tests/support/fake_clock.h"
#include "tests/support/fake_port.h"
#include "tests/support/recording_ui.h"
#include "tests/support/temp_dir.h"

namespace isp::cycle::test {

using Bytes = std::vector<std::uint8_t>;
using device::ImageLayout;

inline void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

inline Bytes ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

struct TestProgram {
  ImageLayout layout = ImageLayout::Image8000;
  std::uint8_t kind = 1;
  std::string version = "1.00";
  std::string date = "2026-01-01";
  std::uint8_t language = firmware::kNoLanguage;
  int format = 4;
  std::uint64_t seed = 1;
};

inline Bytes MakeProgram(const TestProgram& program) {
  firmware::SampleImageParams params;
  params.layout = program.layout;
  params.format = program.format;
  params.kind = program.kind;
  params.version = program.version;
  params.date = program.date;
  params.description = "cycle test program";
  params.language = program.language;
  params.seed = program.seed;
  return firmware::MakeSampleImage(params).value();
}

class Bench {
 public:
  // `images` in chain order: the last one is program 1.
  explicit Bench(const std::vector<Bytes>& images) {
    Bytes file(64, 0x90);  // stands for the executable proper
    const auto marker = firmware::StartMarker();
    file.insert(file.end(), marker.begin(), marker.end());
    for (const auto& image : images) {
      const auto block = firmware::EncodeChainBlock(image);
      file.insert(file.end(), block.begin(), block.end());
    }
    WriteFile(dir.File("tool"), file);
    backend.portNames = {"COM1", "COM3"};
    backend.onlyListedPortsOpen = true;
    firmware::LoadSettings settings;
    settings.toolPath = dir.File("tool");
    settings.marker = {dir.File("test.cfg"), "Tech 42"};
    session = std::make_unique<Session>(backend, clock, ui, settings);
    cycle::ReadFiles(session->program, session->settings, ui);
    session->program.programIndex = 1;
    cycle::OpenFile(session->program, session->settings, ui);
    session->port.SelectedPort = "COM3";
    ui.defaultBoxAnswer = true;
  }

  void MarkerPresent() { std::ofstream(dir.File("test.cfg"), std::ios::binary) << "Tech 42\r\n"; }
  // The command line's automatic keyword.
  void Automatic(bool full, bool defaults) {
    session->modes.autoMode = true;
    session->modes.fullAutoMode = full;
    session->modes.defaultSettingsMode = defaults;
  }
  void Press() { IprogramClick(*session); }

  Session& S() { return *session; }
  int ExitCode() const { return static_cast<int>(session->exitCode); }
  bool Has(const std::string& line) const {
    return std::find(ui.transcript.begin(), ui.transcript.end(), line) != ui.transcript.end();
  }
  std::string Transcript() const {
    std::string all;
    for (const auto& line : ui.transcript) all += line + "\n";
    return all;
  }

  testing::TempDir dir;
  testing::FakeClock clock;
  testing::FakePortBackend backend{clock};
  testing::RecordingUi ui;
  std::unique_ptr<Session> session;
};

}  // namespace isp::cycle::test

// ReadFiles over a tool carrying ten 512 KB programs (Image80000): every program is read in
// one go, deciphered in memory and identified. Target: at most 20 ms per call.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "firmware/container.h"
#include "firmware/program.h"
#include "firmware/sample_image.h"

namespace {

using namespace isp;

class NullUi final : public components::UserInterface {
 public:
  void ProcessMessages() override {}
  void AMadd(std::string_view) override {}
  void AMstatus(std::string_view, int, std::uint8_t) override {}
  void AMprogress(std::int32_t, std::int32_t, std::int32_t) override {}
  void AMclear() override {}
  bool MessageBox(std::string_view, components::BoxKind) override { return false; }
  std::optional<int> Choose(const components::ChooseRequest&) override { return std::nullopt; }
  components::PortDialogResult ChoosePort(components::PortDialogRequest&) override { return {}; }
  void SetVersionLabel(std::string_view) override {}
  void SetPortPanel(std::string_view) override {}
  void SetButtons(ButtonState) override {}
};

// A temporary tool with `count` programs of `layout`, removed at the end.
class ChainFile {
 public:
  ChainFile(firmware::ImageLayout layout, int count) {
    std::random_device seed;
    path_ =
        std::filesystem::temp_directory_path() / ("isp-bench-" + std::to_string(seed()) + ".bin");
    std::ofstream file(path_, std::ios::binary);
    const std::vector<std::uint8_t> carrier(200000, 0x90);
    Write(file, carrier);
    const auto marker = firmware::StartMarker();
    file.write(reinterpret_cast<const char*>(marker.data()), 4);
    for (int i = 0; i < count; ++i) {
      firmware::HeaderFields fields;
      fields.kind = static_cast<std::uint8_t>(62 + i);
      fields.description = "benchmark program " + std::to_string(i);
      Write(file, firmware::EncodeChainBlock(
                      firmware::MakeSampleImage(layout, fields, static_cast<std::uint32_t>(i))));
    }
  }
  ~ChainFile() {
    std::error_code ec;
    std::filesystem::remove(path_, ec);
  }
  std::string Path() const { return path_.string(); }

 private:
  static void Write(std::ofstream& file, const std::vector<std::uint8_t>& bytes) {
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  std::filesystem::path path_;
};

void BM_ReadFiles_Ten512KPrograms(benchmark::State& state) {
  const ChainFile chain(firmware::ImageLayout::Image80000, 10);
  firmware::LoadSettings settings;
  settings.toolPath = chain.Path();
  NullUi ui;
  firmware::LoadedProgram program;
  for (auto _ : state) {
    firmware::ReadFiles(program, settings, ui);
    if (program.programList.size() != 10) state.SkipWithError("the chain did not list 10");
    benchmark::DoNotOptimize(program.programList.data());
  }
  state.SetBytesProcessed(state.iterations() * 10 *
                          firmware::Info(firmware::ImageLayout::Image80000).blockLength);
}
BENCHMARK(BM_ReadFiles_Ten512KPrograms)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_DecodeBlock_512K(benchmark::State& state) {
  firmware::HeaderFields fields;
  const auto block = firmware::EncodeBlock(
      firmware::MakeSampleImage(firmware::ImageLayout::Image80000, fields, 1));
  std::vector<std::uint8_t> image(firmware::kImageBufferSize);
  for (auto _ : state) {
    benchmark::DoNotOptimize(firmware::DecodeBlock(block, image));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(block.size()));
}
BENCHMARK(BM_DecodeBlock_512K)->Unit(benchmark::kMillisecond);

void BM_ScanChain_TenPrograms(benchmark::State& state) {
  const ChainFile chain(firmware::ImageLayout::Image80000, 10);
  for (auto _ : state) benchmark::DoNotOptimize(firmware::ScanChain(chain.Path()).blocks.size());
}
BENCHMARK(BM_ScanChain_TenPrograms)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

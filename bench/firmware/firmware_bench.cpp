// ReadFiles over a tool carrying ten 512 KB programs (Image80000): every program is read in
// one go, deciphered in memory and identified. Target: at most 20 ms per call.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "components/silent_ui.h"
#include "firmware/container.h"
#include "cycle/loading.h"
#include "firmware/program.h"
#include "firmware/sample_image.h"
#include "firmware/signature.h"

namespace {

using namespace isp;

// A temporary tool with `count` programs of `layout`, removed at the end.
class ChainFile {
 public:
  // The file is 200000 filler bytes, the four marker bytes, then the encoded blocks back to back.
  // The stream closes when the constructor returns, so the whole file is flushed before a
  // benchmark reads it.
  ChainFile(device::ImageLayout layout, int count) {
    std::random_device seed;
    // The random number in the name keeps benchmarks running at the same time from overwriting
    // each other's file.
    path_ =
        std::filesystem::temp_directory_path() / ("isp-bench-" + std::to_string(seed()) + ".bin");
    std::ofstream file(path_, std::ios::binary);
    const std::vector<std::uint8_t> carrier(200000, 0x90);
    Write(file, carrier);
    const auto marker = firmware::StartMarker();
    file.write(reinterpret_cast<const char*>(marker.data()), 4);
    for (int i = 0; i < count; ++i) {
      firmware::SampleImageParams params;
      params.layout = layout;
      // Ten programs get kinds 62 to 71, each different; the cast would wrap to 0 at i = 194.
      params.kind = static_cast<std::uint8_t>(62 + i);
      params.description = "benchmark program " + std::to_string(i);
      params.seed = static_cast<std::uint64_t>(i);
      Write(file, firmware::EncodeChainBlock(*firmware::MakeSampleImage(params)));
    }
  }
  ~ChainFile() {
    // With an error code, a failed removal is ignored instead of throwing out of the destructor.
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
  const ChainFile chain(device::ImageLayout::Image80000, 10);
  firmware::LoadSettings settings;
  settings.toolPath = chain.Path();
  components::SilentUi ui;
  firmware::LoadedProgram program;
  for (auto _ : state) {
    cycle::ReadFiles(program, settings, ui);
    // One program object serves all iterations, so this also catches a list that grows from call
    // to call: 20 entries after the second instead of 10.
    if (program.programList.size() != 10) state.SkipWithError("the chain did not list 10");
    benchmark::DoNotOptimize(program.programList.data());
  }
  // Counts the ten blocks only; the 200000 filler bytes are left out of the throughput.
  state.SetBytesProcessed(state.iterations() * 10 *
                          device::Info(device::ImageLayout::Image80000).blockLength);
}
// At the 20 ms target, two seconds give about 100 iterations.
BENCHMARK(BM_ReadFiles_Ten512KPrograms)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_DecodeBlock_512K(benchmark::State& state) {
  firmware::SampleImageParams params;
  params.layout = device::ImageLayout::Image80000;
  const auto block = firmware::EncodeBlock(*firmware::MakeSampleImage(params));
  // Allocated once outside the loop, so the time holds no allocation of this buffer.
  std::vector<std::uint8_t> image(device::kImageBufferSize);
  for (auto _ : state) {
    benchmark::DoNotOptimize(firmware::DecodeBlock(block, image));
    // Makes the compiler treat the decoded bytes as read, so the writes to the image cannot be
    // dropped.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(block.size()));
}
BENCHMARK(BM_DecodeBlock_512K)->Unit(benchmark::kMillisecond);

void BM_ScanChain_TenPrograms(benchmark::State& state) {
  const ChainFile chain(device::ImageLayout::Image80000, 10);
  // The scan's result is a temporary, so destroying it is part of the measured time.
  for (auto _ : state) benchmark::DoNotOptimize(firmware::ScanChain(chain.Path()).blocks.size());
}
BENCHMARK(BM_ScanChain_TenPrograms)->Unit(benchmark::kMicrosecond);

// The signature check of one program as the tool makes it after identifying it: SHA-512 of
// the decoded image and one Ed25519 verification.
void BM_CheckSignedProgram(benchmark::State& state) {
  // The layout arrives as the integer given to Arg below and is cast back here.
  const auto layout = static_cast<device::ImageLayout>(state.range(0));
  firmware::SampleImageParams params;
  params.layout = layout;
  firmware::LoadedProgram program;
  const auto image = *firmware::MakeSampleImage(params);
  std::copy(image.begin(), image.end(), program.image.begin());
  program.layout = layout;
  // Runs after image and layout are set, and before the statement, which takes in the identity.
  firmware::IdentifyLoadedProgram(program);
  const auto [pub, secret] = firmware::NewKeyPair();
  const auto statement = firmware::EncodeStatement(
      firmware::StatementFor(image, layout, program.identity, firmware::KeyIdOf(pub)));
  const auto signature = firmware::Sign(statement, secret);
  firmware::SignatureTable table;
  // The entry's 1 is the same number that CheckProgram is given in the loop.
  table.entries = {{1, statement, {signature.begin(), signature.end()}}};
  const std::vector<firmware::TrustedKey> keys = {{pub, "bench"}};
  for (auto _ : state) {
    const auto verdict = firmware::CheckProgram(image, layout, program.identity, 1, table, keys);
    // Keeps a refusal, which might return early, from being reported as the cost of a full check.
    if (verdict.trust != firmware::Trust::Signed) state.SkipWithError("not signed");
  }
  state.SetLabel(std::string(device::Info(layout).name));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(image.size()));
}
BENCHMARK(BM_CheckSignedProgram)
    ->Arg(static_cast<int>(device::ImageLayout::Image8000))
    ->Arg(static_cast<int>(device::ImageLayout::Image80000))
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

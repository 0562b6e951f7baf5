// The chain walker on arbitrary files: the trailers are walked from the end and the programs
// read and deciphered, whatever lengths and offsets the file claims.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "firmware/container.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace isp::firmware;
  const std::span<const std::uint8_t> file(data, size);
  const ChainScan scan = ScanChain(file);
  if (scan.state == ChainState::Valid && scan.markerOffset > size) std::abort();
  for (const ChainBlock& block : scan.blocks)
    if (block.offset + block.length > size) std::abort();

  // The same bytes as a file, read as the tool reads itself.
  static const std::string path =
      (std::filesystem::temp_directory_path() / ("isp-chain-fuzz-" + std::to_string(::getpid())))
          .string();
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  static std::vector<std::uint8_t> buffer(isp::device::kImageBufferSize);
  SequentialChainReader reader(path);
  for (std::uint16_t index = 1; index <= 4; ++index) {
    const ReadResult chained = ReadFromChain(path, index, buffer);
    const ReadResult sequential = reader.Read(index, buffer);
    if (chained.outcome != sequential.outcome) std::abort();
    if (chained.outcome != ReadOutcome::Success) break;
  }
  std::filesystem::remove(path);
  return 0;
}

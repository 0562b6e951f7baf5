// Reading programs from the appended chain of any file, and from the compiled-in resources.
// Every read opens, reads and closes inside the call; no error escapes it.
#include <algorithm>
#include <cctype>
#include <fstream>
#include <functional>

#include "device/device_constants.h"
#include "firmware/bytes.h"
#include "firmware/container.h"
#include "firmware/pe_file.h"
#include "firmware/resource_table.h"
#include "firmware/signature.h"

namespace isp::firmware {
namespace {

using detail::LoadLe32;

bool ReadAt(std::ifstream& file, std::uint64_t offset, std::uint8_t* out, std::size_t n) {
  file.clear();  // an earlier short read leaves the stream failed
  file.seekg(static_cast<std::streamoff>(offset));
  if (!file) return false;
  file.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(n));
  return file.gcount() == static_cast<std::streamsize>(n);
}

std::optional<std::uint64_t> FileSize(std::ifstream& file) {
  file.seekg(0, std::ios::end);
  const std::streamoff size = file.tellg();
  if (!file || size < 0) return std::nullopt;
  return static_cast<std::uint64_t>(size);
}

// Where the chain ends in the file: its end, or before the certificate table that signing
// appended after the chain, and the zero bytes that align the table. A chain never ends in a
// zero byte: its last trailer is a block length below 2^24, or 0, masked, so its last byte is
// the mask's top byte.
constexpr bool TrailersEndInNonZeroByte() {
  if ((device::kLengthMask >> 24) == 0) return false;
  for (const auto& info : device::kLayouts)
    if (info.blockLength >> 24 != 0) return false;
  return true;
}
static_assert(TrailersEndInNonZeroByte());

std::uint64_t ChainEnd(std::ifstream& file, std::uint64_t size) {
  return ContentEnd(size, [&](std::uint64_t offset, std::span<std::uint8_t> out) {
    return ReadAt(file, offset, out.data(), out.size());
  });
}

constexpr std::string_view kNoChain = "no programs are appended to it";

// A last trailer that begins a chain: the start marker or an accepted block length.
bool AcceptedEnd(std::uint32_t length) {
  return length == 0 || device::LayoutFromBlockLength(length).has_value();
}

// Trailer at `end - 4`, or nullopt when it cannot be read.
using TrailerReader = std::function<std::optional<std::uint32_t>(std::uint64_t end)>;

ChainScan Scan(std::uint64_t fileSize, std::uint64_t size, const TrailerReader& readTrailer) {
  ChainScan scan;
  scan.fileSize = fileSize;
  scan.chainEnd = size;
  std::uint64_t pos = size;
  auto stop = [&](ChainState state, std::string problem) {
    scan.state = state;
    scan.problem = std::move(problem);
    return scan;
  };
  // The first trailer decides between "no chain" and "a chain"; later ones between valid
  // and corrupt. Program indexes are 16-bit, so no chain can carry more programs.
  for (std::size_t count = 0; count <= 0xFFFF; ++count) {
    const ChainState broken = count == 0 ? ChainState::NoChain : ChainState::Corrupt;
    const std::string where = count == 0 ? std::string("the last 4 bytes")
                                         : "the 4 bytes before program " + std::to_string(count);
    const auto trailer = pos < 4 ? std::nullopt : readTrailer(pos);
    // A file that does not end in a trailer simply carries nothing (or was cut short, which
    // FindCutChain tells apart); its last bytes mean nothing to the user.
    if (count == 0 && (!trailer || !AcceptedEnd(*trailer ^ device::kLengthMask)))
      return stop(ChainState::NoChain, std::string(kNoChain));
    if (pos < 4) return stop(broken, "the file ends before " + where + " (no start marker)");
    if (!trailer) return stop(broken, "cannot read " + where);
    const std::uint32_t length = *trailer ^ device::kLengthMask;
    if (length == 0) {
      scan.state = ChainState::Valid;
      scan.markerOffset = pos - 4;
      return scan;
    }
    const std::string at =
        where + " (offset " + std::to_string(pos - 4) + "): block length " + std::to_string(length);
    const auto layout = device::LayoutFromBlockLength(length);
    if (!layout) return stop(broken, at + " is not an accepted length");
    if (static_cast<std::uint64_t>(length) + 4 > pos)
      return stop(ChainState::Corrupt, at + " reaches before the start of the file");
    pos -= static_cast<std::uint64_t>(length) + 4;
    scan.blocks.push_back({pos, length, *layout});
  }
  return stop(ChainState::Corrupt, "more than 65,535 blocks without a start marker");
}

// Walks forwards from a start marker candidate at `marker`: the whole blocks that follow it,
// each found by the trailer that an accepted length points at.
ChainScan WalkForwards(std::span<const std::uint8_t> file, std::uint64_t marker,
                       std::uint64_t fileSize) {
  ChainScan scan;
  scan.fileSize = fileSize;
  scan.chainEnd = file.size();
  scan.markerOffset = marker;
  std::uint64_t pos = marker + 4;
  std::size_t whole = 0;
  for (bool found = true; found;) {
    found = false;
    for (const device::LayoutInfo& info : device::kLayouts) {
      const std::uint64_t end = pos + info.blockLength + 4;
      if (end > file.size()) continue;
      if ((LoadLe32(file.data() + end - 4) ^ device::kLengthMask) != info.blockLength) continue;
      pos = end;
      ++whole;
      found = true;
      break;
    }
  }
  if (whole == 0) return scan;
  scan.state = ChainState::Corrupt;
  scan.problem = "the file does not end where its chain does: the start marker at offset " +
                 std::to_string(marker) + " is followed by " + std::to_string(whole) +
                 " whole block" + (whole == 1 ? "" : "s") + ", then " +
                 std::to_string(file.size() - pos) +
                 " bytes that end in no block trailer (the file was cut short or added to)";
  return scan;
}

// A chain cut short (or with bytes added at its end) no longer ends in a trailer, so the walk
// from the end finds nothing; walking forwards from its start marker still finds its blocks.
ChainScan FindCutChain(std::span<const std::uint8_t> file, std::uint64_t fileSize,
                       ChainScan noChain) {
  for (std::uint64_t at = 0; at + 4 <= file.size(); ++at) {
    if (LoadLe32(file.data() + at) != device::kLengthMask) continue;
    ChainScan cut = WalkForwards(file, at, fileSize);
    if (cut.state == ChainState::Corrupt) return cut;
  }
  return noChain;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) ==
                  std::toupper(static_cast<unsigned char>(y));
         });
}

}  // namespace

ReadResult ReadFromChain(const std::string& path, std::uint16_t index,
                         std::span<std::uint8_t> imageBuffer) {
  const ReadResult failure{ReadOutcome::Failure, std::nullopt};
  try {
    std::ifstream file(path, std::ios::binary);  // closed by its destructor on every path
    if (!file) return failure;
    const auto size = FileSize(file);
    if (!size) return failure;
    std::uint64_t pos = ChainEnd(file, *size);
    std::uint32_t length = 0;
    for (std::uint32_t step = 0; step < index; ++step) {
      std::uint8_t trailer[4];
      if (pos < 4 || !ReadAt(file, pos - 4, trailer, 4)) return failure;
      length = LoadLe32(trailer) ^ device::kLengthMask;
      // A corrupt trailer must not move the position before the start of the file.
      if (static_cast<std::uint64_t>(length) + 4 > pos) return failure;
      pos -= static_cast<std::uint64_t>(length) + 4;
    }
    if (length == 0) return {ReadOutcome::EndOfChain, std::nullopt};
    const auto layout = device::LayoutFromBlockLength(length);
    if (!layout || imageBuffer.size() < length - 4) return failure;
    // The whole block in one read, deciphered in place.
    const std::span<std::uint8_t> image = imageBuffer.first(length - 4);
    std::uint8_t check[4];
    if (!ReadAt(file, pos, image.data(), image.size())) return failure;
    file.read(reinterpret_cast<char*>(check), 4);
    if (file.gcount() != 4) return failure;
    if (DecipherImage(image, image) != LoadLe32(check)) return failure;
    return {ReadOutcome::Success, layout};
  } catch (...) {
    return failure;
  }
}

ChainScan ScanChain(const std::string& path) {
  try {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
      ChainScan scan;
      scan.problem = "cannot open " + path;
      scan.readFailed = true;
      return scan;
    }
    const auto size = FileSize(file);
    if (!size) {
      ChainScan scan;
      scan.problem = "cannot read " + path;
      scan.readFailed = true;
      return scan;
    }
    const std::uint64_t end = ChainEnd(file, *size);
    ChainScan scan = Scan(*size, end, [&](std::uint64_t at) -> std::optional<std::uint32_t> {
      std::uint8_t trailer[4];
      if (!ReadAt(file, at - 4, trailer, 4)) return std::nullopt;
      return LoadLe32(trailer);
    });
    if (scan.state == ChainState::Valid) {
      const SignatureTable table = ReadSignatureTable(path, scan.markerOffset);
      if (table.present) scan.statedPrograms = table.programs;
    }
    if (scan.state != ChainState::NoChain) return scan;
    // Only a file without a chain at its end is read whole, to look for one cut short.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(end));
    if (!ReadAt(file, 0, bytes.data(), bytes.size())) return scan;
    return FindCutChain(bytes, *size, std::move(scan));
  } catch (...) {
    ChainScan scan;
    scan.problem = "cannot read " + path;
    scan.readFailed = true;
    return scan;
  }
}

std::optional<std::string> ChainDamage(const ChainScan& scan, std::size_t programsRead) {
  if (scan.readFailed) return scan.problem;
  // The tool lists the programs up to the first it cannot read: those are all it can use.
  const std::string usable =
      programsRead == 0   ? "none of them can be used"
      : programsRead == 1 ? "only program 1 can be used"
                          : "only programs 1 to " + std::to_string(programsRead) + " can be used";
  if (programsRead < scan.blocks.size())
    return "program " + std::to_string(programsRead + 1) + " does not decode: its check value " +
           "does not match (" + std::to_string(scan.blocks.size()) + " blocks carried; " + usable +
           ")";
  if (scan.state == ChainState::Corrupt && scan.blocks.empty()) return scan.problem + "; " + usable;
  if (scan.statedPrograms && *scan.statedPrograms > scan.blocks.size())
    return "the chain was cut short: its table says it holds " +
           std::to_string(*scan.statedPrograms) + " programs, but only " +
           std::to_string(scan.blocks.size()) + " are there (the newest are missing)";
  if (scan.state == ChainState::Corrupt)
    return "the chain breaks after program " + std::to_string(scan.blocks.size()) + ": " +
           scan.problem + "; " + usable;
  return std::nullopt;
}

ChainScan ScanChain(std::span<const std::uint8_t> file) {
  const std::span<const std::uint8_t> chained = file.first(ContentEnd(file));
  ChainScan scan = Scan(file.size(), chained.size(),
                        [&](std::uint64_t at) -> std::optional<std::uint32_t> {
                          return LoadLe32(chained.data() + at - 4);
                        });
  if (scan.state == ChainState::Valid) {
    const SignatureTable table = FindSignatureTable(file.first(scan.markerOffset));
    if (table.present) scan.statedPrograms = table.programs;
  }
  if (scan.state != ChainState::NoChain) return scan;
  return FindCutChain(chained, file.size(), std::move(scan));
}

SequentialChainReader::SequentialChainReader(std::string path) : path_(std::move(path)) {}

ReadResult SequentialChainReader::Read(std::uint16_t index, std::span<std::uint8_t> imageBuffer) {
  if (index != 0 && index == aheadIndex_ && imageBuffer.size() >= ahead_.size()) {
    aheadIndex_ = 0;
    std::copy(ahead_.begin(), ahead_.end(), imageBuffer.begin());
    return aheadResult_;
  }
  aheadIndex_ = 0;
  if (!scanned_) {
    blocks_ = ScanChain(path_).blocks;
    scanned_ = true;
  }
  // Past the blocks that scan as a chain, the literal walk decides (end or failure).
  if (index == 0 || index > blocks_.size()) return ReadFromChain(path_, index, imageBuffer);
  const ReadResult failure{ReadOutcome::Failure, std::nullopt};
  try {
    std::ifstream file(path_, std::ios::binary);
    const ChainBlock& block = blocks_[index - 1];
    const std::span<std::uint8_t> image =
        imageBuffer.first(std::min<std::size_t>(block.length - 4, imageBuffer.size()));
    std::uint8_t check[4];
    if (!file || image.size() != block.length - 4 ||
        !ReadAt(file, block.offset, image.data(), image.size()) ||
        !ReadAt(file, block.offset + image.size(), check, 4))
      return failure;
    std::uint32_t sum = 0;
    const ChainBlock* next = index < blocks_.size() ? &blocks_[index] : nullptr;
    std::uint8_t nextCheck[4];
    if (next) {
      ahead_.resize(next->length - 4);
      if (!ReadAt(file, next->offset, ahead_.data(), ahead_.size()) ||
          !ReadAt(file, next->offset + ahead_.size(), nextCheck, 4))
        next = nullptr;  // its own read will fail the same way
    }
    if (next) {
      const auto sums = DecipherImagePair(image, image, ahead_, ahead_);
      sum = sums[0];
      aheadIndex_ = static_cast<std::uint16_t>(index + 1);
      aheadResult_ =
          sums[1] == LoadLe32(nextCheck) ? ReadResult{ReadOutcome::Success, next->layout} : failure;
    } else {
      sum = DecipherImage(image, image);
    }
    return sum == LoadLe32(check) ? ReadResult{ReadOutcome::Success, block.layout} : failure;
  } catch (...) {
    return failure;
  }
}

ReadResult ReadFromResource(std::string_view name, std::uint32_t blockLength,
                            std::span<std::uint8_t> imageBuffer) {
  const ReadResult failure{ReadOutcome::Failure, std::nullopt};
  const auto resource = FindResource(name);
  if (!resource) return failure;
  const auto layout = device::LayoutFromBlockLength(blockLength);
  // The stream must deliver every image byte and all four check bytes.
  if (!layout || resource->size() < blockLength || imageBuffer.size() < blockLength - 4)
    return failure;
  if (!DecodeBlock(resource->first(blockLength), imageBuffer)) return failure;
  return {ReadOutcome::Success, layout};
}

std::optional<std::span<const std::uint8_t>> FindResource(std::string_view name) {
  for (const auto& entry : detail::ResourceTable())
    if (EqualsIgnoringCase(entry.name, name)) return entry.data;
  return std::nullopt;
}

}  // namespace isp::firmware

// The fourteen image layouts. The block length of a carried program selects one, and the
// layout then selects the loader dialect of every stage: ready text, time-outs, option
// registers, erase keys, page plan, blank-check step and the form of the page check.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace isp::device {

enum class ImageLayout : std::uint8_t {
  Image7000,
  Image8000,
  ImageE000,
  Image10000,
  Image80000,
  Image1E000,
  Image6300,
  ImageD680,
  ImageE700,
  Image3FF00,
  Image81F00,
  Image2100,
  Image8820,
  Image21840,
};

inline constexpr std::size_t kLayoutCount = 14;
// Holds the largest image (Image81F00, 532,288 bytes).
inline constexpr std::size_t kImageBufferSize = 0x82000;
inline constexpr std::size_t kHeaderSize = 64;
inline constexpr std::size_t kPageSize = 128;

enum class AddressOrder : std::uint8_t { LowFirst, HighFirst };
enum class PageCheck : std::uint8_t { Running, Table };
enum class ReadyMatch : std::uint8_t { Contains, Equals };
// How the loader is told its timing count before long operations.
enum class TimingCommand : std::uint8_t { None, Count8A, Z08 };
// Which option stage runs before erasing.
enum class OptionStage : std::uint8_t { None, OptionBytes, OptionRegisters };
// Which flash unlock keys precede the erase command.
enum class EraseKeys : std::uint8_t { None, FlashKeys2854, FlashKeysCC, Keys2860 };

struct LayoutInfo {
  ImageLayout layout;
  std::string_view name;
  std::uint32_t blockLength;   // image bytes + 4 check bytes
  std::uint32_t imageSize;
  std::uint32_t headerOffset;  // where the 64-byte program header lies
  std::uint32_t optionBase;    // 7 option bytes after the header; 0 = none
  bool classic;                // Image8000 / Image10000: checksum fallback, 0x4C identification
  // Page plan (programming and comparison).
  std::uint16_t pages;
  std::uint16_t firstPage;
  std::uint32_t pageBase;      // target address of page 0
  std::uint8_t addressBytes;   // 2 or 3 on the wire
  AddressOrder addressOrder;
  std::uint16_t blankCheckStep;
  PageCheck check;
  std::uint32_t tableOffset;   // table-check layouts: 4 bytes per page, lowest first
  // Loader dialect.
  ReadyMatch readyMatch;
  std::string_view readyText;
  std::uint32_t commandTimeoutMs;  // LoaderCommand without long wait
  std::uint32_t longTimeoutMs;     // LoaderCommand with long wait
  bool longWaitProgress;
  TimingCommand timing;
  OptionStage optionStage;
  std::array<std::uint8_t, 3> optionRegisters;  // expected registers, OptionRegisters stage
  EraseKeys eraseKeys;
};

// clang-format off
inline constexpr std::array<LayoutInfo, kLayoutCount> kLayouts = {{
  // layout                   name          block     image     header   opt     classic pages first base    ab order                    blank check             table     ready                     text         cmd   long   prog  timing                  option stage                regs                erase keys
  {ImageLayout::Image7000,  "Image7000",  0x7004,   0x7000,   0,       0,      false, 224,  0,  0x8000, 2, AddressOrder::LowFirst,  64,  PageCheck::Running, 0,       ReadyMatch::Equals,   "ISP READY", 3000, 60000, true,  TimingCommand::Z08,     OptionStage::None,            {0, 0, 0},          EraseKeys::None},
  {ImageLayout::Image8000,  "Image8000",  0x8004,   0x8000,   0x7FC0,  0,      true,  256,  0,  0,      2, AddressOrder::LowFirst,  64,  PageCheck::Running, 0,       ReadyMatch::Equals,   "ISP ready", 1200, 1200,  false, TimingCommand::Count8A, OptionStage::None,            {0, 0, 0},          EraseKeys::None},
  {ImageLayout::ImageE000,  "ImageE000",  0xE004,   0xE000,   0,       0,      false, 448,  0,  0x1000, 2, AddressOrder::LowFirst,  32,  PageCheck::Running, 0,       ReadyMatch::Equals,   "ISP READY", 3000, 60000, true,  TimingCommand::Z08,     OptionStage::None,            {0, 0, 0},          EraseKeys::None},
  {ImageLayout::Image10000, "Image10000", 0x10004,  0x10000,  0xFFC0,  0,      true,  512,  0,  0,      2, AddressOrder::LowFirst,  32,  PageCheck::Running, 0,       ReadyMatch::Equals,   "ISP ready", 1200, 1200,  false, TimingCommand::Count8A, OptionStage::None,            {0, 0, 0},          EraseKeys::None},
  {ImageLayout::Image80000, "Image80000", 0x80004,  0x80000,  0x44,    0,      false, 4096, 0,  0,      3, AddressOrder::LowFirst,  4,   PageCheck::Running, 0,       ReadyMatch::Contains, "SP-Ready",  1200, 60000, true,  TimingCommand::None,    OptionStage::None,            {0, 0, 0},          EraseKeys::Keys2860},
  {ImageLayout::Image1E000, "Image1E000", 0x1E004,  0x1E000,  0xF0,    0,      false, 960,  0,  0,      3, AddressOrder::LowFirst,  17,  PageCheck::Running, 0,       ReadyMatch::Equals,   "ISP-Ready", 1200, 10000, true,  TimingCommand::None,    OptionStage::None,            {0, 0, 0},          EraseKeys::FlashKeys2854},
  {ImageLayout::Image6300,  "Image6300",  0x6344,   0x6340,   0x6300,  0,      false, 192,  0,  0,      3, AddressOrder::HighFirst, 3,   PageCheck::Table,   0x6000,  ReadyMatch::Equals,   "ISP-Ready", 1200, 10000, true,  TimingCommand::None,    OptionStage::None,            {0, 0, 0},          EraseKeys::FlashKeys2854},
  {ImageLayout::ImageD680,  "ImageD680",  0xD6C4,   0xD6C0,   0xD680,  0,      false, 416,  0,  0,      3, AddressOrder::HighFirst, 39,  PageCheck::Table,   0xD000,  ReadyMatch::Equals,   "ISP-Ready", 1200, 10000, true,  TimingCommand::None,    OptionStage::OptionRegisters, {0x01, 0xF8, 0xF8}, EraseKeys::FlashKeysCC},
  {ImageLayout::ImageE700,  "ImageE700",  0xE744,   0xE740,   0xE700,  0,      false, 448,  0,  0,      3, AddressOrder::HighFirst, 36,  PageCheck::Table,   0xE000,  ReadyMatch::Equals,   "ISP-Ready", 1200, 10000, true,  TimingCommand::None,    OptionStage::None,            {0, 0, 0},          EraseKeys::FlashKeys2854},
  {ImageLayout::Image3FF00, "Image3FF00", 0x3FF44,  0x3FF40,  0x3FF00, 0,      false, 1984, 0,  0,      3, AddressOrder::HighFirst, 8,   PageCheck::Table,   0x3E000, ReadyMatch::Equals,   "ISP-Ready", 1200, 10000, true,  TimingCommand::None,    OptionStage::OptionRegisters, {0x01, 0xF8, 0xFC}, EraseKeys::FlashKeysCC},
  {ImageLayout::Image81F00, "Image81F00", 0x81F44,  0x81F40,  0x81F00, 0,      false, 4032, 0,  0,      3, AddressOrder::HighFirst, 4,   PageCheck::Table,   0x7E000, ReadyMatch::Equals,   "ISP-Ready", 1200, 10000, true,  TimingCommand::None,    OptionStage::None,            {0, 0, 0},          EraseKeys::FlashKeys2854},
  {ImageLayout::Image2100,  "Image2100",  0x214B,   0x2147,   0x2100,  0x2140, false, 64,   20, 0x8000, 3, AddressOrder::HighFirst, 372, PageCheck::Table,   0x2000,  ReadyMatch::Equals,   "ISP READY", 1200, 10000, true,  TimingCommand::None,    OptionStage::OptionBytes,     {0, 0, 0},          EraseKeys::None},
  {ImageLayout::Image8820,  "Image8820",  0x886B,   0x8867,   0x8820,  0x8860, false, 256,  20, 0x8000, 3, AddressOrder::HighFirst, 69,  PageCheck::Table,   0x8400,  ReadyMatch::Equals,   "ISP READY", 1200, 10000, true,  TimingCommand::None,    OptionStage::OptionBytes,     {0, 0, 0},          EraseKeys::None},
  {ImageLayout::Image21840, "Image21840", 0x2188B,  0x21887,  0x21840, 0x21880,false, 1040, 20, 0x8000, 3, AddressOrder::HighFirst, 32,  PageCheck::Table,   0x20800, ReadyMatch::Equals,   "ISP READY", 1200, 10000, true,  TimingCommand::None,    OptionStage::OptionBytes,     {0, 0, 0},          EraseKeys::None},
}};
// clang-format on

constexpr const LayoutInfo& Info(ImageLayout layout) {
  return kLayouts[static_cast<std::size_t>(layout)];
}

// The layout a block length selects; nullopt for any length outside the table.
constexpr std::optional<ImageLayout> LayoutFromBlockLength(std::uint32_t blockLength) {
  for (const auto& info : kLayouts)
    if (info.blockLength == blockLength) return info.layout;
  return std::nullopt;
}

// Case-sensitive lookup by name ("Image8000"), for the command-line tools.
constexpr std::optional<ImageLayout> LayoutFromName(std::string_view name) {
  for (const auto& info : kLayouts)
    if (info.name == name) return info.layout;
  return std::nullopt;
}

// Target address of page p. Image21840 sends its last 16 pages to data memory at 0x4000.
constexpr std::uint32_t PageAddress(ImageLayout layout, std::uint32_t page) {
  if (layout == ImageLayout::Image21840 && page >= 1024) return 0x4000 + (page - 1024) * kPageSize;
  return Info(layout).pageBase + page * kPageSize;
}

// The address bytes of page p as they go on the wire; returns how many were written.
constexpr std::size_t PageAddressBytes(ImageLayout layout, std::uint32_t page,
                                       std::array<std::uint8_t, 3>& out) {
  const auto& info = Info(layout);
  const std::uint32_t a = PageAddress(layout, page);
  const std::size_t n = info.addressBytes;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t shift = info.addressOrder == AddressOrder::LowFirst ? i : n - 1 - i;
    out[i] = static_cast<std::uint8_t>(a >> (8 * shift));
  }
  return n;
}

// What the link needs of a layout: how long to wait for an acknowledgement, whether a long
// wait shows progress, how the timing count is told, and whether the loader's refusals are
// listed in the error question.
struct LoaderDialect {
  std::uint32_t commandTimeoutMs = 1200;
  std::uint32_t longTimeoutMs = 1200;
  bool longWaitProgress = false;
  TimingCommand timing = TimingCommand::Count8A;
  bool errorsListBytes = false;
};

constexpr LoaderDialect DialectOf(ImageLayout layout) {
  const auto& info = Info(layout);
  return {.commandTimeoutMs = info.commandTimeoutMs,
          .longTimeoutMs = info.longTimeoutMs,
          .longWaitProgress = info.longWaitProgress,
          .timing = info.timing,
          .errorsListBytes = info.optionStage == OptionStage::OptionBytes};
}

static_assert(Info(ImageLayout::Image2100).blockLength == 8523);
static_assert(Info(ImageLayout::Image21840).tableOffset + 4 * 1040 == 0x21840);
static_assert(PageAddress(ImageLayout::Image21840, 1039) == 0x4780);

}  // namespace isp::device

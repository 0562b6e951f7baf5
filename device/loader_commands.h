// The loader's command language: the first byte of every record, the bytes the loader
// answers with, and the fixed argument sequences. The tool sends these and the device
// simulator answers them, so both take them from here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace isp::device {

// --- Command bytes ------------------------------------------------------------------------
inline constexpr std::uint8_t kCmdKeyHandOver = 0xC4;   // 4 key bytes: cipher on
inline constexpr std::uint8_t kCmdSpeed = 0x3A;         // 2 argument bytes of kSpeedSettings
inline constexpr std::uint8_t kCmdVersion = 0x59;       // answered "vX.YZ" and a sum
inline constexpr std::uint8_t kCmdKeyBlockA = 0x28;     // key block, flash key or erase key
inline constexpr std::uint8_t kCmdKeyBlockB = 0x54;     // the same, second half
inline constexpr std::uint8_t kCmdFlashKey = 0xCC;      // one flash key word, low byte first
inline constexpr std::uint8_t kCmdOptionUnlockA = 0x38;  // with 0x56
inline constexpr std::uint8_t kCmdOptionUnlockB = 0x36;  // with 0xAE
inline constexpr std::uint8_t kCmdOptionRead = 0x35;
inline constexpr std::uint8_t kCmdOptionMemoryUnlock = 0x31;
inline constexpr std::uint8_t kCmdUnprotect = 0x34;      // with kUnprotected
inline constexpr std::uint8_t kCmdOptionWrite = 0x33;
inline constexpr std::uint8_t kCmdRegistersRead = 0xA0;     // loaders from 2.00
inline constexpr std::uint8_t kCmdRegistersReadOld = 0xB1;  // older loaders
inline constexpr std::uint8_t kCmdRegisterFix1 = 0xA1;
inline constexpr std::uint8_t kCmdRegisterFix2 = 0xA2;
inline constexpr std::uint8_t kCmdRegisterFix3 = 0xA3;
inline constexpr std::uint8_t kCmdRegisterFix1Old = 0xB2;
inline constexpr std::uint8_t kCmdRegisterFix3Old = 0xB3;
inline constexpr std::uint8_t kCmdTimingCount = 0x8A;  // 2 bytes: 65536 - n, low first
inline constexpr std::uint8_t kCmdTimingZ = 0x5A;      // with 0x08
inline constexpr std::uint8_t kCmdHeader = 0x57;
inline constexpr std::uint8_t kCmdReadL = 0x4C;  // page check, or identity with 0x80 0xFF
inline constexpr std::uint8_t kCmdReadC = 0x43;  // page check of the kinds that verify with "C"
inline constexpr std::uint8_t kCmdErase = 0x6B;
inline constexpr std::uint8_t kCmdBlankCheck = 0x95;
inline constexpr std::uint8_t kCmdPage = 0x23;   // address bytes and 128 data bytes
inline constexpr std::uint8_t kCmdExtra = 0x1D;  // around erase (0x12) and after writing (0x00)
inline constexpr std::uint8_t kCmdVerified = 0x32;
inline constexpr std::uint8_t kCmdRestart = 0xF4;

// --- Answers ------------------------------------------------------------------------------
inline constexpr std::uint8_t kAck = '+';
inline constexpr std::uint8_t kNak = '-';
inline constexpr std::uint8_t kBlankDot = '.';  // the blank check's "still working"
// The whole answer of a 1.03 loader to the version command.
inline constexpr std::array<std::uint8_t, 4> kOldLoaderVersion = {'1', '0', '3', 0x94};
// Readout protection off, as the unprotect command sets it and the option read reports it.
inline constexpr std::uint8_t kUnprotected = 0xAA;

// --- Fixed argument sequences ---------------------------------------------------------------
inline constexpr std::uint8_t kTimingZArg = 0x08;
inline constexpr std::uint8_t kOptionUnlockAArg = 0x56;
inline constexpr std::uint8_t kOptionUnlockBArg = 0xAE;
// The option registers a W78E-family device must report to the option read; the second
// register may also read 0xA6.
inline constexpr std::array<std::uint8_t, 3> kW78OptionRegisters = {0x05, 0xAE, 0x82};
inline constexpr std::uint8_t kW78OptionRegister1Alt = 0xA6;
inline constexpr std::uint8_t kExtraBeforeErase = 0x12;
inline constexpr std::uint8_t kExtraAfterWriting = 0x00;
// The identity read of the classic loaders: "L" 0x80 0xFF.
inline constexpr std::array<std::uint8_t, 2> kIdentityReadArgs = {0x80, 0xFF};
// The option-memory unlock sequences (data memory, program memory) after kCmdOptionMemoryUnlock.
inline constexpr std::array<std::uint8_t, 6> kDataUnlock = {0x50, 0x64, 0xAE, 0x50, 0x64, 0x56};
inline constexpr std::array<std::uint8_t, 6> kProgUnlock = {0x50, 0x62, 0x56, 0x50, 0x62, 0xAE};
// The two flash key words as the 0x28 / 0x54 (high first) and the 0xCC (low first) commands
// carry them.
inline constexpr std::array<std::uint8_t, 4> kKey1High = {0x45, 0x67, 0x01, 0x23};
inline constexpr std::array<std::uint8_t, 4> kKey2High = {0xCD, 0xEF, 0x89, 0xAB};
inline constexpr std::array<std::uint8_t, 4> kKey1Low = {0x23, 0x01, 0x67, 0x45};
inline constexpr std::array<std::uint8_t, 4> kKey2Low = {0xAB, 0x89, 0xEF, 0xCD};
// The erase keys of the Keys2860 loaders.
inline constexpr std::uint8_t kEraseKey2860A = 0x60;
inline constexpr std::uint8_t kEraseKey2860B = 0xD0;

// A command byte followed by a fixed argument sequence, as one record body.
template <std::size_t N>
constexpr std::array<std::uint8_t, N + 1> WithCommand(std::uint8_t code,
                                                      const std::array<std::uint8_t, N>& args) {
  std::array<std::uint8_t, N + 1> out{code};
  for (std::size_t i = 0; i < N; ++i) out[i + 1] = args[i];
  return out;
}

// --- Command table ------------------------------------------------------------------------
// Every command a loader knows, and whether it answers it with kAck (the others answer with
// data).
struct LoaderCommandRow {
  std::uint8_t code;
  bool acknowledged;
};

// clang-format off
inline constexpr LoaderCommandRow kLoaderCommands[] = {
  {kCmdKeyHandOver, true},     {kCmdSpeed, true},             {kCmdVersion, false},
  {kCmdKeyBlockA, true},       {kCmdKeyBlockB, true},         {kCmdFlashKey, true},
  {kCmdOptionUnlockA, true},   {kCmdOptionUnlockB, true},     {kCmdOptionRead, false},
  {kCmdOptionMemoryUnlock, true}, {kCmdUnprotect, true},      {kCmdOptionWrite, true},
  {kCmdRegistersRead, false},  {kCmdRegistersReadOld, false}, {kCmdRegisterFix1, true},
  {kCmdRegisterFix2, true},    {kCmdRegisterFix3, true},      {kCmdRegisterFix1Old, true},
  {kCmdRegisterFix3Old, true}, {kCmdTimingCount, true},       {kCmdTimingZ, true},
  {kCmdHeader, false},         {kCmdReadL, false},            {kCmdReadC, false},
  {kCmdErase, true},           {kCmdBlankCheck, false},       {kCmdPage, true},
  {kCmdExtra, true},           {kCmdVerified, true},          {kCmdRestart, true},
};
// clang-format on

constexpr const LoaderCommandRow* FindLoaderCommand(std::uint8_t code) {
  for (const auto& row : kLoaderCommands)
    if (row.code == code) return &row;
  return nullptr;
}

}  // namespace isp::device

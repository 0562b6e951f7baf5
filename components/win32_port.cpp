#include "components/win32_port.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>

namespace isp::components {
namespace {

constexpr DWORD kQueueSize = 1024;
constexpr char kSerialCommKey[] = "HARDWARE\\DEVICEMAP\\SERIALCOMM";

HANDLE H(void* h) {
  return static_cast<HANDLE>(h);
}

// The timer-resolution calls, taken from system32's winmm.dll alone. Imported by name, a
// winmm.dll beside the program (a Downloads folder) would be loaded in its place and run.
using TimePeriodCall = UINT(WINAPI*)(UINT);
struct TimerCalls {
  TimePeriodCall begin = nullptr;
  TimePeriodCall end = nullptr;
};
const TimerCalls& Timer() {
  static const TimerCalls calls = [] {
    TimerCalls found;
    const HMODULE winmm = LoadLibraryExW(L"winmm.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (winmm == nullptr) return found;
    auto call = [winmm](const char* name) {
      return reinterpret_cast<TimePeriodCall>(
          reinterpret_cast<void (*)()>(GetProcAddress(winmm, name)));
    };
    found.begin = call("timeBeginPeriod");
    found.end = call("timeEndPeriod");
    return found;
  }();
  return calls;
}

// The port names the system lists: the string data of every value of SERIALCOMM.
std::vector<std::string> RegistryPorts() {
  std::vector<std::string> names;
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSerialCommKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
    return names;
  DWORD values = 0, maxName = 0, maxData = 0;
  if (RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, &maxName,
                       &maxData, nullptr, nullptr) == ERROR_SUCCESS) {
    std::string name(maxName + 1, '\0');
    std::vector<BYTE> data(maxData + 1);
    for (DWORD i = 0; i < values; ++i) {
      DWORD nameLen = static_cast<DWORD>(name.size());
      DWORD dataLen = static_cast<DWORD>(data.size());
      DWORD type = 0;
      if (RegEnumValueA(key, i, name.data(), &nameLen, nullptr, &type, data.data(), &dataLen) !=
              ERROR_SUCCESS ||
          type != REG_SZ)
        continue;
      std::string port(reinterpret_cast<const char*>(data.data()), dataLen);
      port.erase(std::find(port.begin(), port.end(), '\0'), port.end());
      names.push_back(port);
    }
  }
  RegCloseKey(key);
  return names;
}

}  // namespace

Win32PortBackend::~Win32PortBackend() {
  Close();
}

bool Win32PortBackend::IsOpen() const {
  return handle_ != nullptr;
}

bool Win32PortBackend::Open(const std::string& name, std::uint32_t bitsPerSecond, char parity) {
  Close();
  openFailure_ = OpenFailure::NoSuchDevice;
  if (name.empty() || bitsPerSecond == 0) return false;
  const std::string path = "\\\\.\\" + name;
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_WRITE_THROUGH, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    switch (GetLastError()) {
      case ERROR_FILE_NOT_FOUND:
      case ERROR_PATH_NOT_FOUND:
        openFailure_ = OpenFailure::NoSuchDevice;
        break;
      // Ports are opened without sharing: another program holding one is refused this way.
      case ERROR_ACCESS_DENIED:
      case ERROR_SHARING_VIOLATION:
        openFailure_ = OpenFailure::InUse;
        break;
      default:
        openFailure_ = OpenFailure::Other;
    }
    return false;
  }
  handle_ = h;
  openFailure_ = OpenFailure::None;

  // The configuration calls go unchecked: a setting the driver refuses shows as a silent loader.
  SetupComm(h, kQueueSize, kQueueSize);
  // All zero until the first wait sets its own: reads ask only for bytes already waiting.
  COMMTIMEOUTS timeouts{};
  SetCommTimeouts(h, &timeouts);
  held_ = false;
  waitMs_ = 0;
  DCB dcb{};
  dcb.DCBlength = sizeof(DCB);
  dcb.BaudRate = bitsPerSecond;
  bitsPerSecond_ = bitsPerSecond;
  dcb.fBinary = 1;  // no parity check, no flow control, DTR/RTS control disabled
  dcb.ByteSize = 8;
  switch (parity) {
    case 'E':
    case 'e':
      dcb.Parity = EVENPARITY;
      break;
    case 'O':
    case 'o':
      dcb.Parity = ODDPARITY;
      break;
    default:
      dcb.Parity = NOPARITY;
  }
  dcb.StopBits = ONESTOPBIT;
  SetCommState(h, &dcb);
  SetCommMask(h, 0);
  EscapeCommFunction(h, CLRDTR);
  EscapeCommFunction(h, CLRRTS);
  // At the default 15.6 ms tick the waits' time-outs and the pauses between sendings would
  // all run long. The finer tick lasts while the port is open.
  if (Timer().begin != nullptr) Timer().begin(1);
  return true;
}

void Win32PortBackend::Close() {
  if (handle_ == nullptr) return;
  CloseHandle(H(handle_));
  handle_ = nullptr;
  held_ = false;
  if (Timer().end != nullptr) Timer().end(1);
}

// A port whose device went away (a USB adapter pulled out) fails every call on its handle. The
// comm-error query fails on no healthy port, so its failure closes ours: the session then sees
// the port gone at once instead of waiting out its time-outs.
bool Win32PortBackend::StillThere(std::size_t* waiting) {
  DWORD errors = 0;
  COMSTAT stat{};
  if (!ClearCommError(H(handle_), &errors, &stat)) {
    Close();
    return false;
  }
  if (waiting != nullptr) *waiting = stat.cbInQue;
  return true;
}

std::size_t Win32PortBackend::BytesWaiting() {
  std::size_t waiting = 0;
  if (handle_ == nullptr || !StillThere(&waiting)) return 0;
  return waiting + (held_ ? 1 : 0);
}

std::size_t Win32PortBackend::Read(std::span<std::uint8_t> into) {
  if (handle_ == nullptr || into.empty()) return 0;
  std::size_t taken = 0;
  if (held_) {
    into[taken++] = heldByte_;
    held_ = false;
  }
  std::size_t waiting = 0;
  // Only bytes already queued are asked for, so the read returns at once.
  if (!StillThere(&waiting) || waiting == 0 || taken == into.size()) return taken;
  DWORD got = 0;
  const auto want = static_cast<DWORD>(std::min(waiting, into.size() - taken));
  if (!ReadFile(H(handle_), into.data() + taken, want, &got, nullptr)) {
    StillThere(nullptr);
    return taken;
  }
  return taken + got;
}

void Win32PortBackend::Write(std::span<const std::uint8_t> bytes) {
  if (handle_ == nullptr || bytes.empty()) return;
  DWORD written = 0;
  if (!WriteFile(H(handle_), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr))
    StillThere(nullptr);
}

void Win32PortBackend::SetDtr(bool on) {
  if (handle_ != nullptr) EscapeCommFunction(H(handle_), on ? SETDTR : CLRDTR);
}

void Win32PortBackend::SetRts(bool on) {
  if (handle_ != nullptr) EscapeCommFunction(H(handle_), on ? SETRTS : CLRRTS);
}

bool Win32PortBackend::Cts() {
  DWORD status = 0;
  return handle_ != nullptr && GetCommModemStatus(H(handle_), &status) && (status & MS_CTS_ON) != 0;
}

bool Win32PortBackend::WaitReadable(std::chrono::milliseconds limit) {
  if (handle_ == nullptr) return false;
  if (held_) return true;
  if (limit.count() <= 0) return BytesWaiting() > 0;
  // A read of one byte that returns as soon as a byte is there, or after `limit`: the driver
  // does the waiting. The byte is held for the next Read.
  const auto ms = static_cast<DWORD>(std::min<long long>(limit.count(), 60000));
  if (ms != waitMs_) {
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
    timeouts.ReadTotalTimeoutConstant = ms;
    if (!SetCommTimeouts(H(handle_), &timeouts)) {
      StillThere(nullptr);
      return false;
    }
    waitMs_ = ms;
  }
  DWORD got = 0;
  if (!ReadFile(H(handle_), &heldByte_, 1, &got, nullptr)) {
    StillThere(nullptr);
    return false;
  }
  held_ = got == 1;
  return held_;
}

void Win32PortBackend::AwaitRest(std::size_t missing, std::chrono::milliseconds limit) {
  if (handle_ == nullptr || bitsPerSecond_ == 0 || missing == 0) return;
  // The missing bytes cannot come sooner than one after another at the line's speed (10 bits
  // each, 11 with parity: the shorter time is slept).
  const auto ms = static_cast<DWORD>(
      std::min<std::uint64_t>(missing * 10'000 / bitsPerSecond_,
                              static_cast<std::uint64_t>(std::max<long long>(limit.count(), 0))));
  if (ms > 0) Sleep(ms);
}

std::vector<std::string> Win32PortBackend::PortNames() {
  return RegistryPorts();
}

bool Win32PortBackend::PortExists(const std::string& name) {
  const auto names = RegistryPorts();
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace isp::components

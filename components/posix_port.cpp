#include "components/posix_port.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <thread>

namespace isp::components {
namespace {

struct SpeedEntry {
  std::uint32_t bps;
  speed_t constant;
};

constexpr SpeedEntry kSpeeds[] = {
    {50, B50},       {75, B75},         {110, B110},       {134, B134},     {150, B150},
    {200, B200},     {300, B300},       {600, B600},       {1200, B1200},   {1800, B1800},
    {2400, B2400},   {4800, B4800},     {9600, B9600},     {19200, B19200}, {38400, B38400},
    {57600, B57600}, {115200, B115200}, {230400, B230400},
};

// Longest time a write may wait for room in the driver's queue before the rest is dropped.
constexpr int kWriteStallMs = 1000;

// tcdrain waits for the driver's own queue. Past it only an adapter's buffer, or a far end
// that has not read yet (a pseudo-terminal), can hold bytes: the wait at a close counts no
// more than this many. A reader faster than the wire, as a pseudo-terminal is, would
// otherwise leave a long transfer's whole wire time to wait out.
constexpr std::uint64_t kBytesInFlight = 64;

int NormalParityFlags(char parity) {
  switch (parity) {
    case 'E':
    case 'e':
      return PARENB;
    case 'O':
    case 'o':
      return PARENB | PARODD;
    default:
      return 0;
  }
}

}  // namespace

std::optional<speed_t> SpeedConstant(std::uint32_t bitsPerSecond) {
  for (const auto& s : kSpeeds)
    if (s.bps == bitsPerSecond) return s.constant;
  return std::nullopt;
}

termios RawTermios(termios t, speed_t speed, char parity) {
  t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                      IXON | IXOFF | IXANY | INPCK);
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB);
#ifdef CRTSCTS
  t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
#endif
#ifdef CMSPAR
  t.c_cflag &= ~static_cast<tcflag_t>(CMSPAR);
#endif
  t.c_cflag |= static_cast<tcflag_t>(CS8 | CREAD | CLOCAL | NormalParityFlags(parity));
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 0;
  cfsetispeed(&t, speed);
  cfsetospeed(&t, speed);
  return t;
}

std::string PortPath(const std::string& name) {
  if (name.size() > 3 && name.starts_with("COM")) {
    unsigned n = 0;
    const char* end = name.data() + name.size();
    const auto [ptr, ec] = std::from_chars(name.data() + 3, end, n);
    if (ec == std::errc() && ptr == end && n >= 1) return "/dev/ttyS" + std::to_string(n - 1);
  }
  if (name.starts_with("tty")) return "/dev/" + name;
  return name;
}

std::string PortIdentity(const std::string& name) {
  const std::string path = PortPath(name);
  std::error_code ec;
  const auto resolved = std::filesystem::canonical(path, ec);
  return ec ? path : resolved.string();
}

PosixPortBackend::PosixPortBackend(Warning warning, std::string sysClassTty, std::string devDir)
    : warning_(std::move(warning)),
      sysClassTty_(std::move(sysClassTty)),
      devDir_(std::move(devDir)) {}

PosixPortBackend::~PosixPortBackend() {
  Close();
}

void PosixPortBackend::WarnOnce(bool& given, std::string_view text) {
  if (given) return;
  given = true;
  if (warning_) warning_(text);
}

bool PosixPortBackend::Open(const std::string& name, std::uint32_t bitsPerSecond, char parity) {
  Close();
  if (name.empty() || bitsPerSecond == 0) return false;
  const std::string path = PortPath(name);
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    switch (errno) {
      case ENOENT:
      case ENODEV:
      case ENXIO:
      case ENOTDIR:
        openFailure_ = OpenFailure::NoSuchDevice;
        break;
      case EACCES:
      case EPERM:
        openFailure_ = OpenFailure::PermissionDenied;
        break;
      case EBUSY:  // another holder set the exclusive flag
        openFailure_ = OpenFailure::InUse;
        break;
      case EISDIR:  // a folder given as the port
        openFailure_ = OpenFailure::NotASerialPort;
        break;
      default:
        openFailure_ = OpenFailure::Other;
    }
    return false;
  }
  if (!::isatty(fd)) {
    ::close(fd);
    openFailure_ = OpenFailure::NotASerialPort;
    return false;
  }
  // Nobody else may use the port while we hold it. The exclusive flag keeps other openers
  // out (but not the superuser); the lock tells two tools of ours apart in every case.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    openFailure_ = errno == EWOULDBLOCK ? OpenFailure::InUse : OpenFailure::Other;
    return false;
  }
  fd_ = fd;
  openFailure_ = OpenFailure::None;
  ::ioctl(fd_, TIOCEXCL);
  bitsPerSecond_ = bitsPerSecond;
  bitsPerByte_ = NormalParityFlags(parity) != 0 ? 11 : 10;  // start, 8 data, parity, stop
  outputDoneAt_ = {};
  wireDoneAt_ = {};

  termios base{};
  ::tcgetattr(fd_, &base);
  const auto constant = SpeedConstant(bitsPerSecond);
  termios wanted = RawTermios(base, constant.value_or(B9600), parity);
  ::tcsetattr(fd_, TCSANOW, &wanted);
  if (!constant && !SetCustomSpeed(fd_, bitsPerSecond)) {
    // No B constant and no custom speed: take the nearest standard one.
    const auto nearest = std::min_element(
        std::begin(kSpeeds), std::end(kSpeeds), [bitsPerSecond](const auto& a, const auto& b) {
          return std::abs(static_cast<long>(a.bps) - static_cast<long>(bitsPerSecond)) <
                 std::abs(static_cast<long>(b.bps) - static_cast<long>(bitsPerSecond));
        });
    wanted = RawTermios(base, nearest->constant, parity);
    ::tcsetattr(fd_, TCSANOW, &wanted);
    bitsPerSecond_ = nearest->bps;
    WarnOnce(speedWarned_, "port does not support " + std::to_string(bitsPerSecond) +
                               " bit/s; using " + std::to_string(nearest->bps));
  }
  termios got{};
  if (::tcgetattr(fd_, &got) == 0 &&
      (got.c_cflag & (PARENB | PARODD)) != (wanted.c_cflag & (PARENB | PARODD))) {
    WarnOnce(parityWarned_, "port ignores the parity setting (pseudo-terminal?)");
  }
  ModemLines(TIOCM_DTR | TIOCM_RTS, false);
  return true;
}

void PosixPortBackend::Close() {
  if (fd_ < 0) return;
  WaitOutputSent();
  Release();
}

void PosixPortBackend::WaitOutputSent() {
  // tcdrain waits for the driver's queue; an adapter's own buffer, or a pseudo-terminal
  // whose reader has not taken the bytes yet, still needs their wire time.
  ::tcdrain(fd_);
  const auto left = outputDoneAt_ - std::chrono::steady_clock::now();
  if (left > std::chrono::steady_clock::duration::zero()) std::this_thread::sleep_for(left);
}

void PosixPortBackend::NoteWritten(std::size_t count) {
  if (bitsPerSecond_ == 0) return;
  const auto wireTime = [this](std::uint64_t bytes) {
    return std::chrono::microseconds((bytes * bitsPerByte_ * 1'000'000 + bitsPerSecond_ - 1) /
                                     bitsPerSecond_);
  };
  const auto now = std::chrono::steady_clock::now();
  outputDoneAt_ =
      std::min(std::max(outputDoneAt_, now) + wireTime(count), now + wireTime(kBytesInFlight));
  wireDoneAt_ = std::max(wireDoneAt_, now) + wireTime(count);
}

std::chrono::milliseconds PosixPortBackend::OutputLeft() {
  const auto left = wireDoneAt_ - std::chrono::steady_clock::now();
  if (fd_ < 0 || left <= std::chrono::steady_clock::duration::zero())
    return std::chrono::milliseconds(0);
  return std::chrono::ceil<std::chrono::milliseconds>(left);
}

void PosixPortBackend::Release() {
  if (fd_ < 0) return;
  // The exclusive flag outlives this descriptor while anyone else holds the tty (a pty's other
  // users), and would make our own reopen at a new speed fail.
  ::ioctl(fd_, TIOCNXCL);
  ::close(fd_);
  fd_ = -1;
}

void PosixPortBackend::Lost() {
  Release();
}

std::size_t PosixPortBackend::BytesWaiting() {
  if (fd_ < 0) return 0;
  int n = 0;
  if (::ioctl(fd_, FIONREAD, &n) != 0) {
    if (errno == EIO || errno == ENXIO || errno == ENODEV || errno == EBADF) Lost();
    return 0;
  }
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

std::size_t PosixPortBackend::Read(std::span<std::uint8_t> into) {
  if (fd_ < 0 || into.empty()) return 0;
  for (;;) {
    const ssize_t n = ::read(fd_, into.data(), into.size());
    if (n > 0) return static_cast<std::size_t>(n);
    // A raw read that never waits returns 0 when nothing is there; a hang-up shows in the wait.
    if (n == 0) return 0;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    Lost();  // an I/O error: the device is gone
    return 0;
  }
}

void PosixPortBackend::Write(std::span<const std::uint8_t> bytes) {
  while (fd_ >= 0 && !bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n > 0) {
      NoteWritten(static_cast<std::size_t>(n));
      bytes = bytes.subspan(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd_, POLLOUT, 0};
      int ready;
      // A signal (Ctrl+C, a station's wake) only interrupts the wait for room.
      do ready = ::poll(&p, 1, kWriteStallMs);
      while (ready < 0 && errno == EINTR);
      if (ready > 0 && (p.revents & POLLOUT) != 0) continue;
      return;  // the driver takes nothing more; a lost write shows as a missing answer
    }
    if (n < 0 && (errno == EIO || errno == ENXIO || errno == ENODEV)) Lost();
    return;
  }
}

void PosixPortBackend::ModemLines(int lines, bool on) {
  if (fd_ < 0) return;
  lacksModemLines_ = ::ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &lines) != 0;
  if (lacksModemLines_) {
    // Pseudo-terminals and some adapters have no modem lines; that is not an error.
    WarnOnce(modemWarned_, "port has no DTR/RTS lines; continuing without them");
  }
}

void PosixPortBackend::SetDtr(bool on) {
  ModemLines(TIOCM_DTR, on);
}
void PosixPortBackend::SetRts(bool on) {
  ModemLines(TIOCM_RTS, on);
}

bool PosixPortBackend::Cts() {
  int status = 0;
  return fd_ >= 0 && ::ioctl(fd_, TIOCMGET, &status) == 0 && (status & TIOCM_CTS) != 0;
}

bool PosixPortBackend::WaitReadable(std::chrono::milliseconds limit) {
  if (fd_ < 0) return false;
  pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_ != nullptr ? wake_->Handle() : -1, POLLIN, 0}};
  pollfd& p = fds[0];
  const int timeout = static_cast<int>(std::clamp<long long>(limit.count(), 0, 60000));
  const int r = ::poll(fds, 2, timeout);
  // A time-out, a signal (EINTR) or the wake event: the caller looks why.
  if (r <= 0) return false;
  // A hung-up terminal also reads as readable, and its reads bring nothing: the hang-up
  // comes first.
  if ((p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
    Lost();
    return false;
  }
  return (p.revents & POLLIN) != 0;
}

void PosixPortBackend::AwaitRest(std::size_t missing, std::chrono::milliseconds limit) {
  if (bitsPerSecond_ == 0 || missing == 0) return;
  // The missing bytes cannot come sooner than one after another at the line's speed.
  const auto wireTime =
      std::chrono::microseconds(missing * bitsPerByte_ * 1'000'000 / bitsPerSecond_);
  Nap(std::min<std::chrono::microseconds>(wireTime, limit));
}

void PosixPortBackend::Nap(std::chrono::microseconds limit) {
  if (wake_ == nullptr || wake_->Handle() < 0) {
    std::this_thread::sleep_for(limit);
    return;
  }
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(limit).count();
  const timespec timeout{static_cast<time_t>(ns / 1'000'000'000),
                         static_cast<long>(ns % 1'000'000'000)};
  pollfd p{wake_->Handle(), POLLIN, 0};
  ::ppoll(&p, 1, &timeout, nullptr);
}

std::vector<std::string> PosixPortBackend::PortNames() {
  namespace fs = std::filesystem;
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(sysClassTty_, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code linkEc;
    // Only ttys backed by a device are serial ports; virtual consoles and ptys have none.
    if (!fs::exists(it->path() / "device", linkEc)) continue;
    names.push_back((fs::path(devDir_) / it->path().filename()).string());
  }
  return names;
}

namespace {

std::string FirstLine(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

// The USB device a tty belongs to: the interface's parent, which holds the descriptors; empty
// when the port is no USB adapter.
std::filesystem::path UsbDeviceOf(const std::filesystem::path& device) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path real = fs::canonical(device, ec);
  for (fs::path at = real; !ec && !at.empty() && at != at.root_path(); at = at.parent_path())
    if (fs::exists(at / "idVendor", ec)) return at;
  return {};
}

}  // namespace

std::string PosixPortBackend::Describe(const std::string& path) const {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path device = fs::path(sysClassTty_) / fs::path(path).filename() / "device";
  std::vector<std::string> parts;
  // The serial core's own "port" and "ctrl" devices stand between a tty and the driver of
  // its hardware (newer kernels): the driver named is the one above them.
  fs::path at = fs::canonical(device, ec);
  std::string driver;
  for (int up = 0; !ec && up < 3 && !at.empty() && at != at.root_path();
       ++up, at = at.parent_path()) {
    std::error_code linkError;
    const std::string name = fs::read_symlink(at / "driver", linkError).filename().string();
    if (linkError) break;
    driver = name;
    if (name != "port" && name != "ctrl") break;
  }
  if (!driver.empty()) {
    // A built-in port the system reserves whose UART was not found: type 0.
    const std::string type = FirstLine(fs::path(sysClassTty_) / fs::path(path).filename() / "type");
    parts.push_back("driver " + driver + (type == "0" ? ", no UART found: nothing attached" : ""));
  }
  if (const fs::path usbDevice = UsbDeviceOf(device); !usbDevice.empty()) {
    std::string usb =
        "USB " + FirstLine(usbDevice / "idVendor") + ":" + FirstLine(usbDevice / "idProduct");
    for (const char* field : {"manufacturer", "product"}) {
      const std::string text = FirstLine(usbDevice / field);
      if (!text.empty()) usb += " " + text;
    }
    const std::string serial = FirstLine(usbDevice / "serial");
    if (!serial.empty()) usb += " (serial " + serial + ")";
    parts.insert(parts.begin(), usb);
  }
  std::string text;
  for (const auto& part : parts) text += (text.empty() ? "" : ", ") + part;
  return text;
}

PortAdapter PosixPortBackend::Adapter(const std::string& path) const {
  namespace fs = std::filesystem;
  const fs::path usbDevice =
      UsbDeviceOf(fs::path(sysClassTty_) / fs::path(path).filename() / "device");
  if (usbDevice.empty()) return {};
  return {.maker = FirstLine(usbDevice / "manufacturer"),
          .product = FirstLine(usbDevice / "product"),
          .serial = FirstLine(usbDevice / "serial")};
}

bool PosixPortBackend::PortExists(const std::string& name) {
  struct stat st {};
  return ::stat(PortPath(name).c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

}  // namespace isp::components

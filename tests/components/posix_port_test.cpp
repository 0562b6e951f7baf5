#include "components/posix_port.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"

namespace isp::components {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(RawTermios, SetsRawEightBitsOneStopAndParity) {
  termios dirty;
  std::memset(&dirty, 0xFF, sizeof dirty);
  struct Case {
    char parity;
    tcflag_t expected;  // PARENB | PARODD part
  };
  const Case cases[] = {
      {'N', 0}, {'E', PARENB}, {'e', PARENB}, {'O', PARENB | PARODD}, {'o', PARENB | PARODD},
      {'X', 0}};
  for (const auto& c : cases) {
    const termios t = RawTermios(dirty, B4800, c.parity);
    EXPECT_EQ(t.c_cflag & (PARENB | PARODD), c.expected) << c.parity;
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & (CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(t.c_cflag & (CREAD | CLOCAL), static_cast<tcflag_t>(CREAD | CLOCAL));
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP | INPCK | PARMRK), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(t.c_cc[VMIN], 0);
    EXPECT_EQ(t.c_cc[VTIME], 0);
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B4800));
    EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B4800));
  }
}

TEST(PosixNames, SpeedsAndPaths) {
  EXPECT_EQ(SpeedConstant(1200), static_cast<speed_t>(B1200));
  EXPECT_EQ(SpeedConstant(115200), static_cast<speed_t>(B115200));
  EXPECT_FALSE(SpeedConstant(6400));
  EXPECT_FALSE(SpeedConstant(28800));
  const std::pair<const char*, const char*> paths[] = {
      {"COM1", "/dev/ttyS0"}, {"COM10", "/dev/ttyS9"},      {"COM0", "COM0"},
      {"COMx", "COMx"},       {"/dev/pts/3", "/dev/pts/3"}, {"ttyUSB0", "/dev/ttyUSB0"},
  };
  for (auto [name, path] : paths) EXPECT_EQ(PortPath(name), path) << name;
}

TEST(PosixNames, PortListHasOnlyDeviceBackedTtys) {
  namespace fs = std::filesystem;
  const testing::TempDir dir;
  const fs::path& root = dir.Path();
  for (const char* tty : {"ttyS0", "ttyUSB0", "tty1", "ptmx"}) fs::create_directories(root / tty);
  fs::create_directories(root / "devices" / "serial");
  fs::create_directory_symlink(root / "devices" / "serial", root / "ttyS0" / "device");
  fs::create_directory_symlink(root / "devices" / "serial", root / "ttyUSB0" / "device");
  PosixPortBackend backend({}, root.string(), "/dev");
  auto names = backend.PortNames();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"/dev/ttyS0", "/dev/ttyUSB0"}));
  PosixPortBackend missing({}, (root / "none").string(), "/dev");
  EXPECT_TRUE(missing.PortNames().empty());
}

// A USB adapter's maker, product and serial come from the USB device above the tty's
// interface; a port on no USB device, or one not there, has none.
TEST(PosixNames, AdapterFromTheUsbDescriptors) {
  namespace fs = std::filesystem;
  const testing::TempDir dir;
  const fs::path& root = dir.Path();
  const fs::path usb = root / "devices" / "usb1" / "1-1";
  fs::create_directories(usb / "1-1:1.0" / "ttyUSB0");
  fs::create_directories(root / "devices" / "serial");
  const std::pair<const char*, const char*> descriptors[] = {{"idVendor", "0403"},
                                                             {"idProduct", "6001"},
                                                             {"manufacturer", "FTDI"},
                                                             {"product", "FT232R USB UART"},
                                                             {"serial", "A10K3X"}};
  for (auto [file, text] : descriptors) std::ofstream(usb / file) << text << '\n';
  for (const char* tty : {"ttyS0", "ttyUSB0"}) fs::create_directories(root / tty);
  fs::create_directory_symlink(usb / "1-1:1.0" / "ttyUSB0", root / "ttyUSB0" / "device");
  fs::create_directory_symlink(root / "devices" / "serial", root / "ttyS0" / "device");
  const PosixPortBackend backend({}, root.string(), "/dev");
  const auto usbAdapter = backend.Adapter("/dev/ttyUSB0");
  EXPECT_EQ(usbAdapter.maker, "FTDI");
  EXPECT_EQ(usbAdapter.product, "FT232R USB UART");
  EXPECT_EQ(usbAdapter.serial, "A10K3X");
  EXPECT_EQ(backend.Describe("/dev/ttyUSB0"), "USB 0403:6001 FTDI FT232R USB UART (serial A10K3X)");
  for (const char* port : {"/dev/ttyS0", "/dev/ttyUSB7"}) {
    const auto none = backend.Adapter(port);
    EXPECT_TRUE(none.maker.empty() && none.product.empty() && none.serial.empty()) << port;
  }
}

// A built-in port behind the serial core's own devices names the driver of its hardware, and
// says when no UART answers there.
TEST(PosixNames, ABuiltInPortNamesItsDriverOrThatNothingIsThere) {
  namespace fs = std::filesystem;
  const testing::TempDir dir;
  const fs::path& root = dir.Path();
  const fs::path drivers = root / "bus";
  for (const char* driver : {"port", "ctrl", "serial"}) fs::create_directories(drivers / driver);
  for (const char* tty : {"ttyS0", "ttyS1"}) {
    const fs::path device = root / "devices" / tty / "ctrl" / "port";
    fs::create_directories(device);
    fs::create_directory_symlink(drivers / "serial", root / "devices" / tty / "driver");
    fs::create_directory_symlink(drivers / "ctrl", device.parent_path() / "driver");
    fs::create_directory_symlink(drivers / "port", device / "driver");
    fs::create_directories(root / tty);
    fs::create_directory_symlink(device, root / tty / "device");
  }
  std::ofstream(root / "ttyS0" / "type") << "4\n";
  std::ofstream(root / "ttyS1" / "type") << "0\n";
  const PosixPortBackend backend({}, root.string(), "/dev");
  EXPECT_EQ(backend.Describe("/dev/ttyS0"), "driver serial");
  EXPECT_EQ(backend.Describe("/dev/ttyS1"), "driver serial, no UART found: nothing attached");
}

// A pseudo-terminal: the backend opens the slave by path, the test plays the device on the
// master side.
class Pty : public ::testing::Test {
 protected:
  void SetUp() override {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(::grantpt(master_), 0);
    ASSERT_EQ(::unlockpt(master_), 0);
    slave_ = ::ptsname(master_);
  }
  void TearDown() override {
    if (master_ >= 0) ::close(master_);
  }
  speed_t MasterSeesSpeed() {
    termios t{};
    EXPECT_EQ(::tcgetattr(master_, &t), 0);
    return cfgetospeed(&t);
  }
  Bytes ReadMaster(std::size_t count) {
    Bytes got;
    while (got.size() < count) {
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, 1000) <= 0) break;
      std::uint8_t buf[256];
      const ssize_t n = ::read(master_, buf, std::min(sizeof buf, count - got.size()));
      if (n <= 0) break;
      got.insert(got.end(), buf, buf + n);
    }
    return got;
  }

  int master_ = -1;
  std::string slave_;
  std::vector<std::string> warnings_;
  PosixPortBackend backend_{[this](std::string_view w) { warnings_.emplace_back(w); }};
};

TEST_F(Pty, OpensAtTheRequestedSpeedWithoutFailingOnMissingLines) {
  ASSERT_TRUE(backend_.Open(slave_, 1200, 'N'));
  EXPECT_EQ(MasterSeesSpeed(), static_cast<speed_t>(B1200));
  ASSERT_TRUE(backend_.Open(slave_, 4800, 'E'));
  EXPECT_EQ(MasterSeesSpeed(), static_cast<speed_t>(B4800));
  backend_.SetDtr(true);
  backend_.SetRts(true);
  EXPECT_FALSE(backend_.Cts());
  // Each kind of complaint at most once.
  std::sort(warnings_.begin(), warnings_.end());
  EXPECT_EQ(std::unique(warnings_.begin(), warnings_.end()), warnings_.end());
  EXPECT_LE(warnings_.size(), 2u);
#ifdef __linux__
  ASSERT_TRUE(backend_.Open(slave_, 28800, 'N'));  // no B constant: set through termios2
  for (const auto& w : warnings_) EXPECT_EQ(w.find("28800"), std::string::npos) << w;
#endif
  EXPECT_FALSE(backend_.Open("/nonexistent/tty", 1200, 'N'));
  EXPECT_FALSE(backend_.IsOpen());
  EXPECT_EQ(backend_.LastOpenFailure(), components::OpenFailure::NoSuchDevice);
  EXPECT_FALSE(backend_.Open("/dev/null", 1200, 'N'));  // not a tty
  EXPECT_EQ(backend_.LastOpenFailure(), components::OpenFailure::NotASerialPort);
}

// Two tools on one port: the second is told the port is in use, also as the superuser, whom
// the terminal's exclusive flag does not stop; once the first lets go it opens.
TEST_F(Pty, ASecondOpenerFindsThePortInUse) {
  ASSERT_TRUE(backend_.Open(slave_, 115200, 'N'));
  PosixPortBackend second;
  EXPECT_FALSE(second.Open(slave_, 115200, 'N'));
  EXPECT_EQ(second.LastOpenFailure(), components::OpenFailure::InUse);
  EXPECT_EQ(components::OpenFailureText(second.LastOpenFailure()), "in use by another program");
  backend_.Close();
  EXPECT_TRUE(second.Open(slave_, 115200, 'N'));
}

TEST_F(Pty, BytesPassUnchangedBothWays) {
  ASSERT_TRUE(backend_.Open(slave_, 115200, 'N'));
  const Bytes all = [] {
    Bytes b(256);
    for (int i = 0; i < 256; ++i) b[i] = static_cast<std::uint8_t>(i);
    return b;
  }();
  backend_.Write(all);
  EXPECT_EQ(ReadMaster(all.size()), all);

  EXPECT_EQ(backend_.BytesWaiting(), 0u);
  ASSERT_EQ(::write(master_, all.data(), all.size()), 256);
  ASSERT_TRUE(backend_.WaitReadable(std::chrono::milliseconds(1000)));
  Bytes got;
  for (int spins = 0; got.size() < all.size() && spins < 1000; ++spins) {
    if (backend_.BytesWaiting() == 0) {
      backend_.WaitReadable(std::chrono::milliseconds(10));
      continue;
    }
    std::uint8_t b;
    ASSERT_EQ(backend_.Read(std::span(&b, 1)), 1u);
    got.push_back(b);
  }
  EXPECT_EQ(got, all);
}

TEST_F(Pty, WaitReadableHonoursItsLimit) {
  ASSERT_TRUE(backend_.Open(slave_, 115200, 'N'));
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(backend_.WaitReadable(std::chrono::milliseconds(20)));
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(took, std::chrono::milliseconds(15));
  EXPECT_LT(took, std::chrono::milliseconds(500));
}

TEST_F(Pty, ASignalEndsAWaitAndLeavesThePortOpen) {
  // Ctrl+C, or a station waking its ports, must reach a wait that sleeps until its step is
  // due: the wait returns at once and the port is not taken for lost.
  struct sigaction action {};
  action.sa_handler = [](int) {};
  sigemptyset(&action.sa_mask);
  struct sigaction before {};
  ASSERT_EQ(sigaction(SIGUSR2, &action, &before), 0);
  ASSERT_TRUE(backend_.Open(slave_, 9600, 'N'));
  const pthread_t waiter = pthread_self();
  std::thread waker([waiter] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    pthread_kill(waiter, SIGUSR2);
  });
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(backend_.WaitReadable(std::chrono::milliseconds(5000)));
  const auto took = std::chrono::steady_clock::now() - t0;
  waker.join();
  sigaction(SIGUSR2, &before, nullptr);
  EXPECT_LT(took, std::chrono::milliseconds(2000));
  EXPECT_TRUE(backend_.IsOpen());
}

TEST_F(Pty, TheWakeEventEndsAWaitRaisedBeforeOrDuringIt) {
  // A press that lands between the look for it and the start of the sleep raised the event
  // already: the wait must not sleep its step out. Cleared, the event lets waits sleep again.
  const WakeEvent wake;
  ASSERT_GE(wake.Handle(), 0);
  backend_.SetWake(&wake);
  ASSERT_TRUE(backend_.Open(slave_, 1200, 'N'));
  const auto took = [](auto&& wait) {
    const auto t0 = std::chrono::steady_clock::now();
    wait();
    return std::chrono::steady_clock::now() - t0;
  };
  wake.Raise();
  EXPECT_LT(took([&] { EXPECT_FALSE(backend_.WaitReadable(std::chrono::milliseconds(5000))); }),
            std::chrono::milliseconds(1000));
  wake.Clear();
  EXPECT_GE(took([&] { backend_.WaitReadable(std::chrono::milliseconds(30)); }),
            std::chrono::milliseconds(25));
  std::thread presser([&wake] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    wake.Raise();
  });
  EXPECT_LT(took([&] { backend_.WaitReadable(std::chrono::milliseconds(5000)); }),
            std::chrono::milliseconds(2000));
  presser.join();
  // The wait for the rest of a reply ends on it too (1000 missing bytes: over 8 s).
  ASSERT_EQ(::write(master_, "a", 1), 1);
  for (int i = 0; i < 100 && backend_.BytesWaiting() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_LT(took([&] { backend_.AwaitRest(1000, std::chrono::milliseconds(5000)); }),
            std::chrono::milliseconds(2000));
  EXPECT_TRUE(backend_.IsOpen());
}

TEST_F(Pty, OutputLeftIsTheWholeWireTimeOfWhatWasWritten) {
  // No answer can come before the order has crossed the wire, however fast the far end
  // reads: 120 bytes at 1200 bit/s take a second.
  ASSERT_TRUE(backend_.Open(slave_, 1200, 'N'));
  EXPECT_EQ(backend_.OutputLeft(), std::chrono::milliseconds(0));
  backend_.Write(Bytes(120, 0x55));
  EXPECT_GT(backend_.OutputLeft(), std::chrono::milliseconds(900));
  EXPECT_LE(backend_.OutputLeft(), std::chrono::milliseconds(1000));
  EXPECT_EQ(ReadMaster(120).size(), 120u);
  ASSERT_TRUE(backend_.Open(slave_, 1200, 'N'));
  EXPECT_EQ(backend_.OutputLeft(), std::chrono::milliseconds(0));
}

TEST_F(Pty, AwaitRestGivesTheMissingBytesTheirWireTime) {
  // At 1200 bit/s a byte takes 8.3 ms: three missing bytes take 25 ms, none take nothing, and
  // the limit caps the wait.
  ASSERT_TRUE(backend_.Open(slave_, 1200, 'N'));
  const auto took = [this](std::size_t missing, std::chrono::milliseconds limit) {
    const auto t0 = std::chrono::steady_clock::now();
    backend_.AwaitRest(missing, limit);
    return std::chrono::steady_clock::now() - t0;
  };
  EXPECT_LT(took(0, std::chrono::milliseconds(1000)), std::chrono::milliseconds(20));
  EXPECT_GE(took(3, std::chrono::milliseconds(1000)), std::chrono::milliseconds(24));
  EXPECT_LT(took(400, std::chrono::milliseconds(30)), std::chrono::milliseconds(500));
}

TEST_F(Pty, VanishingDeviceReadsAsClosed) {
  ASSERT_TRUE(backend_.Open(slave_, 9600, 'N'));
  ::close(master_);
  master_ = -1;
  for (int i = 0; i < 3 && backend_.IsOpen(); ++i) {
    backend_.WaitReadable(std::chrono::milliseconds(10));
    backend_.BytesWaiting();
    std::uint8_t b;
    backend_.Read(std::span(&b, 1));
  }
  EXPECT_FALSE(backend_.IsOpen());
  const std::uint8_t bytes[] = {1, 2};
  backend_.Write(bytes);  // quietly nothing
  EXPECT_EQ(backend_.BytesWaiting(), 0u);
}

// Bytes written just before the port is closed or set to another speed still leave at the
// speed they were written at: the reader on the other side takes them while the line still
// runs at that speed.
TEST_F(Pty, BytesWrittenLeaveAtTheirSpeedBeforeTheLineChanges) {
  ASSERT_TRUE(backend_.Open(slave_, 1200, 'N'));
  speed_t seenAt = 0;
  Bytes got;
  std::thread device([&] {
    got = ReadMaster(12);
    seenAt = MasterSeesSpeed();
  });
  const Bytes order(12, 0xA5);  // 100 ms at 1200 bit/s
  backend_.Write(order);
  ASSERT_TRUE(backend_.Open(slave_, 9600, 'N'));
  device.join();
  EXPECT_EQ(got, order);
  EXPECT_EQ(seenAt, static_cast<speed_t>(B1200));
}

// The wait covers what is still on the wire, counting a parity bit, and no more.
TEST_F(Pty, ClosingWaitsOnlyForBytesStillOnTheWire) {
  using std::chrono::milliseconds;
  struct Case {
    const char* what;
    char parity;
    std::size_t bytes;
    milliseconds before;  // since the write
    milliseconds atLeast, below;
  };
  const Case cases[] = {
      {"12 bytes at 1200 N", 'N', 12, milliseconds(0), milliseconds(95), milliseconds(300)},
      {"12 bytes at 1200 E", 'E', 12, milliseconds(0), milliseconds(105), milliseconds(300)},
      {"sent long ago", 'N', 12, milliseconds(150), milliseconds(0), milliseconds(40)},
      {"nothing written", 'N', 0, milliseconds(0), milliseconds(0), milliseconds(40)},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(backend_.Open(slave_, 1200, c.parity)) << c.what;
    backend_.Write(Bytes(c.bytes, 0x55));
    std::this_thread::sleep_for(c.before);
    const auto t0 = std::chrono::steady_clock::now();
    backend_.Close();
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(took, c.atLeast) << c.what;
    EXPECT_LT(took, c.below) << c.what;
    ReadMaster(c.bytes);
  }
}

// A reader faster than the wire (a pseudo-terminal) has taken a long transfer long before its
// wire time is over: closing after it waits for the last few bytes' time, not the whole.
TEST_F(Pty, ClosingAfterALongTransferToAFastReaderWaitsOnlyForTheLastBytes) {
  ASSERT_TRUE(backend_.Open(slave_, 9600, 'N'));
  const Bytes block(1024, 0x5A);
  constexpr int kBlocks = 10;  // 10.7 s at 9600 bit/s
  std::thread device([&] { ReadMaster(block.size() * kBlocks); });
  for (int i = 0; i < kBlocks; ++i) backend_.Write(block);
  device.join();
  const auto t0 = std::chrono::steady_clock::now();
  backend_.Close();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));
}

// A port backend that counts what the serial port asks of the system.
class CountingBackend final : public PortBackend {
 public:
  explicit CountingBackend(PortBackend& inner) : inner_(inner) {}
  int reads = 0, waits = 0, waitingQueries = 0;

  bool Open(const std::string& n, std::uint32_t b, char p) override { return inner_.Open(n, b, p); }
  void Close() override { inner_.Close(); }
  bool IsOpen() const override { return inner_.IsOpen(); }
  std::size_t BytesWaiting() override {
    ++waitingQueries;
    return inner_.BytesWaiting();
  }
  std::size_t Read(std::span<std::uint8_t> into) override {
    ++reads;
    return inner_.Read(into);
  }
  void Write(std::span<const std::uint8_t> bytes) override { inner_.Write(bytes); }
  void SetDtr(bool on) override { inner_.SetDtr(on); }
  void SetRts(bool on) override { inner_.SetRts(on); }
  bool Cts() override { return inner_.Cts(); }
  bool WaitReadable(std::chrono::milliseconds limit) override {
    ++waits;
    return inner_.WaitReadable(limit);
  }
  void AwaitRest(std::size_t missing, std::chrono::milliseconds limit) override {
    inner_.AwaitRest(missing, limit);
  }
  std::vector<std::string> PortNames() override { return inner_.PortNames(); }
  bool PortExists(const std::string& name) override { return inner_.PortExists(name); }

 private:
  PortBackend& inner_;
};

struct NoEvents : EventPump {
  void ProcessMessages() override {}
};

// The wait sleeps in the system until the device speaks, goes away, or the limit is up.
TEST_F(Pty, WaitInputSleepsUntilInputHangUpOrItsLimit) {
  using std::chrono::milliseconds;
  enum class Device { Speaks, HangsUp, Silent };
  struct Case {
    const char* what;
    Device device;
    milliseconds limit, atLeast, below;
  };
  const Case cases[] = {
      {"input", Device::Speaks, milliseconds(3000), milliseconds(25), milliseconds(1000)},
      {"hang-up", Device::HangsUp, milliseconds(3000), milliseconds(25), milliseconds(1000)},
      {"limit", Device::Silent, milliseconds(60), milliseconds(55), milliseconds(1000)},
  };
  for (const auto& c : cases) {
    if (master_ < 0) SetUp();
    NoEvents pump;
    SteadyClock clock;
    CountingBackend counting(backend_);
    SerialPort port(counting, clock, pump);
    port.SelectedPort = slave_;
    ASSERT_TRUE(port.RSinit(1, 'N')) << c.what;
    std::thread device([&] {
      if (c.device == Device::Silent) return;
      std::this_thread::sleep_for(milliseconds(30));
      if (c.device == Device::Speaks) {
        const std::uint8_t byte = 0x3F;
        EXPECT_EQ(::write(master_, &byte, 1), 1);
      } else {
        ::close(master_);
        master_ = -1;
      }
    });
    const auto t0 = std::chrono::steady_clock::now();
    port.WaitInput(c.limit);
    const auto took = std::chrono::steady_clock::now() - t0;
    device.join();
    EXPECT_GE(took, c.atLeast) << c.what;
    EXPECT_LT(took, c.below) << c.what;
    EXPECT_EQ(counting.waits, 1) << c.what;  // one blocking call, no stepping
    std::uint8_t b = 0;
    EXPECT_EQ(port.RSread(b), c.device == Device::Speaks) << c.what;
    EXPECT_EQ(port.Vanished(), c.device == Device::HangsUp) << c.what;
    port.RSdone();
  }
}

// A reply of known length is read as it comes: whole, with one wait and one read; in part,
// the missing bytes are given their wire time and taken with one more read. The driver is
// never asked how much it holds.
TEST_F(Pty, WaitInputTakesAReplyOfKnownLengthWithoutStepping) {
  using std::chrono::milliseconds;
  struct Case {
    const char* what;
    const char* first;  // what the device has sent when the wait begins
    const char* later;  // sent 10 ms later
    milliseconds atLeast, below;
    int reads;
  };
  const Case cases[] = {
      {"whole", "abcd", "", milliseconds(0), milliseconds(20), 1},
      {"in part", "a", "bcd", milliseconds(24), milliseconds(500), 2},
  };
  for (const auto& c : cases) {
    NoEvents pump;
    SteadyClock clock;
    CountingBackend counting(backend_);
    SerialPort port(counting, clock, pump);
    port.SelectedPort = slave_;
    ASSERT_TRUE(port.RSinit(96, 'N')) << c.what;  // 1200 bit/s
    ASSERT_EQ(::write(master_, c.first, std::strlen(c.first)),
              static_cast<ssize_t>(std::strlen(c.first)));
    std::this_thread::sleep_for(milliseconds(10));  // across the pty
    std::thread device([&] {
      std::this_thread::sleep_for(milliseconds(10));
      if (*c.later != 0) {
        EXPECT_GT(::write(master_, c.later, std::strlen(c.later)), 0);
      }
    });
    const auto t0 = std::chrono::steady_clock::now();
    port.WaitInput(milliseconds(1000), 4);
    const auto took = std::chrono::steady_clock::now() - t0;
    device.join();
    std::string got;
    for (std::uint8_t b; got.size() < 4 && port.RSread(b);) got.push_back(static_cast<char>(b));
    EXPECT_EQ(got, "abcd") << c.what;
    EXPECT_GE(took, c.atLeast) << c.what;
    EXPECT_LT(took, c.below) << c.what;
    EXPECT_EQ(counting.waits, 1) << c.what;
    EXPECT_EQ(counting.reads, c.reads) << c.what;
    EXPECT_EQ(counting.waitingQueries, 0) << c.what;
    port.RSdone();
  }
}

// Everything waiting comes in with one read and is handed out from memory; a driver found
// empty is not asked again at once.
TEST_F(Pty, SerialPortTakesAllWaitingInputInOneRead) {
  NoEvents pump;
  SteadyClock clock;
  CountingBackend counting(backend_);
  SerialPort port(counting, clock, pump);
  port.SelectedPort = slave_;
  ASSERT_TRUE(port.RSinit(1, 'N'));
  Bytes sent(300);
  for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<std::uint8_t>(i * 7);
  ASSERT_EQ(::write(master_, sent.data(), sent.size()), 300);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // all across the pty
  port.WaitInput(std::chrono::milliseconds(1000));
  Bytes got;
  for (std::uint8_t b; port.RSread(b);) got.push_back(b);
  for (int i = 0; i < 1000; ++i) {
    std::uint8_t b;
    EXPECT_FALSE(port.RSread(b));
  }
  EXPECT_EQ(got, sent);
  EXPECT_FALSE(port.Vanished());  // reads that find nothing are no hang-up
  EXPECT_LE(counting.reads, 3);
  EXPECT_EQ(counting.waitingQueries, 0);
}

TEST_F(Pty, SerialPortOverAPty) {
  NoEvents pump;
  SteadyClock clock;
  SerialPort port(backend_, clock, pump);
  port.SelectedPort = slave_;
  ASSERT_TRUE(port.RSinit(96, 'N'));
  EXPECT_EQ(MasterSeesSpeed(), static_cast<speed_t>(B1200));
  const std::uint8_t out[] = {'a', 0x00, 'b'};
  port.RSwrite(out);
  EXPECT_EQ(ReadMaster(3), Bytes(out, out + 3));
  const std::uint8_t in[] = {0x3F};
  ASSERT_EQ(::write(master_, in, 1), 1);
  port.RSclear(20);  // thrown away
  std::uint8_t b;
  EXPECT_FALSE(port.RSread(b));
  port.RSdone();
  EXPECT_FALSE(port.IsOpen());
}

}  // namespace
}  // namespace isp::components

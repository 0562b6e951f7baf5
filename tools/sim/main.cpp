// isp-sim: the device simulator on a pseudo-terminal, and the test-image generator.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/option_table.h"
#include "device/kind_sets.h"
#include "device/layouts.h"
#include "firmware/kinds.h"
#include "firmware/sample_image.h"
#include "tools/sim/device.h"
#include "tools/sim/faults.h"

namespace isp::tools::sim {

std::uint32_t LineSpeed(int fd);
char LineParity(int fd);

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

constexpr std::string_view kUsageHead =
    "usage: isp-sim --link PATH --kind K --layout L [options]\n"
    "  Simulates one device on a pseudo-terminal whose slave is linked at PATH, which must not\n"
    "  exist yet (the link is removed at exit). An option with a value takes it as --option\n"
    "  VALUE or --option=VALUE.\n";
constexpr std::string_view kUsageTail =
    "  Stages: entry ready key speed version keyblock options timing header identity\n"
    "          compare erase blank program verify restart defaults\n"
    "  Runs until SIGINT or SIGTERM; prints \"isp-sim: ready on PATH\" once listening.\n"
    "  A file problem (link path taken, flash file unreadable or a folder) ends it with 2.\n"
    "\n"
    "usage: isp-sim kinds | --version | --help\n"
    "\n"
    "usage: isp-sim make-image [--layout] L -o FILE [options]\n"
    "  Writes a sample raw image of layout L (one of those above). Options:\n";
constexpr cli::HelpLayout kHelpLayout{.width = 92, .indent = 26};

// Every problem with a file the user named ends the run with this code.
constexpr int kFileError = 2;

int FileError(const std::string& message) {
  std::cerr << "isp-sim: " << message << "\n";
  return kFileError;
}

// "; the layouts are Image7000, ...", for messages.
std::string LayoutList() {
  std::string text = "; the layouts are";
  for (const auto& info : device::kLayouts) text += " " + std::string(info.name);
  return text;
}

// The catalogue the tool reads: each kind with its name and, where the tool's captions name
// it otherwise (a board on another chip is shown as the board it stands for), that caption.
int KindsCommand() {
  for (const firmware::KindRow& row : firmware::Kinds()) {
    std::cout << static_cast<int>(row.kind) << "\t" << row.name;
    if (!row.name.starts_with(row.caption)) std::cout << "\tshown by isp as " << row.caption;
    std::cout << "\n";
  }
  return 0;
}

// The message, then one line to the options: the whole usage would bury it.
int Usage(const std::string& why) {
  std::cerr << "isp-sim: " << why << "\n"
            << "isp-sim: see isp-sim --help for the options\n";
  return 2;
}

template <typename T>
bool ParseNumber(const std::string& text, T& out) {
  const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && p == text.data() + text.size();
}

// A hardware kind the simulated device can be; nullopt with `why` for any other. make-image
// asks the same, so it makes no image that no simulator takes.
std::optional<std::uint8_t> SimKind(const std::string& v, std::string& why) {
  unsigned k = 0;
  if (ParseNumber(v, k) && k <= 255 && firmware::FindKind(static_cast<std::uint8_t>(k)) != nullptr)
    return static_cast<std::uint8_t>(k);
  why = "no hardware kind " + v + "; the kinds are " + device::CatalogueKindsText("and") +
        " (isp-sim kinds)";
  return std::nullopt;
}

// A file error as the message that says what to do; empty when `path` can be read.
std::string Unreadable(const std::string& path, std::string_view role) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(status))
    return "the " + std::string(role) + " " + path + " does not exist";
  if (std::filesystem::is_directory(status))
    return "the " + std::string(role) + " " + path + " is a directory; name a file";
  if (!std::filesystem::is_regular_file(status))
    return "the " + std::string(role) + " " + path + " is not a regular file; name a file";
  return {};
}

std::optional<Bytes> ReadFile(const std::string& path) {
  // Reading can fail half-way (a directory, an I/O error): streams report that by exception.
  try {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    Bytes bytes(std::istreambuf_iterator<char>(in), {});
    if (in.bad()) return std::nullopt;
    return bytes;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Writes through a temporary file and a rename, so a reader never sees half a file. The
// temporary name is made fresh (never someone's file), and a write error may only show when
// the file is closed, so the close is checked before the rename; on any failure the temporary
// file goes and errno tells why.
bool WriteFileAtomically(const std::string& path, std::span<const std::uint8_t> bytes) {
  std::string tmp = path + ".XXXXXX";
  const int fd = ::mkstemp(tmp.data());
  if (fd < 0) return false;
  bool ok = ::fchmod(fd, 0644) == 0;
  for (std::size_t done = 0; ok && done < bytes.size();) {
    const auto n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  ok = ::close(fd) == 0 && ok;
  if (ok && std::rename(tmp.c_str(), path.c_str()) == 0) return true;
  const int error = errno;
  ::unlink(tmp.c_str());
  errno = error;
  return false;
}

// --- The simulator's options --------------------------------------------------------------------

struct SimOptions {
  std::string link;
  std::string flashFile;
  std::string flashFrom;
  std::string traceFile;
  DeviceConfig device;
  std::uint32_t unplugMs = 1500;
  bool haveKind = false;
  bool haveLayout = false;
  bool help = false;
};

// An option whose value is any text, stored as given.
template <std::string SimOptions::*into>
bool TakeText(SimOptions& o, std::string_view v) {
  o.*into = std::string(v);
  return true;
}

std::string TakeSimKind(SimOptions& o, std::string_view, std::string_view v) {
  std::string why;
  const auto kind = SimKind(std::string(v), why);
  if (!kind) return why;
  o.device.kind = *kind;
  o.haveKind = true;
  return {};
}

std::string TakeSimLayout(SimOptions& o, std::string_view, std::string_view v) {
  const auto layout = device::LayoutFromName(v);
  if (!layout) return "no layout " + std::string(v) + LayoutList();
  o.device.layout = *layout;
  o.haveLayout = true;
  return {};
}

std::string TakeLoaderVersion(SimOptions& o, std::string_view, std::string_view v) {
  const auto digit = [&v](std::size_t at) {
    return std::isdigit(static_cast<unsigned char>(v[at]));
  };
  const bool ok = v == "old" || (v.size() == 4 && digit(0) && v[1] == '.' && digit(2) && digit(3));
  if (!ok) return "loader version reads X.YZ or old";
  o.device.loaderVersion = std::string(v);
  return {};
}

std::string TakeOptionBytes(SimOptions& o, std::string_view, std::string_view v) {
  std::array<std::uint8_t, 7> bytes{};
  if (v.size() != 14) return "--option-bytes takes 14 hex digits";
  for (std::size_t k = 0; k < 7; ++k) {
    unsigned byte = 0;
    const auto [ptr, ec] = std::from_chars(v.data() + 2 * k, v.data() + 2 * k + 2, byte, 16);
    if (ec != std::errc() || ptr != v.data() + 2 * k + 2)
      return "bad --option-bytes " + std::string(v);
    bytes[k] = static_cast<std::uint8_t>(byte);
  }
  o.device.optionBytes = bytes;
  return {};
}

std::string TakeAppSpeed(SimOptions& o, std::string_view, std::string_view v) {
  auto& speed = o.device.applicationBitsPerSecond;
  if (!ParseNumber(std::string(v), speed) || (speed != 19200 && speed != 9600 && speed != 4800))
    return "no application speed " + std::string(v) + "; it is 19200, 9600 or 4800";
  return {};
}

std::string TakeCardAddress(SimOptions& o, std::string_view name, std::string_view v) {
  unsigned address = 0;
  if (!ParseNumber(std::string(v), address) || address > 15)
    return "no card address " + std::string(v) + "; the cards answer 0 to 15";
  if (name == "--card-address")
    o.device.cardAddress = static_cast<std::uint8_t>(address);
  else
    o.device.talkingCard = static_cast<std::uint8_t>(address);
  return {};
}

std::string TakeFaults(SimOptions& o, std::string_view, std::string_view v) {
  std::string error;
  const auto faults = ParseFaults(std::string(v), &error);
  if (!faults) return error;
  o.device.faults = *faults;
  return {};
}

std::string TakeSeed(SimOptions& o, std::string_view, std::string_view v) {
  return ParseNumber(std::string(v), o.device.seed) ? "" : "bad seed " + std::string(v);
}

std::string TakeUnplugTime(SimOptions& o, std::string_view, std::string_view v) {
  return ParseNumber(std::string(v), o.unplugMs) ? "" : "bad time " + std::string(v);
}

using SimRow = cli::OptionRow<SimOptions>;
constexpr SimRow kSimOptions[] = {
    {.name = "--link",
     .valueName = "PATH",
     .take = TakeText<&SimOptions::link>,
     .wants = "a path that does not exist yet",
     .help = "where the pseudo-terminal's slave is linked (needed)"},
    {.name = "--kind",
     .valueName = "K",
     .takeOrRefuse = TakeSimKind,
     .wants = "a hardware kind (isp-sim kinds)",
     // The kinds from the catalogue follow when printed.
     .help = "hardware kind:"},
    {.name = "--layout",
     .valueName = "L",
     .takeOrRefuse = TakeSimLayout,
     .wants = "an image layout",
     .help = "image layout: Image7000 Image8000 ImageE000 Image10000 Image80000 Image1E000 "
             "Image6300 ImageD680 ImageE700 Image3FF00 Image81F00 Image2100 Image8820 "
             "Image21840"},
    {.name = "--flash",
     .valueName = "FILE",
     .take = TakeText<&SimOptions::flashFile>,
     .wants = "a file name",
     .help = "flash contents, raw image-shaped; written back on every restart command and at "
             "exit (blank when the file does not exist)"},
    {.name = "--flash-from",
     .valueName = "FILE",
     .take = TakeText<&SimOptions::flashFrom>,
     .wants = "a file name",
     .help = "take the initial flash from FILE instead"},
    {.name = "--loader-version",
     .valueName = "X.YZ",
     .takeOrRefuse = TakeLoaderVersion,
     .wants = "a loader version, X.YZ or old",
     .help = "version the loader reports (default 1.10); \"old\" answers \"103\" 0x94 "
             "(--loader is the same)"},
    {.name = "--loader",
     .valueName = "X.YZ",
     .takeOrRefuse = TakeLoaderVersion,
     .wants = "a loader version, X.YZ or old"},
    {.name = "--app-speed",
     .valueName = "BPS",
     .takeOrRefuse = TakeAppSpeed,
     .wants = "an application speed",
     .help = "speed of the running application (speed-scan kinds): 19200, 9600 or 4800"},
    {.name = "--card-address",
     .valueName = "N",
     .takeOrRefuse = TakeCardAddress,
     .wants = "a card address",
     .help = "receiver cards: the bus address this card answers, 0 to 15 (default 0)"},
    {.name = "--talking-card",
     .valueName = "N",
     .takeOrRefuse = TakeCardAddress,
     .wants = "a card address",
     .help = "receiver cards: another card, at address N, talks out of turn until the tool "
             "tells it off"},
    {.name = "--protected",
     .set = [](SimOptions& o) { o.device.protectedAtStart = true; },
     .help = "option-byte layouts: readout protection set"},
    {.name = "--option-bytes",
     .valueName = "HEX",
     .takeOrRefuse = TakeOptionBytes,
     .wants = "14 hex digits",
     .help = "option-byte layouts: the 7 option bytes in force"},
    {.name = "--power-cycle",
     .set = [](SimOptions& o) { o.device.startInLoader = true; },
     .help = "start with the loader announcing itself (restart entry); SIGUSR1 power-cycles "
             "the device at any time"},
    {.name = "--no-person",
     .set = [](SimOptions& o) { o.device.person = false; },
     .help = "nobody switches the device off and on or starts its service functions when the "
             "tool asks for it (by default a person does, a few seconds after the tool starts "
             "waiting)"},
    {.name = "--direct",
     .set = [](SimOptions& o) { o.device.direct = true; },
     .help = "kinds 94, 95 and 99: the module is wired directly, without its relay; it takes "
             "plain traffic only, not relay envelopes"},
    {.name = "--wire-timing",
     .set = [](SimOptions& o) { o.device.wireTiming = true; },
     .help = "bytes take 10 bit times each, flash operations take time"},
    {.name = "--faults",
     .valueName = "LIST",
     .takeOrRefuse = TakeFaults,
     .wants = "a list of faults",
     .help = "e.g. drop=0.001,flip=0.001,noise=0.001,nak=0.01, nak-at=STAGE[:N],"
             "silent-after=STAGE[:N],unplug-at=STAGE[:N], corrupt-at=program[:N], "
             "burst=SECONDS"},
    {.name = "--seed",
     .valueName = "N",
     .takeOrRefuse = TakeSeed,
     .wants = "a number",
     .help = "seed of the faults (default 1)"},
    {.name = "--unplug-ms",
     .valueName = "MS",
     .takeOrRefuse = TakeUnplugTime,
     .wants = "a time in milliseconds",
     .help = "how long an unplugged link stays away (default 1500)"},
    {.name = "--trace",
     .valueName = "FILE",
     .take = TakeText<&SimOptions::traceFile>,
     .wants = "a file name",
     .help = "every byte and event with time, direction and speed"},
    {.name = "--help", .flag = &SimOptions::help},
    {.name = "-h", .flag = &SimOptions::help},
};
static_assert(cli::RowsAreWellFormed<SimOptions>(kSimOptions, "-"));

void PrintUsage(std::ostream& to) {
  std::string text(kUsageHead);
  for (const SimRow& row : kSimOptions) {
    if (row.help.empty()) continue;
    std::string paragraph(row.help);
    if (row.name == "--kind")
      paragraph +=
          " " + device::CatalogueKindsText("or") + " (isp-sim kinds lists them with their names)";
    cli::AppendOptionHelp(text, row.name, row.valueName, paragraph, kHelpLayout);
  }
  to << text << kUsageTail << firmware::kSampleOptionsHelp;
}

// --- make-image ---------------------------------------------------------------------------------

struct ImageOptions {
  firmware::SampleImageParams params;
  std::string out;
  bool haveLayout = false;
  bool help = false;
};

std::string TakeImageLayout(ImageOptions& o, std::string_view, std::string_view v) {
  const auto layout = device::LayoutFromName(v);
  if (!layout) return "no layout " + std::string(v) + LayoutList();
  o.params.layout = *layout;
  o.haveLayout = true;
  return {};
}

// The layout may be given without --layout, once.
std::string TakeImageWord(ImageOptions& o, std::string_view word) {
  if (o.haveLayout || !device::LayoutFromName(word))
    return "unexpected argument " + std::string(word) + LayoutList();
  return TakeImageLayout(o, "--layout", word);
}

bool TakeImageFile(ImageOptions& o, std::string_view v) {
  o.out = std::string(v);
  return true;
}

std::string TakeSample(ImageOptions& o, std::string_view name, std::string_view v) {
  // Kind 0 stays: the header of a program that names no kind.
  std::string why;
  if (name == "--kind" && v != "0" && !SimKind(std::string(v), why)) return why;
  bool known = false;
  firmware::ApplySampleOption(name, v, o.params, known, why);
  return why;
}

// The sample options are told by firmware::kSampleOptionsHelp, shared with isp-imagegen.
using ImageRow = cli::OptionRow<ImageOptions>;
constexpr ImageRow kImageOptions[] = {
    {.name = "--layout", .valueName = "L", .takeOrRefuse = TakeImageLayout, .wants = "a layout"},
    {.name = "-o", .valueName = "FILE", .take = TakeImageFile, .wants = "a file name"},
    {.name = "--format", .valueName = "N", .takeOrRefuse = TakeSample, .wants = "a format"},
    {.name = "--kind", .valueName = "N", .takeOrRefuse = TakeSample, .wants = "a hardware kind"},
    {.name = "--version", .valueName = "d.dd", .takeOrRefuse = TakeSample, .wants = "a version"},
    {.name = "--date", .valueName = "YYYY-MM-DD", .takeOrRefuse = TakeSample, .wants = "a date"},
    {.name = "--description",
     .valueName = "TEXT",
     .takeOrRefuse = TakeSample,
     .wants = "a description"},
    {.name = "--desc", .valueName = "TEXT", .takeOrRefuse = TakeSample, .wants = "a description"},
    {.name = "--language", .valueName = "N", .takeOrRefuse = TakeSample, .wants = "a language"},
    {.name = "--clock", .valueName = "12|24", .takeOrRefuse = TakeSample, .wants = "12 or 24"},
    {.name = "--options", .valueName = "HEX", .takeOrRefuse = TakeSample, .wants = "hex digits"},
    {.name = "--seed", .valueName = "N", .takeOrRefuse = TakeSample, .wants = "a number"},
    {.name = "--help", .flag = &ImageOptions::help},
    {.name = "-h", .flag = &ImageOptions::help},
};
static_assert(cli::RowsAreWellFormed<ImageOptions>(kImageOptions, "-"));

int MakeImageCommand(const std::vector<std::string>& args) {
  ImageOptions o;
  const std::string error = cli::ParseOptions(
      cli::CommandLine<ImageOptions>{
          .rows = kImageOptions, .optionPrefix = "-", .positional = TakeImageWord},
      args, o);
  if (o.help) {
    PrintUsage(std::cout);
    return 0;
  }
  if (!error.empty()) return Usage(error);
  if (!o.haveLayout) return Usage("make-image needs a layout" + LayoutList());
  if (o.out.empty()) return Usage("make-image needs -o FILE");
  std::string why;
  const auto image = firmware::MakeSampleImage(o.params, &why);
  if (!image) {
    std::cerr << "isp-sim: " << why << "\n";
    return 1;
  }
  if (!WriteFileAtomically(o.out, *image))
    return FileError("cannot write " + o.out + ": " + std::strerror(errno));
  std::cout << "isp-sim: " << device::Info(o.params.layout).name << " image of " << image->size()
            << " bytes in " << o.out << "\n";
  return 0;
}

// --- The pseudo-terminal host -------------------------------------------------------------------

// One pseudo-terminal with its slave linked at the path. The host keeps the slave open
// itself, so the tool may close and reopen the port without the master seeing a hang-up.
class Pty {
 public:
  Pty() = default;
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;
  ~Pty() { Close(); }

  bool Open(const std::string& link) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return Fail("pty");
    const char* name = ::ptsname(master_);
    if (!name) return Fail("ptsname");
    slaveName_ = name;
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (slave_ < 0) return Fail("slave");
    // The tool opening the slave is its first sign of life when it then waits without saying
    // anything. Watched from here on, so the simulator's own open does not count.
    opens_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (opens_ >= 0 && ::inotify_add_watch(opens_, name, IN_OPEN) < 0) {
      ::close(opens_);
      opens_ = -1;
    }
    termios t{};
    if (::tcgetattr(slave_, &t) == 0) {
      ::cfmakeraw(&t);
      ::cfsetispeed(&t, B115200);
      ::cfsetospeed(&t, B115200);
      ::tcsetattr(slave_, TCSANOW, &t);
    }
    // The link is made only where nothing is: whatever already has the name belongs to
    // someone else (a file of the user's, another simulator's link). symlink() makes the name
    // appear complete in one step, so a tool polling for it never finds a dangling one.
    if (::symlink(slaveName_.c_str(), link.c_str()) != 0) {
      if (errno == EEXIST) {
        std::cerr << "isp-sim: " << link
                  << " already exists; name a path that does not exist yet (the simulator "
                     "makes its link there and removes it at exit)\n";
        Close();
        return false;
      }
      return Fail("cannot make the link " + link);
    }
    link_ = link;
    return true;
  }

  void Close() {
    if (!link_.empty()) {
      char target[256] = {};
      // Only our own link goes: another simulator may own the name by now.
      const auto n = ::readlink(link_.c_str(), target, sizeof target - 1);
      if (n > 0 && slaveName_ == std::string(target, static_cast<std::size_t>(n)))
        ::unlink(link_.c_str());
      link_.clear();
    }
    if (opens_ >= 0) ::close(opens_);
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
    opens_ = slave_ = master_ = -1;
  }

  // Readable when someone opened the slave; -1 when opens cannot be watched.
  int Opens() const { return opens_; }
  // Takes the pending open notices; true when there was one.
  bool TakeOpens() {
    if (opens_ < 0) return false;
    alignas(inotify_event) char buf[4096];
    bool opened = false;
    for (;;) {
      const auto n = ::read(opens_, buf, sizeof buf);
      if (n <= 0) return opened;
      for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
        inotify_event event;
        std::memcpy(&event, buf + at, sizeof event);
        if ((event.mask & IN_OPEN) != 0) opened = true;
        at += static_cast<ssize_t>(sizeof event + event.len);
      }
    }
  }

  // Whether the terminal keeps a parity setting: a pseudo-terminal's driver drops it, so the
  // tool's parity never shows on this side.
  bool KeepsParity() const {
    termios t{};
    if (::tcgetattr(slave_, &t) != 0) return false;
    termios even = t;
    even.c_cflag |= PARENB;
    const bool kept = ::tcsetattr(slave_, TCSANOW, &even) == 0 && ::tcgetattr(slave_, &even) == 0 &&
                      (even.c_cflag & PARENB) != 0;
    ::tcsetattr(slave_, TCSANOW, &t);
    return kept;
  }

  int Master() const { return master_; }
  std::uint32_t Speed() const { return LineSpeed(master_); }
  char Parity() const { return LineParity(master_); }

 private:
  bool Fail(const std::string& what) {
    std::cerr << "isp-sim: " << what << ": " << std::strerror(errno) << "\n";
    Close();
    return false;
  }
  int master_ = -1;
  int slave_ = -1;
  int opens_ = -1;
  std::string slaveName_;
  std::string link_;
};

class Host {
 public:
  Host(SimOptions options)
      : options_(std::move(options)), device_(options_.device), start_(Clock::now()) {
    if (!options_.traceFile.empty()) trace_ = std::fopen(options_.traceFile.c_str(), "w");
    // The trace's times count from here; the steady clock's reading lets a reader line them up
    // with other programs' (the start-up benchmark).
    if (trace_)
      std::fprintf(trace_, "%11.6f -- steady clock %.6f s\n", 0.0,
                   std::chrono::duration<double>(start_.time_since_epoch()).count());
  }
  ~Host() {
    if (trace_) std::fclose(trace_);
  }

  int Run() {
    if (!options_.traceFile.empty() && !trace_)
      return FileError("cannot write the trace file " + options_.traceFile + ": " +
                       std::strerror(errno));
    sigset_t signals;
    sigemptyset(&signals);
    for (int s : {SIGINT, SIGTERM, SIGUSR1, SIGHUP}) sigaddset(&signals, s);
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    signalFd_ = ::signalfd(-1, &signals, SFD_NONBLOCK | SFD_CLOEXEC);
    if (signalFd_ < 0) {
      std::perror("isp-sim: signalfd");
      return 1;
    }
    if (!pty_.Open(options_.link)) return kFileError;
    if (!pty_.KeepsParity()) {
      SetParityVisible(false);
      if (trace_)
        std::fprintf(trace_, "%11.6f -- the line shows no parity: speed alone counts\n", Seconds());
    }
    std::cout << "isp-sim: ready on " << options_.link << std::endl;
    Pump();

    bool running = true;
    auto lastAdvance = Clock::now();
    while (running) {
      // The device's time moves in whole milliseconds; the rest carries over.
      const auto elapsed =
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - lastAdvance);
      device_.Advance(static_cast<std::uint32_t>(elapsed.count()));
      lastAdvance += elapsed;
      if (pty_.Opens() < 0 || Clock::now() < lineSettlesAt_) WatchLine();
      Pump();
      WriteDue();

      // Sleep until the tool writes, opens the port or a signal comes, or the next thing of
      // the simulator's own is due.
      std::optional<Clock::time_point> wake;
      const auto soonest = [&wake](Clock::time_point t) {
        if (!wake || t < *wake) wake = t;
      };
      if (!outgoing_.empty()) soonest(outgoing_.front().sendAt - kWriteAhead);
      if (!incoming_.empty()) soonest(incoming_.front().due);
      if (unplugged_) soonest(replugAt_);
      if (const auto step = device_.TimeStep()) soonest(lastAdvance + *step);
      if (pty_.Opens() < 0 || Clock::now() < lineSettlesAt_) soonest(Clock::now() + kLineWatch);
      timespec timeout{};
      if (wake) {
        const auto left = std::max(*wake - Clock::now(), Clock::duration::zero());
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        timeout.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
        timeout.tv_nsec = static_cast<long>(ns % 1'000'000'000);
      }
      pollfd fds[3] = {
          {signalFd_, POLLIN, 0}, {pty_.Master(), POLLIN, 0}, {pty_.Opens(), POLLIN, 0}};
      const nfds_t nfds = unplugged_ ? 1 : 3;
      if (::ppoll(fds, nfds, wake ? &timeout : nullptr, nullptr) < 0 && errno != EINTR) break;
      if (fds[0].revents & POLLIN) running = HandleSignal();
      if (unplugged_ && Clock::now() >= replugAt_) Replug();
      if (!unplugged_ && nfds == 3 && (fds[2].revents & POLLIN) && pty_.TakeOpens()) ToolOpened();
      if (!unplugged_ && nfds == 3 && (fds[1].revents & POLLIN)) ReadInput();
      DeliverDue();
    }
    SaveFlash();
    pty_.Close();
    return 0;
  }

 private:
  struct Outgoing {
    Clock::time_point due;
    // When the byte goes to the tool: with the last byte of its packet.
    Clock::time_point sendAt;
    std::uint8_t byte;
    std::uint32_t bps;
    char parity;
  };
  struct Incoming {
    Clock::time_point due;
    Bytes bytes;
    std::uint32_t bps;
    char parity;
  };

  // Bytes leave this much before they are due, so a burst at a high speed goes out in a few
  // writes rather than one per byte; an adapter hands bytes over in packets just so.
  static constexpr auto kWriteAhead = std::chrono::milliseconds(1);
  // A USB adapter hands what it received over in packets, not byte by byte: the bytes of a
  // reply reach the tool in packets of at most this many, each once its last byte has
  // crossed the wire. A short reply then costs the tool and the simulator one wake each.
  static constexpr std::size_t kPacketBytes = 4;
  // A short request (a page check, a key) is handed to the device as soon as it is read, its
  // answer timed from when its last byte crosses the wire: the same bytes at the same times,
  // one wake fewer each. A longer one waits until it has crossed, so that the device's own
  // clock never runs far ahead of the line.
  static constexpr auto kEarlyHandOver = std::chrono::milliseconds(5);
  // After an open the tool sets its line within moments: watched this often until then.
  static constexpr auto kLineWatch = std::chrono::milliseconds(10);
  static constexpr auto kLineSettleTime = std::chrono::milliseconds(200);

  // The tool opened its port: it has shown itself, even when its line is as it was.
  void ToolOpened() {
    if (trace_) std::fprintf(trace_, "%11.6f -- the tool opened the port\n", Seconds());
    lineSettlesAt_ = Clock::now() + kLineSettleTime;
    if (!WatchLine()) device_.LineSet(line_.bps, line_.parity);
  }

  // The tool's port settings as the master sees them; a change is the tool opening its port.
  // True when they changed.
  bool WatchLine() {
    if (unplugged_) return false;
    const LineSetting now{pty_.Speed(), pty_.Parity()};
    if (now == line_) return false;
    line_ = now;
    if (trace_) std::fprintf(trace_, "%11.6f -- line %u %c\n", Seconds(), now.bps, now.parity);
    device_.LineSet(now.bps, now.parity);
    return true;
  }

  double Seconds() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }

  void TraceByte(const char* direction, std::uint32_t bps, std::uint8_t byte) {
    if (trace_) std::fprintf(trace_, "%11.6f %s %6u %02X\n", Seconds(), direction, bps, byte);
  }

  static std::chrono::microseconds ByteTime(std::uint32_t bps) {
    return std::chrono::microseconds(bps ? 10'000'000 / bps : 0);
  }

  void ReadInput() {
    std::uint8_t buf[4096];
    const auto n = ::read(pty_.Master(), buf, sizeof buf);
    if (n <= 0) return;  // EIO while the tool has the port closed
    WatchLine();
    const std::uint32_t bps = line_.bps;
    auto due = Clock::now();
    if (options_.device.wireTiming) {
      // The bytes cross the line one after another at the tool's speed.
      due = std::max(due, lineFreeIn_) + ByteTime(bps) * n;
      lineFreeIn_ = due;
    }
    for (ssize_t i = 0; i < n; ++i) TraceByte("rx", bps, buf[i]);
    if (incoming_.empty() && due - Clock::now() <= kEarlyHandOver) {
      device_.Receive(std::span<const std::uint8_t>(buf, static_cast<std::size_t>(n)), bps,
                      line_.parity);
      Pump(due);
      return;
    }
    incoming_.push_back({due, Bytes(buf, buf + n), bps, line_.parity});
  }

  void DeliverDue() {
    while (!incoming_.empty() && incoming_.front().due <= Clock::now()) {
      auto in = std::move(incoming_.front());
      incoming_.pop_front();
      device_.Receive(in.bytes, in.bps, in.parity);
      // The answer is timed from when the request crossed the wire, however late this
      // process woke for it: a device has no wake-up of its own to wait for.
      Pump(in.due);
    }
    WriteDue();
  }

  // Queues what the device said; replies leave in order, each its delay after `now` (when
  // what it answers crossed the wire).
  void Pump(Clock::time_point now = Clock::now()) {
    for (const auto& line : device_.TakeTrace())
      if (trace_) std::fprintf(trace_, "%11.6f -- %s\n", Seconds(), line.c_str());
    for (const auto& r : device_.TakeOutput()) {
      if (r.unplug) {
        Unplug();
        continue;
      }
      auto due = std::max(now + std::chrono::milliseconds(r.delayMs), lastDue_);
      const std::size_t first = outgoing_.size();
      for (std::uint8_t b : r.bytes) {
        if (options_.device.wireTiming) due += ByteTime(r.bitsPerSecond);
        outgoing_.push_back({due, due, b, r.bitsPerSecond, r.parity});
      }
      for (std::size_t i = first; i < outgoing_.size(); ++i) {
        const std::size_t last =
            std::min(first + ((i - first) / kPacketBytes + 1) * kPacketBytes, outgoing_.size()) - 1;
        outgoing_[i].sendAt = outgoing_[last].due;
      }
      lastDue_ = due;
    }
    if (device_.Restarts() != savedRestarts_) {
      savedRestarts_ = device_.Restarts();
      SaveFlash();
    }
  }

  void WriteDue() {
    if (unplugged_ || outgoing_.empty()) return;
    const auto until = Clock::now() + kWriteAhead;
    if (outgoing_.front().sendAt > until) return;
    const LineSetting reader{pty_.Speed(), pty_.Parity()};
    Bytes batch;
    while (!outgoing_.empty() && outgoing_.front().sendAt <= until) {
      const auto out = outgoing_.front();
      outgoing_.pop_front();
      const std::uint8_t byte = ReadAs(out.byte, {out.bps, out.parity}, reader);
      TraceByte("tx", out.bps, byte);
      batch.push_back(byte);
    }
    if (::write(pty_.Master(), batch.data(), batch.size()) != static_cast<ssize_t>(batch.size()) &&
        trace_)
      std::fprintf(trace_, "%11.6f -- write failed: %s\n", Seconds(), std::strerror(errno));
  }

  void Unplug() {
    if (trace_)
      std::fprintf(trace_, "%11.6f -- unplugged for %u ms\n", Seconds(), options_.unplugMs);
    pty_.Close();
    outgoing_.clear();
    incoming_.clear();
    unplugged_ = true;
    replugAt_ = Clock::now() + std::chrono::milliseconds(options_.unplugMs);
  }

  void Replug() {
    unplugged_ = false;
    if (!pty_.Open(options_.link)) {
      unplugged_ = true;
      replugAt_ = Clock::now() + std::chrono::milliseconds(options_.unplugMs);
      return;
    }
    if (trace_) std::fprintf(trace_, "%11.6f -- plugged in again\n", Seconds());
  }

  bool HandleSignal() {
    signalfd_siginfo info{};
    bool keepRunning = true;
    while (::read(signalFd_, &info, sizeof info) == sizeof info) {
      if (info.ssi_signo == SIGUSR1) {
        device_.PowerCycle();
        Pump();
      } else {
        keepRunning = false;
      }
    }
    return keepRunning;
  }

  void SaveFlash() {
    if (options_.flashFile.empty()) return;
    if (!WriteFileAtomically(options_.flashFile, device_.Flash()))
      std::cerr << "isp-sim: cannot write " << options_.flashFile << ": " << std::strerror(errno)
                << "\n";
  }

  SimOptions options_;
  Device device_;
  Clock::time_point start_;
  Pty pty_;
  int signalFd_ = -1;
  std::FILE* trace_ = nullptr;
  std::deque<Outgoing> outgoing_;
  std::deque<Incoming> incoming_;
  Clock::time_point lastDue_{};
  Clock::time_point lineFreeIn_{};
  bool unplugged_ = false;
  LineSetting line_{115200, 'N'};
  Clock::time_point replugAt_{};
  Clock::time_point lineSettlesAt_{};
  std::uint32_t savedRestarts_ = 0;
};

// What the options leave to check together; "" when they make a simulator.
std::string MissingOrClashing(const SimOptions& o) {
  if (o.link.empty()) return "--link PATH is needed";
  if (!o.haveKind || !o.haveLayout) return "--kind and --layout are needed";
  if (o.device.talkingCard == o.device.cardAddress)
    return "the talking card needs an address of its own, not the card's";
  return {};
}

// The initial flash: --flash-from, else the flash file when it exists (a missing one is a
// blank chip). A file that is there but unreadable, or sized for another chip, is refused:
// used anyway, the flash file would be overwritten with something else at exit. Returns the
// exit code of a refusal, nullopt when the flash is set.
std::optional<int> LoadInitialFlash(SimOptions& o) {
  const std::string& from = o.flashFrom.empty() ? o.flashFile : o.flashFrom;
  std::error_code ec;
  if (!o.flashFile.empty() && std::filesystem::exists(o.flashFile, ec)) {
    // It is written back on every restart: refuse now what could not be written then.
    const std::string problem = Unreadable(o.flashFile, "flash file");
    if (!problem.empty()) return FileError(problem);
  }
  if (o.flashFrom.empty() && (from.empty() || !std::filesystem::exists(from, ec)))
    return std::nullopt;
  const std::string problem = Unreadable(from, "flash file");
  if (!problem.empty()) return FileError(problem);
  auto bytes = ReadFile(from);
  if (!bytes) return FileError("cannot read the flash file " + from + ": " + std::strerror(errno));
  const auto& info = device::Info(o.device.layout);
  if (bytes->size() != info.imageSize) {
    std::cerr << "isp-sim: " << from << " holds " << bytes->size() << " bytes, but the flash of "
              << info.name << " holds " << info.imageSize
              << "; name another file or the matching --layout\n";
    return kFileError;
  }
  o.device.flash = std::move(*bytes);
  return std::nullopt;
}

int SimCommand(const std::vector<std::string>& args) {
  SimOptions o;
  const std::string error = cli::ParseOptions(
      cli::CommandLine<SimOptions>{.rows = kSimOptions, .optionPrefix = "-"}, args, o);
  if (o.help) {
    PrintUsage(std::cout);
    return 0;
  }
  if (!error.empty()) return Usage(error);
  if (const std::string problem = MissingOrClashing(o); !problem.empty()) return Usage(problem);
  if (const auto refused = LoadInitialFlash(o)) return *refused;
  Host host(std::move(o));
  return host.Run();
}

}  // namespace
}  // namespace isp::tools::sim

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && args[0] == "--version") {
    std::cout << "isp-sim " << ISP_VERSION << "\n";
    return 0;
  }
  if (args.size() == 1 && args[0] == "kinds") return isp::tools::sim::KindsCommand();
  if (!args.empty() && args[0] == "make-image") {
    args.erase(args.begin());
    return isp::tools::sim::MakeImageCommand(args);
  }
  return isp::tools::sim::SimCommand(args);
}

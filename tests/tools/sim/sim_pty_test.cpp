// The isp-sim program itself, driven through a pseudo-terminal by the tool's own serial port
// backend and link code.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>
#include <string>

#include "components/clock.h"
#include "components/posix_port.h"
#include "components/serial_port.h"
#include "cycle/loader.h"
#include "device/device_constants.h"
#include "device/layouts.h"
#include "firmware/identity.h"
#include "firmware/sample_image.h"
#include "link/link.h"
#include "tests/support/recording_ui.h"
#include "tests/support/temp_dir.h"

namespace isp::tools::sim {
namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

class SimProcess {
 public:
  // `errors`: a file that takes standard error (empty: inherited).
  explicit SimProcess(const std::vector<std::string>& args, const std::string& errors = {}) {
    int out[2];
    if (::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      if (!errors.empty()) {
        const int fd = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) ::dup2(fd, 2);
      }
      ::close(out[0]);
      std::vector<char*> argv = {const_cast<char*>(ISP_SIM_PATH)};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(ISP_SIM_PATH, argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    out_ = out[0];
  }
  ~SimProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }
  // The first line of standard output, or "" after five seconds.
  std::string FirstLine() {
    std::string line;
    char c;
    while (line.find('\n') == std::string::npos) {
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, 5000) <= 0 || ::read(out_, &c, 1) != 1) return "";
      line.push_back(c);
    }
    return line;
  }
  int Terminate() {
    ::kill(pid_, SIGTERM);
    return Wait();
  }
  // The exit code once the program has ended by itself (-1 when a signal ended it).
  int Wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

TEST(SimProgram, ServesTheLoaderOverAPseudoTerminal) {
  testing::TempDir dir;
  const std::string link = dir.File("link"), flash = dir.File("flash.bin"),
                    trace = dir.File("trace.txt");
  firmware::SampleImageParams p;
  p.layout = device::ImageLayout::Image2100;
  p.kind = 59;
  p.version = "1.23";
  const auto image = *firmware::MakeSampleImage(p);
  std::ofstream(flash, std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data()),
             static_cast<std::streamsize>(image.size()));

  // Switched on with its loader announcing itself at 115200 bit/s, as after a restart entry.
  SimProcess sim({"--link", link, "--kind", "59", "--power-cycle", "--layout", "Image2100",
                  "--flash", flash, "--trace", trace});
  ASSERT_EQ(sim.FirstLine(), "isp-sim: ready on " + link + "\n");

  components::SteadyClock clock;
  testing::RecordingUi ui;
  components::PosixPortBackend backend;
  components::SerialPort port(backend, clock, ui);
  link::Link l(port, clock, ui);
  l.config.dialect = device::DialectOf(p.layout);
  l.config.hardwareKind = 59;
  port.SelectedPort = link;
  ASSERT_TRUE(port.RSinit(1, 'N'));
  auto read = [&](std::size_t n) {
    Bytes out;
    l.wait.timeoutCounter = 1200;
    while (out.size() < n) {
      const auto b = l.NextByte();
      if (!b) break;
      out.push_back(*b);
    }
    return out;
  };
  // The loader's announcement, then its ready text after the start string.
  EXPECT_EQ(read(1), Bytes{'?'});
  const auto start = device::kStartString;
  l.LinkSend(Bytes(start.begin(), start.end()));
  Bytes said = read(9);
  while (said.size() >= 9 && said.front() == '?') {  // announced again before it heard it
    said.erase(said.begin());
    const auto more = read(1);
    said.insert(said.end(), more.begin(), more.end());
  }
  EXPECT_EQ(said, Bytes({'I', 'S', 'P', ' ', 'R', 'E', 'A', 'D', 'Y'}));
  l.Resync();
  ASSERT_FALSE(l.wait.stopRequested);

  l.SendRecord(Bytes{0x57});
  const Bytes header = read(65);
  ASSERT_EQ(header.size(), 65u);
  firmware::ProgramIdentity id;
  std::uint8_t language = 0;
  firmware::ParseProgramHeader(std::span(header).first(64), id, language);
  EXPECT_EQ(id.kind, 59);
  EXPECT_EQ(id.text.substr(0, 4), "1.23");

  // At another speed than the loader's the request arrives garbled and goes unanswered.
  ASSERT_TRUE(port.RSinit(12, 'N'));
  l.SendRecord(Bytes{0x59});
  EXPECT_TRUE(read(6).size() < 6);
  ASSERT_TRUE(port.RSinit(1, 'N'));
  l.Resync();
  cycle::LoaderCommand(l, ui, Bytes{0xF4});
  EXPECT_FALSE(l.wait.stopRequested);
  port.RSdone();

  EXPECT_EQ(sim.Terminate(), 0);
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
  std::ifstream in(flash, std::ios::binary);
  const Bytes written((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(written, image);
  std::ifstream t(trace);
  const std::string text((std::istreambuf_iterator<char>(t)), {});
  EXPECT_NE(text.find(" rx 115200 00"), std::string::npos);
  EXPECT_NE(text.find(" tx 115200 2B"), std::string::npos);
  EXPECT_NE(text.find(" rx   9600 "), std::string::npos);
}

TEST(SimProgram, MakeImageWritesAnImageNamingItsProgram) {
  testing::TempDir dir;
  const std::string out = dir.File("m.bin");
  SimProcess sim({"make-image", "Image21840", "-o", out, "--kind", "93", "--version", "3.22",
                  "--description", "LCD keypad"});
  ASSERT_EQ(sim.Wait(), 0);
  std::ifstream in(out, std::ios::binary);
  const Bytes image((std::istreambuf_iterator<char>(in)), {});
  const auto& info = device::Info(device::ImageLayout::Image21840);
  ASSERT_EQ(image.size(), info.imageSize);
  firmware::ProgramIdentity id;
  std::uint8_t language = 0;
  firmware::ParseProgramHeader(std::span(image).subspan(info.headerOffset, 64), id, language);
  EXPECT_EQ(id.kind, 93);
  EXPECT_EQ(id.text.substr(0, 26), "3.22 2026-01-01 LCD keypad");
}

// A write that cannot complete (here: the name is taken by a folder) fails the command and
// leaves neither a half-written file nor its temporary beside it; a trace file that cannot be
// created is refused before the device goes on line.
TEST(SimProgram, FailedWritesLeaveNothingBehind) {
  testing::TempDir dir;
  const std::string taken = dir.File("taken");
  fs::create_directory(taken);
  SimProcess make({"make-image", "Image8000", "--kind", "1", "-o", taken});
  EXPECT_EQ(make.Wait(), 2);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 1);

  SimProcess sim({"--link", dir.File("link"), "--kind", "1", "--layout", "Image8000", "--trace",
                  dir.File("no-such-folder/trace.txt")});
  EXPECT_EQ(sim.FirstLine(), "");
  EXPECT_EQ(sim.Terminate(), 2);
  EXPECT_FALSE(fs::exists(dir.File("link")));
}

// make-image takes the kind its help names as default; a leap day is a day.
TEST(SimProgram, MakeImageDefaultsAndVersion) {
  testing::TempDir dir;
  SimProcess make({"make-image", "Image8000", "--date", "2028-02-29", "-o", dir.File("a.bin")});
  EXPECT_EQ(make.Wait(), 0);
  EXPECT_TRUE(fs::exists(dir.File("a.bin")));
  SimProcess version({"--version"});
  EXPECT_EQ(version.FirstLine().rfind("isp-sim ", 0), 0u);
  EXPECT_EQ(version.Wait(), 0);
  SimProcess kinds({"kinds"});
  EXPECT_EQ(kinds.FirstLine().rfind("1\t", 0), 0u);
}

TEST(SimProgram, RejectsBadArguments) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--kind", "1"},
        {"--link", "/tmp/x", "--kind", "1", "--layout", "Image9"},
        {"--link", "/tmp/x", "--kind", "1", "--layout", "Image8000", "--faults", "drop=7"},
        {"make-image", "Image6300", "--kind", "1", "--format", "0", "-o", "/tmp/never"},
        {"make-image", "Image9000", "--kind", "1", "-o", "/tmp/never"},
        {"make-image", "Image8000", "--kind", "1"},
        {"make-image", "Image8000", "--kind", "300", "-o", "/tmp/never"},
        {"make-image", "Image8000", "--date", "2026-02-29", "-o", "/tmp/never"},
        {"make-image", "Image8000", "--date", "2026-13-01", "-o", "/tmp/never"},
        {"--link", "/tmp/x", "--kind", "38", "--layout", "Image8000"},  // no such kind
        {"--link", "/tmp/x", "--kind", "1", "--layout", "Image8000", "--app-speed", "12345"},
        {"--link", "/tmp/x", "--kind", "14", "--layout", "Image8000", "--card-address", "16"},
        // The card cannot be the one that talks out of turn.
        {"--link", "/tmp/x", "--kind", "14", "--layout", "Image8000", "--card-address", "3",
         "--talking-card", "3"}}) {
    SimProcess sim(args);
    // Each ends by itself with an error and never reports ready.
    EXPECT_EQ(sim.FirstLine(), "");
    EXPECT_NE(sim.Terminate(), 0);
  }
}

// Each refusal says what is wrong, then one line to --help, and ends with 2; make-image
// refuses the kinds the simulator refuses.
TEST(SimProgram, RefusalsNameTheArgumentAndPointToHelp) {
  testing::TempDir dir;
  const std::string errors = dir.File("errors");
  const struct {
    std::vector<std::string> args;
    std::string said;
  } cases[] = {
      {{"--frob"}, "isp-sim: unknown option --frob"},
      {{"--link", "/tmp/x", "--frob", "1"}, "isp-sim: unknown option --frob"},
      {{"--link"}, "isp-sim: --link needs a path that does not exist yet, got nothing"},
      {{"stray"}, "isp-sim: unexpected argument stray"},
      {{"--link", "/tmp/x", "--kind", "38", "--layout", "Image8000"},
       "isp-sim: no hardware kind 38; the kinds are 1 to 37"},
      {{"make-image", "Image8000", "--kind", "38", "-o", dir.File("never")},
       "isp-sim: no hardware kind 38; the kinds are 1 to 37"},
      {{"make-image", "Image8000", "--frob", "1", "-o", dir.File("never")},
       "isp-sim: unknown option --frob"},
      {{"make-image", "Image8000", "--kind"}, "isp-sim: --kind needs a hardware kind, got nothing"},
  };
  for (const auto& c : cases) {
    SimProcess sim(c.args, errors);
    EXPECT_EQ(sim.Wait(), 2) << c.said;
    std::ifstream in(errors);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 2u) << c.said;
    EXPECT_EQ(lines[0].rfind(c.said, 0), 0u) << lines[0];
    EXPECT_EQ(lines[1], "isp-sim: see isp-sim --help for the options");
  }
  EXPECT_FALSE(fs::exists(dir.File("never")));
  // Kind 0 stays possible for an image: a program that names no kind.
  SimProcess none({"make-image", "Image8000", "--kind", "0", "-o", dir.File("none.bin")});
  EXPECT_EQ(none.Wait(), 0);
  // A value after "=" is the same as the next word.
  SimProcess joined(
      {"make-image", "--layout=Image8000", "--kind=0", "-o=" + dir.File("joined.bin")});
  EXPECT_EQ(joined.Wait(), 0);
  EXPECT_TRUE(fs::exists(dir.File("joined.bin")));
}

// A flash file sized for another chip is refused and left as it was: taken as it is, it would
// be padded or cut and written back over itself at exit.
TEST(SimProgram, RefusesAFlashFileOfAnotherSize) {
  testing::TempDir dir;
  const std::string flash = dir.File("flash.bin");
  const Bytes other(0x10000, 0x5A);  // an Image10000 device's flash
  std::ofstream(flash, std::ios::binary)
      .write(reinterpret_cast<const char*>(other.data()),
             static_cast<std::streamsize>(other.size()));
  SimProcess sim(
      {"--link", dir.File("link"), "--kind", "1", "--layout", "Image8000", "--flash", flash});
  EXPECT_EQ(sim.FirstLine(), "");
  EXPECT_EQ(sim.Terminate(), 2);
  std::ifstream in(flash, std::ios::binary);
  EXPECT_EQ(Bytes((std::istreambuf_iterator<char>(in)), {}), other);
}

std::string Text(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The link goes only where nothing is: a file of the user's under that name stays as it was,
// and no temporary link is left beside it.
TEST(SimProgram, RefusesALinkPathThatExists) {
  testing::TempDir dir;
  const std::string mine = dir.File("notes.txt");
  std::ofstream(mine) << "keep me\n";
  const std::string errors = dir.File("errors");
  SimProcess sim({"--link", mine, "--kind", "1", "--layout", "Image8000"}, errors);
  EXPECT_EQ(sim.FirstLine(), "");
  EXPECT_EQ(sim.Wait(), 2);
  EXPECT_FALSE(fs::is_symlink(mine));
  EXPECT_EQ(Text(mine), "keep me\n");
  EXPECT_NE(Text(errors).find(mine + " already exists"), std::string::npos) << Text(errors);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 2);
}

// A folder where a flash file is named is a message and code 2, never a crash.
TEST(SimProgram, RefusesAFolderAsFlashFile) {
  testing::TempDir dir;
  const std::string folder = dir.File("flash");
  fs::create_directory(folder);
  for (const char* option : {"--flash", "--flash-from"}) {
    const std::string errors = dir.File("errors");
    SimProcess sim(
        {"--link", dir.File("link"), "--kind", "1", "--layout", "Image8000", option, folder},
        errors);
    EXPECT_EQ(sim.Wait(), 2) << option;
    EXPECT_NE(Text(errors).find(folder + " is a directory"), std::string::npos) << Text(errors);
    EXPECT_FALSE(fs::exists(dir.File("link")));
  }
}

}  // namespace
}  // namespace isp::tools::sim

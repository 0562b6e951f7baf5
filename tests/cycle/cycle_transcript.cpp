// Whole Program actions against the simulated device over every layout, several loader
// versions, the automatic and the interactive modes, every kind's entry and a set of line and
// device faults. Each run is written to <dir>/<run>.txt: every user-interface call, every
// byte on the wire (with its direction and the fake time) and how the action ended. Two trees
// written by two builds must be identical when a change leaves behaviour as it was.
//
// Usage: cycle_transcript <dir> [name-filter]
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "firmware/kinds.h"
#include "tests/cycle/sim_bench.h"

namespace isp::cycle::test {
namespace {

// Two uppercase digits a byte without separators, so {0x0A, 0xFF} gives "0AFF" and an empty span
// an empty string. The buffer needs room for the two digits and the terminator.
std::string HexOf(std::span<const std::uint8_t> bytes) {
  std::string out;
  char buf[4];
  for (auto b : bytes) {
    std::snprintf(buf, sizeof buf, "%02X", b);
    out += buf;
  }
  return out;
}

enum class Mode { FullAuto, FullAutoUnattended, Auto, Interactive, InteractiveRestart };

// These words end up in run names, and so in the names of the files written. Changing one makes
// its runs show up as missing and added files when two trees are compared.
const char* ModeName(Mode m) {
  switch (m) {
    case Mode::FullAuto:
      return "fullauto";
    case Mode::FullAutoUnattended:
      return "fullauto-nobody";
    case Mode::Auto:
      return "auto";
    case Mode::Interactive:
      return "interactive";
    case Mode::InteractiveRestart:
      return "restart";
  }
  // Reached only for a value outside the enumeration, since each enumerator returns above.
  return "?";
}

// One run of the matrix. The defaults describe a faultless full-auto run on a blank device with a
// person present, so the builders below set only what differs.
struct Run {
  std::string name;
  ImageLayout layout = ImageLayout::Image8000;
  std::uint8_t kind = 1;
  std::string loader = "1.10";
  Mode mode = Mode::FullAuto;
  // Parsed by sim::ParseFaults when the run starts; an empty string skips the parsing and leaves
  // the device's default faults.
  std::string faults;
  std::uint64_t seed = 1;
  enum class Flash { Blank, Same, Newer } flash = Flash::Blank;
  bool person = true;
  int retryYes = 2;  // "Error - try again ?" answered Yes this often, then No
  bool checkOnly = false;
  std::uint64_t forcedStopMs = 200000;  // fake time between forced stops
};

// Runs one action and returns its transcript as text. The hooks set below capture the log, the
// counters and the bench by reference, so they are valid only inside this call, and the log is
// declared before the bench that writes to it.
std::string Write(const Run& r) {
  std::ostringstream log;
  firmware::SampleImageParams params;
  params.layout = r.layout;
  params.kind = r.kind;
  params.version = "1.00";
  // The image's seed comes from the kind, while the run's own seed goes to the device. Runs that
  // differ only in seed therefore program the same image.
  params.seed = r.kind;
  const Bytes image = SimImage(params);
  sim::DeviceConfig config;
  config.kind = r.kind;
  config.layout = r.layout;
  config.loaderVersion = r.loader;
  config.person = r.person;
  config.seed = r.seed;
  if (r.flash == Run::Flash::Same) config.flash = image;
  if (r.flash == Run::Flash::Newer) {
    // Starts from the same layout and kind, then raises the version from 1.00 to 1.10 and changes
    // the seed.
    auto newer = params;
    newer.version = "1.10";
    newer.seed = 99;
    config.flash = SimImage(newer);
  }
  // A fault list that does not parse ends the whole process with code 2 instead of skipping the
  // run; transcripts of earlier runs stay on disk.
  if (!r.faults.empty()) {
    std::string error;
    auto plan = sim::ParseFaults(r.faults, &error);
    if (!plan) {
      std::cerr << r.name << ": " << error << "\n";
      std::exit(2);
    }
    config.faults = *plan;
  }
  SimBench bench({image}, config);
  auto& clock = bench.clock;
  // Consecutive pump calls are counted and written as one line, such as "1200 pump x3". The time
  // is that of the flush, not of the first pump.
  std::uint64_t pumps = 0;
  auto flush = [&] {
    if (pumps != 0) log << clock.NowMs() << " pump x" << pumps << "\n";
    pumps = 0;
  };
  // Every logged line first writes out the pending pump count, which keeps the pumps in their
  // place before the event that ended them.
  auto line = [&](std::string_view text) {
    flush();
    log << clock.NowMs() << " " << text << "\n";
  };
  bench.ui.onCall = [&](std::string_view call) {
    if (call == "pump") {
      ++pumps;
      return;
    }
    line(call);
  };
  // The bench's own handler is copied before it is replaced, and the wrapper calls the copy.
  // Calling bench.backend.device from inside the wrapper would recurse without end. The bytes are
  // logged before they are passed on, so what the device logs in response follows them. The open
  // hook below works the same way.
  auto device = bench.backend.device;
  bench.backend.device = [&, device](std::span<const std::uint8_t> written, std::uint32_t bps) {
    line("tx " + std::to_string(bps) + bench.backend.Parity() + " " + HexOf(written));
    device(written, bps);
  };
  auto onOpen = bench.backend.onOpen;
  bench.backend.onOpen = [&, onOpen](std::uint32_t bps, char parity) {
    line("open " + std::to_string(bps) + parity);
    onOpen(bps, parity);
  };
  // This hook could alter the replies, but here it only logs them, first the simulator's trace and
  // then each reply with its delay, speed, parity and bytes.
  bench.tamper = [&](const std::vector<std::string>& trace, std::vector<sim::Reply>& replies) {
    for (const auto& t : trace) line("sim " + t);
    for (const auto& reply : replies) {
      if (reply.unplug)
        line("rx unplug");
      else
        line("rx +" + std::to_string(reply.delayMs) + " " + std::to_string(reply.bitsPerSecond) +
             reply.parity + " " + HexOf(reply.bytes));
    }
  };
  // With retryYes at 2 the counter gives 0 < 2 and 1 < 2, two times Yes, then 2 < 2, No. The
  // answer is pushed to the front so that it comes before any already queued. Other boxes get the
  // default, Yes.
  int retries = 0;
  bench.ui.defaultBoxAnswer = true;
  bench.ui.onMessageBox = [&](const testing::RecordingUi::Box& box) {
    if (box.text.starts_with("Error - try again ?"))
      bench.ui.boxAnswers.push_front(retries++ < r.retryYes);
  };
  // 255 is the number that the card address dialog gives its "auto" item.
  bench.ui.chooseAnswers = {255};
  // A run that would go on for ever (an interactive wait without a time-out, a verify that
  // keeps failing with Stop disabled) is stopped every 200 s of fake time: by Stop when it is
  // enabled, else as if the line stopped the operation.
  std::uint64_t stopAt = clock.NowMs() + r.forcedStopMs;
  // The next deadline is counted from the present time, not from the old deadline, so one long
  // jump of the clock causes one stop and not several. With 200000 ms, a deadline met at 200350 is
  // followed by one at 400350. It is moved before the stop is made, so a clock advance during the
  // stop does not fire it again.
  bench.onTime = [&](std::uint64_t now) {
    if (now < stopAt) return;
    stopAt = now + r.forcedStopMs;
    line(bench.S().stopEnabled ? "stop pressed" : "stop forced");
    if (bench.S().stopEnabled)
      IstopClick(bench.S());
    else
      bench.S().link.Stop();
  };
  // The unattended full-auto mode differs from the plain one only in the user interface's flag.
  // Whether a person acts at the device is set separately, by the run's person field.
  switch (r.mode) {
    case Mode::FullAuto:
      bench.Automatic(true, false);
      break;
    case Mode::FullAutoUnattended:
      bench.Automatic(true, false);
      bench.ui.unattended = true;
      break;
    case Mode::Auto:
      bench.Automatic(false, false);
      bench.ui.unattended = true;
      break;
    case Mode::Interactive:
      break;
    case Mode::InteractiveRestart:
      bench.S().options.restart = true;
      break;
  }
  bench.S().modes.checkOnly = r.checkOnly;
  bench.Press();
  // Pumps after the last logged line would otherwise be lost, as only a new line flushes them.
  flush();
  const auto& s = bench.S();
  // Sweep reads this line back: it looks for "end exit=" followed by one digit, and for " now=" up
  // to the line's end. Keep both forms, and keep now= last.
  log << "end exit=" << bench.ExitCode() << " check=" << static_cast<int>(CheckExitCode(s))
      << " loaderReached=" << s.state.loaderReached << " terminate=" << s.terminateApp
      << " stoppedByUser=" << s.link.wait.stoppedByUser << " portLost=" << s.link.wait.portLost
      << " stop=" << s.link.wait.stopRequested << " port=" << s.port.SelectedPort
      << " restarts=" << bench.device.Restarts() << " flash=" << bench.FlashHolds(image)
      << " now=" << clock.NowMs() << "\n";
  // Port events follow the end line with their own times. Writes are left out because the tx lines
  // already show them.
  for (const auto& e : bench.backend.events) {
    if (e.kind == testing::FakePortBackend::EventKind::Write) continue;
    log << "event " << static_cast<int>(e.kind) << " " << e.timeMs << " " << e.name << " "
        << e.bps << e.parity << " " << e.on << "\n";
  }
  return log.str();
}

// Builds the full list in a fixed order. Each name must be unique, because it becomes a file name
// and a second run of the same name would overwrite the first.
std::vector<Run> Runs() {
  std::vector<Run> runs;
  struct LayoutKind {
    ImageLayout layout;
    std::uint8_t kind;
  };
  // Each layout is paired with one kind and gives 18 runs: five loaders in two modes, then two
  // flash contents in two modes, each with and without check only. The 14 layouts make 252.
  const LayoutKind layouts[] = {
      {ImageLayout::Image7000, 18},   {ImageLayout::Image8000, 1},
      {ImageLayout::ImageE000, 1},    {ImageLayout::Image10000, 9},
      {ImageLayout::Image80000, 37},  {ImageLayout::Image1E000, 27},
      {ImageLayout::Image6300, 47},   {ImageLayout::ImageD680, 13},
      {ImageLayout::ImageE700, 1},    {ImageLayout::Image3FF00, 1},
      {ImageLayout::Image81F00, 1},   {ImageLayout::Image2100, 5},
      {ImageLayout::Image8820, 1},    {ImageLayout::Image21840, 58},
  };
  const char* loaders[] = {"1.05", "1.06", "1.08", "1.10", "old"};
  const Mode modes[] = {Mode::FullAuto, Mode::Interactive};
  for (const auto& lk : layouts) {
    const std::string lname(device::Info(lk.layout).name);
    for (const char* loader : loaders) {
      for (const Mode mode : modes) {
        Run r;
        r.layout = lk.layout;
        r.kind = lk.kind;
        r.loader = loader;
        r.mode = mode;
        r.name = "layout-" + lname + "-" + loader + "-" + ModeName(mode);
        runs.push_back(r);
      }
    }
    for (const auto flash : {Run::Flash::Same, Run::Flash::Newer}) {
      for (const Mode mode : {Mode::FullAuto, Mode::Interactive}) {
        Run r;
        r.layout = lk.layout;
        r.kind = lk.kind;
        r.mode = mode;
        r.flash = flash;
        r.name = "layout-" + lname + (flash == Run::Flash::Same ? "-same-" : "-newer-") +
                 ModeName(mode);
        runs.push_back(r);
        // The same run is added a second time with only the name and checkOnly changed, so the
        // pair shows what checking alone does differently.
        r.name += "-check";
        r.checkOnly = true;
        runs.push_back(r);
      }
    }
  }
  // Every kind's entry, with and without a person, a silent device included.
  for (const auto& k : firmware::Kinds()) {
    for (const Mode mode : {Mode::FullAuto, Mode::InteractiveRestart, Mode::Interactive}) {
      Run r;
      r.layout = ImageLayout::Image2100;
      r.kind = k.kind;
      r.mode = mode;
      r.name = "kind-" + std::to_string(k.kind) + "-" + ModeName(mode);
      runs.push_back(r);
    }
    for (const Mode mode : {Mode::FullAuto, Mode::Interactive, Mode::InteractiveRestart}) {
      Run r;
      r.layout = ImageLayout::Image2100;
      r.kind = k.kind;
      r.mode = mode;
      r.faults = "silent-after=entry:0";
      r.person = false;
      r.name = "kind-" + std::to_string(k.kind) + "-silent-" + ModeName(mode);
      runs.push_back(r);
    }
  }
  // Faults.
  const LayoutKind faulted[] = {{ImageLayout::Image8000, 1},
                                {ImageLayout::Image2100, 5},
                                {ImageLayout::ImageD680, 13},
                                {ImageLayout::Image80000, 37},
                                {ImageLayout::Image1E000, 27}};
  // Each of the 15 stages gets three faults, 45 in all; the six added below make 51.
  const char* stages[] = {"ready",   "key",   "speed",   "version", "keyblock", "options",
                          "timing",  "header", "identity", "compare", "erase",   "blank",
                          "program:10", "verify",  "restart"};
  std::vector<std::string> faults;
  for (const char* st : stages) {
    faults.push_back(std::string("silent-after=") + st);
    faults.push_back(std::string("nak-at=") + st);
    faults.push_back(std::string("unplug-at=") + st);
  }
  faults.push_back("flip=0.002");
  faults.push_back("drop=0.002");
  faults.push_back("noise=0.002");
  faults.push_back("nak=0.05");
  faults.push_back("corrupt-at=program:3");
  faults.push_back("flip=0.001,drop=0.001,nak=0.02");
  for (const auto& lk : faulted) {
    const std::string lname(device::Info(lk.layout).name);
    for (const auto& f : faults) {
      for (const Mode mode : {Mode::FullAuto, Mode::FullAutoUnattended, Mode::Auto,
                              Mode::Interactive}) {
        for (std::uint64_t seed : {1, 2}) {
          // A dot marks a fault given as a rate, whose outcome depends on the seed, so only those
          // run with seed 2 as well. "flip=0.002" runs twice, "nak-at=program:10" once. A new rate
          // written without a dot would get one seed only.
          if (seed == 2 && f.find('.') == std::string::npos) continue;
          Run r;
          r.layout = lk.layout;
          r.kind = lk.kind;
          r.loader = "1.06";
          r.mode = mode;
          r.faults = f;
          r.seed = seed;
          r.name = "fault-" + lname + "-" + f + "-" + ModeName(mode) + "-" + std::to_string(seed);
          // Makes the fault list usable in a file name, as Windows does not allow a colon there:
          // "nak-at=program:10" becomes "nak-at_program_10".
          for (auto& c : r.name)
            if (c == ':' || c == ',' || c == '=') c = '_';
          runs.push_back(r);
        }
      }
    }
  }
  return runs;
}

}  // namespace
}  // namespace isp::cycle::test

// Seeded unattended actions of one layout under one fault list, as the fault campaign makes
// them but in fake time: one line per run, and the transcript of every run that did not reach
// 6 (of every run with --all).
int Sweep(const std::filesystem::path& dir, int argc, char** argv) {
  using namespace isp::cycle::test;
  // The four required values are argv[3] to argv[6], after the directory and "--sweep".
  if (argc < 7) {
    std::cerr << "usage: cycle_transcript <dir> --sweep <layout> <faults> <first-seed> <runs> "
                 "[kind] [loader] [--all]\n";
    return 2;
  }
  const auto layout = isp::device::LayoutFromName(argv[3]);
  if (!layout) {
    std::cerr << "unknown layout " << argv[3] << "\n";
    return 2;
  }
  Run r;
  r.layout = *layout;
  // Kind and loader are read by position, so a loader can be given only after a kind.
  r.kind = static_cast<std::uint8_t>(argc > 7 ? std::stoi(argv[7]) : 1);
  r.loader = argc > 8 ? argv[8] : "1.05";
  r.mode = Mode::FullAutoUnattended;
  r.faults = argv[4];
  r.person = false;
  // Six hours of fake time, 108 times the default, so that long recoveries are rarely cut short by
  // a forced stop.
  r.forcedStopMs = 6ull * 3600 * 1000;
  const bool all = std::string(argv[argc - 1]) == "--all";
  const auto first = std::stoull(argv[5]);
  const auto count = std::stoull(argv[6]);
  int reached = 0;
  // Seeds run from first to first + count - 1: 10 and 3 give 10, 11 and 12. Only the seed and the
  // name change between runs.
  for (auto seed = first; seed < first + count; ++seed) {
    r.seed = seed;
    r.name = std::string(argv[3]) + "-" + std::to_string(seed);
    const auto text = Write(r);
    // The search goes backwards because the end line stands near the end, before the port events.
    // "end exit=" is nine characters long, so at + 9 is the digit of the code; -1 means no end
    // line was found.
    const auto at = text.rfind("end exit=");
    const int exitCode = at == std::string::npos ? -1 : text[at + 9] - '0';
    std::string why;
    // Each match overwrites the one before, so the last reason given is printed; it stays empty
    // when the run never gave up.
    for (auto from = text.find("add Gave up"); from != std::string::npos;
         from = text.find("add Gave up", from + 1))
      why = text.substr(from, text.find('\n', from) - from);
    const auto nowAt = text.find(" now=", at);
    std::cout << r.name << " exit=" << exitCode << " "
              << text.substr(nowAt + 1, text.find('\n', nowAt) - nowAt - 1) << " " << why
              << std::endl;
    if (exitCode == 6) ++reached;
    if (exitCode != 6 || all) std::ofstream(dir / (r.name + ".txt"), std::ios::binary) << text;
  }
  std::cout << reached << " of " << count << " reached 6\n";
  return 0;
}

int main(int argc, char** argv) {
  using namespace isp::cycle::test;
  if (argc < 2) {
    std::cerr << "usage: cycle_transcript <dir> [name-filter]\n";
    return 2;
  }
  // Tested before the filter is read, since "--sweep" stands in the filter's place.
  if (argc > 2 && std::string(argv[2]) == "--sweep") {
    std::filesystem::create_directories(argv[1]);
    return Sweep(argv[1], argc, argv);
  }
  const std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);
  // A plain substring match: "kind-1" also selects names beginning "kind-13-", while "kind-1-"
  // does not. An empty filter selects every run.
  const std::string filter = argc > 2 ? argv[2] : "";
  std::size_t n = 0, bytes = 0;
  for (const auto& run : Runs()) {
    if (!filter.empty() && run.name.find(filter) == std::string::npos) continue;
    const auto text = Write(run);
    // Binary mode keeps line ends as written on every platform, so trees compare byte for byte and
    // the total below matches the file sizes. Files left from earlier runs under other names are
    // not removed.
    std::ofstream(dir / (run.name + ".txt"), std::ios::binary) << text;
    ++n;
    bytes += text.size();
  }
  std::cout << n << " runs, " << bytes << " bytes\n";
  return 0;
}

// The programming station: one unattended session per port, side by side, each on its own
// thread, all with the programs this tool carries. A port that fails fails alone.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_line.h"
#ifdef ISP_WITH_RECORDS
#include "app/run_record.h"
#endif
#include "app/console_ui.h"
#include "firmware/program.h"

namespace isp::app {

// One entry of the "--gang" list, converted as the port argument of a single run is: a number
// 1 to 256 names COMn, anything with a "/" is a device path.
struct GangPort {
  std::string given;  // as typed
  std::string name;   // "COM3" or the path; empty when the entry names no port
};
std::vector<GangPort> ParseGang(std::string_view list);

// For each entry, the index of the earlier entry that names the same port, if any; one pass.
// `identity` turns a port name into the device it names.
std::vector<std::optional<std::size_t>> EarlierSamePorts(
    std::span<const GangPort> ports,
    const std::function<std::string(const std::string&)>& identity);

// How one port ended.
struct PortOutcome {
  std::string port;  // as given
  int exitCode = 0;
  std::string stage;  // the last stage reached, with its outcome
  std::chrono::milliseconds time{};
};

// The code the process ends with: the lowest of all ports, so 6 only when every port was
// updated and 0 for an empty list.
int StationExitCode(std::span<const PortOutcome> outcomes);

// The table printed at the end: port, exit code, stage reached, time.
void PrintSummary(std::ostream& out, std::span<const PortOutcome> outcomes);

struct StationSettings {
  bool json = false;  // JSON events on `out`, the summary on `notes`
  bool live = false;  // `out` is a terminal: one line per port, redrawn in place
  std::size_t columns = 80;
  int retries = 3;  // "Error - try again ?" answered Yes this often per failing command (--retries)
  // --program N: every port writes carried program N and tries no other; 0: the chain.
  std::uint16_t program = 0;
#ifdef ISP_WITH_RECORDS
  // Opens one port's production record (its own connection); empty: no record.
  std::function<std::unique_ptr<RecordStore>(const RecordWarn&)> openRecords;
  RecordSource recordSource;
#endif
};

// Where the station writes: the ports' lines or events, notes for the person (Ctrl+C), and
// warnings of the port drivers. Two of them may be one stream.
struct StationStreams {
  std::ostream& out;
  std::ostream& notes;
  std::ostream& warnings;
};

// Runs one session per port in the mode of `plan` (its keyword) and returns the outcome of
// each port in the order given. `interrupts` are the process's Ctrl+C presses: one stops every
// port that can stop, two within 2 s end every session.
std::vector<PortOutcome> RunStation(std::span<const GangPort> ports, const StartPlan& plan,
                                    const firmware::LoadSettings& settings,
                                    const StationSettings& station, StationStreams streams,
                                    Interrupts& interrupts);

}  // namespace isp::app

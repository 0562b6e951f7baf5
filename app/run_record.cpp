#include "app/run_record.h"

#include <algorithm>
#include <cstdlib>

#include "app/sha256.h"
#include "device/layouts.h"
#include "device/text.h"

namespace isp::app {

namespace {

// Line breaks and runs of blanks as one blank, none at the ends.
std::string OneLine(std::string_view text) {
  std::string line;
  for (const char c : text) {
    const bool blank = c == ' ' || c == '\r' || c == '\n';
    if (blank && (line.empty() || line.back() == ' ')) continue;
    line += blank ? ' ' : c;
  }
  if (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

bool IsDate(std::string_view text) {
  if (text.size() != 10) return false;
  for (std::size_t i = 0; i < 10; ++i) {
    const bool dash = i == 4 || i == 7;
    if (dash != (text[i] == '-') || (!dash && (text[i] < '0' || text[i] > '9'))) return false;
  }
  return true;
}

}  // namespace

void FillFromSession(RunRecord& record, const cycle::Session& session) {
  const auto& program = session.program;
  record.programCaption = OneLine(program.caption);
  // The identification text: version, then the date and name where the program has them.
  const std::string identity = OneLine(program.identity.text);
  record.programVersion = identity.substr(0, identity.find(' '));
  if (const auto space = identity.find(' '); space != std::string::npos) {
    const std::string date = identity.substr(space + 1, 10);
    if (IsDate(date)) record.programDate = date;
  }
  record.hardwareKind = program.hardwareKind;
  if (program.layout) {
    const std::size_t size =
        std::min<std::size_t>(device::Info(*program.layout).imageSize, program.image.size());
    record.imageSha256 = Sha256Hex(std::span(program.image).first(size));
  }
  if (!session.port.SelectedPort.empty()) record.port = session.port.SelectedPort;
  record.programTrust = std::string(firmware::TrustKeyword(program.trust.trust));
  record.programKey = program.trust.keyId ? firmware::Hex(*program.trust.keyId) : std::string();
  record.olderProgram = session.state.olderWritten;
}

RunRecorder::RunRecorder(std::unique_ptr<RecordStore> store, RecordSource source, bool checkOnly,
                         Recorded recorded)
    : store_(std::move(store)),
      source_(std::move(source)),
      checkOnly_(checkOnly),
      recorded_(std::move(recorded)) {}

void RunRecorder::Began(const cycle::Session& session) {
  id_.reset();
  if (!store_) return;
  start_ = std::chrono::steady_clock::now();
  record_ = {};
  record_.started = UtcNow();
  record_.station = source_.station;
  record_.host = HostName();
  record_.pid = ProcessId();
  record_.toolVersion = source_.toolVersion;
  record_.checkOnly = checkOnly_;
  FillFromSession(record_, session);
  if (!record_.port.empty()) DescribePort();
  id_ = store_->Begin(record_);
  if (id_) pendingFor_ = store_->PendingFor(*id_);
  if (id_ && recorded_) recorded_(*id_, pendingFor_);
}

void RunRecorder::DescribePort() {
  if (source_.describePort) record_.adapter = source_.describePort(record_.port);
  if (source_.adapterOf) {
    const components::PortAdapter adapter = source_.adapterOf(record_.port);
    record_.adapterMaker = adapter.maker;
    record_.adapterProduct = adapter.product;
    record_.adapterSerial = adapter.serial;
  }
}

void RunRecorder::Ended(const cycle::Session& session, int exitCode) {
  if (!store_ || !id_) return;
  const std::string port = record_.port;
  const RunRecord began = record_;
  FillFromSession(record_, session);
  // A run whose programs all failed before a loader answered belongs to none of those tried
  // after the first: it keeps the program it was started with when that was the only one to
  // try, and names none when the chain was tried.
  if (!session.lastEnd.loaderReached) {
    const bool chainTried =
        session.state.chosenProgram == 0 && session.program.programList.size() > 1;
    record_.programCaption = chainTried ? std::string() : began.programCaption;
    record_.programVersion = chainTried ? std::string() : began.programVersion;
    record_.programDate = chainTried ? std::string() : began.programDate;
    record_.hardwareKind = chainTried ? 0 : began.hardwareKind;
    record_.imageSha256 = chainTried ? std::string() : began.imageSha256;
    record_.programTrust = chainTried ? std::string() : began.programTrust;
    record_.programKey = chainTried ? std::string() : began.programKey;
  }
  // The port chosen in the dialog of this action.
  if (record_.port != port) DescribePort();
  record_.ended = UtcNow();
  record_.durationMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - start_)
                           .count();
  record_.status = kEnded;
  // How the action ended, as the cycle says it.
  const auto& end = session.lastEnd;
  record_.stage = std::string(cycle::CycleStageName(end.stage));
  record_.reason = end.text.empty() ? std::string(cycle::EndReasonText(end.reason)) : end.text;
  record_.exitCode = exitCode;
  const auto& state = session.state;
  record_.retries = end.retriesUsed;
  // The line as the link saw it over the whole action.
  record_.recordsSent = end.line.recordsSent;
  record_.recordsResent = end.line.sendingsRepeated;
  record_.bytesDamaged = end.line.bytesLost + end.line.bytesGarbled;
  record_.repliesDamaged = end.line.repliesDamaged;
  record_.resyncs = end.line.resyncs;
  if (state.loaderReached) {
    // As the screen shows it: "105" is 1.05; a loader that did not say is unknown. What the
    // device sent is stored as printable text: a record is read on terminals.
    const std::string& v = state.loaderVersion;
    record_.loaderVersion = v == "000" || v.size() != 3
                                ? std::string("unknown")
                                : device::PrintableAscii(v.substr(0, 1) + "." + v.substr(1));
    record_.deviceBefore = device::PrintableAscii(OneLine(state.deviceIdentity.text));
  }
  // What the device holds at the end, where the end tells it.
  if (exitCode == static_cast<int>(cycle::ExitCode::UpdatedAndVerified))
    record_.deviceAfter = device::PrintableAscii(OneLine(session.program.identity.text));
  else if (state.loaderReached && exitCode != static_cast<int>(cycle::ExitCode::UpdateNotVerified))
    record_.deviceAfter = record_.deviceBefore;
  else
    record_.deviceAfter = "unknown";
  store_->Finish(*id_, record_);
  // Where the record is may have changed with the database's connection.
  if (auto pendingFor = store_->PendingFor(*id_); pendingFor != pendingFor_) {
    pendingFor_ = std::move(pendingFor);
    if (recorded_) recorded_(*id_, pendingFor_);
  }
}

std::unique_ptr<RunRecorder> MakeWindowRecorder(const StartPlan& plan, std::string_view buildLine,
                                                const components::PortBackend& backend,
                                                const RecordWarn& warn) {
  const auto environment = [](const char* name) { return std::getenv(name); };
  const std::string station = plan.station.value_or(HostName());
  std::string_view version = buildLine.substr(0, buildLine.find(','));
  if (const auto space = version.find(' '); space != std::string_view::npos)
    version.remove_prefix(space + 1);
  return std::make_unique<RunRecorder>(
      OpenRecordStore(ChooseRecordTarget(plan.record, environment), DefaultRecordFile(environment),
                      station, warn),
      RecordSource{
          .station = station,
          .toolVersion = std::string(version),
          .describePort = [&backend](const std::string& port) { return backend.Describe(port); },
          .adapterOf = [&backend](const std::string& port) { return backend.Adapter(port); }},
      false);
}

}  // namespace isp::app

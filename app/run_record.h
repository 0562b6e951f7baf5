// The production record of a front-end: one record per Program action, begun when the action
// starts and finished with its exit code. Each front-end calls Began and Ended around the
// action; the fields the cycle knows are taken from the session.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/command_line.h"
#include "app/records.h"
#include "components/serial_port.h"
#include "cycle/session.h"

namespace isp::app {

// Told before and after every Program action of a console run.
class ProgramWatch {
 public:
  virtual ~ProgramWatch() = default;
  virtual void Began(const cycle::Session& session) = 0;
  virtual void Ended(const cycle::Session& session, int exitCode) = 0;
};

// One store for the sessions of a station, one call at a time: a single connection, opened
// once, where a connection per port would contend for the file's write lock and wait in
// sleeps for it.
class SharedRecordStore final : public RecordStore {
 public:
  explicit SharedRecordStore(std::unique_ptr<RecordStore> store) : store_(std::move(store)) {}
  std::optional<std::int64_t> Begin(const RunRecord& record) override {
    const std::lock_guard lock(mutex_);
    return store_->Begin(record);
  }
  bool Finish(std::int64_t id, const RunRecord& record) override {
    const std::lock_guard lock(mutex_);
    return store_->Finish(id, record);
  }
  std::optional<std::vector<RunRecord>> Query(const RecordFilter& filter) override {
    const std::lock_guard lock(mutex_);
    return store_->Query(filter);
  }
  std::string PendingFor(std::int64_t id) override {
    const std::lock_guard lock(mutex_);
    return store_->PendingFor(id);
  }

 private:
  std::mutex mutex_;
  std::unique_ptr<RecordStore> store_;
};

// A session's view of a store that outlives it (a station's shared store).
class BorrowedRecordStore final : public RecordStore {
 public:
  explicit BorrowedRecordStore(RecordStore& store) : store_(store) {}
  std::optional<std::int64_t> Begin(const RunRecord& record) override {
    return store_.Begin(record);
  }
  bool Finish(std::int64_t id, const RunRecord& record) override {
    return store_.Finish(id, record);
  }
  std::optional<std::vector<RunRecord>> Query(const RecordFilter& filter) override {
    return store_.Query(filter);
  }
  std::string PendingFor(std::int64_t id) override { return store_.PendingFor(id); }

 private:
  RecordStore& store_;
};

// Who writes the records of a run.
struct RecordSource {
  std::string station;  // --station NAME, else the host name
  std::string toolVersion;
  // What the system knows of a port (driver, USB maker, product, serial); may be empty.
  std::function<std::string(const std::string& port)> describePort;
  // The port's USB adapter (maker, product, serial); may be empty.
  std::function<components::PortAdapter(const std::string& port)> adapterOf;
};

// The fields of a record that the session holds; `ending` adds the end's.
void FillFromSession(RunRecord& record, const cycle::Session& session);

class RunRecorder final : public ProgramWatch {
 public:
  // `store` may be nullptr: nothing is written. `recorded` is told where every record is:
  // its id, or the database it waits for (empty when it is where its id says).
  using Recorded = std::function<void(std::int64_t id, const std::string& pendingFor)>;
  RunRecorder(std::unique_ptr<RecordStore> store, RecordSource source, bool checkOnly,
              Recorded recorded = {});
  void Began(const cycle::Session& session) override;
  void Ended(const cycle::Session& session, int exitCode) override;

  std::optional<std::int64_t> LastId() const { return id_; }

 private:
  std::unique_ptr<RecordStore> store_;
  RecordSource source_;
  bool checkOnly_;
  Recorded recorded_;
  void DescribePort();

  RunRecord record_;
  std::optional<std::int64_t> id_;
  std::string pendingFor_;  // the database the record waits for, when it does
  std::chrono::steady_clock::time_point start_;
};

// The recorder of a window: the store --record names (the default file without it), the
// station --station names (the host name without it), the port described by the window's
// backend. `buildLine` is "isp 0.1.0, built ..."; its version goes in the record.
std::unique_ptr<RunRecorder> MakeWindowRecorder(const StartPlan& plan, std::string_view buildLine,
                                                const components::PortBackend& backend,
                                                const RecordWarn& warn);

}  // namespace isp::app

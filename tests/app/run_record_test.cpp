// The recorder of a front-end: what it takes from the session, the port and the cycle's end,
// against a store that keeps what it is given.
#include "app/run_record.h"

#include <gtest/gtest.h>

#include "tests/support/fake_clock.h"
#include "tests/support/fake_port.h"
#include "tests/support/recording_ui.h"

namespace isp::app {
namespace {

class KeptStore final : public RecordStore {
 public:
  std::optional<std::int64_t> Begin(const RunRecord& record) override {
    begun.push_back(record);
    return static_cast<std::int64_t>(begun.size());
  }
  bool Finish(std::int64_t id, const RunRecord& record) override {
    finished.emplace_back(id, record);
    return true;
  }
  std::optional<std::vector<RunRecord>> Query(const RecordFilter&) override { return begun; }

  std::vector<RunRecord> begun;
  std::vector<std::pair<std::int64_t, RunRecord>> finished;
};

// The adapter's descriptors of the port, and the line as the cycle's end counts it: records
// resent are the repeated sendings, bytes damaged those lost and those garbled together.
TEST(RunRecorder, AdapterAndLineQualityFromTheEnd) {
  testing::FakeClock clock;
  testing::FakePortBackend backend(clock);
  testing::RecordingUi ui;
  cycle::Session session(backend, clock, ui, {});
  session.port.SelectedPort = "/dev/ttyUSB3";

  auto store = std::make_unique<KeptStore>();
  KeptStore& kept = *store;
  RecordSource source{.station = "line-4", .toolVersion = "0.1.0"};
  source.adapterOf = [](const std::string& port) {
    return components::PortAdapter{.maker = "FTDI", .product = "FT232R", .serial = port};
  };
  std::vector<std::int64_t> ids;
  RunRecorder recorder(std::move(store), source, false,
                       [&ids](std::int64_t id, const std::string&) { ids.push_back(id); });
  recorder.Began(session);
  ASSERT_EQ(kept.begun.size(), 1u);
  EXPECT_EQ(kept.begun[0].status, "running");
  EXPECT_EQ(kept.begun[0].adapterSerial, "/dev/ttyUSB3");

  session.lastEnd.stage = cycle::CycleStage::Verify;
  session.lastEnd.reason = cycle::EndReason::Failed;
  session.lastEnd.line = {.recordsSent = 512,
                          .sendingsRepeated = 9,
                          .repliesDamaged = 6,
                          .bytesLost = 40,
                          .bytesGarbled = 13,
                          .resyncs = 2};
  recorder.Ended(session, 4);
  ASSERT_EQ(kept.finished.size(), 1u);
  const auto& [id, record] = kept.finished[0];
  EXPECT_EQ(id, 1);
  EXPECT_EQ(ids, std::vector<std::int64_t>{1});
  EXPECT_EQ(record.status, "ended");
  EXPECT_EQ(record.exitCode, 4);
  EXPECT_EQ(record.station, "line-4");
  EXPECT_EQ(record.port, "/dev/ttyUSB3");
  EXPECT_EQ(record.adapterMaker, "FTDI");
  EXPECT_EQ(record.adapterProduct, "FT232R");
  EXPECT_EQ(record.recordsSent, 512);
  EXPECT_EQ(record.recordsResent, 9);
  EXPECT_EQ(record.bytesDamaged, 53);
  EXPECT_EQ(record.repliesDamaged, 6);
  EXPECT_EQ(record.resyncs, 2);
}

}  // namespace
}  // namespace isp::app

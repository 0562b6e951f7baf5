// Every hardware kind of the catalogue, in process on the fake clock: the tool's entry for the
// kind against a simulated device that answers only that kind's own entry, with and without
// RestartEntry, up to an updated and verified device.
#include <set>

#include "firmware/kinds.h"
#include "tests/cycle/sim_bench.h"

namespace isp::cycle::test {
namespace {

// EXPECTED FAILURES: kinds whose entry is not carried yet. Take a kind out as its entry comes.
const std::set<std::uint8_t> kEntryNotYetCarried = {};

struct Mode {
  const char* name;
  bool restart;  // "&Restart" ticked: the device enters at its own power-up
};

TEST(EntryTable, EveryKindOfTheCatalogueIsUpdatedThroughItsOwnEntry) {
  const auto layout = ImageLayout::Image2100;
  for (const Mode mode : {Mode{"entry", false}, Mode{"restart", true}}) {
    for (const auto& k : firmware::Kinds()) {
      SCOPED_TRACE(std::string(mode.name) + " kind " + std::to_string(k.kind));
      firmware::SampleImageParams params;
      params.layout = layout;
      params.kind = k.kind;
      params.version = "1.00";
      const Bytes image = SimImage(params);
      sim::DeviceConfig config;
      config.kind = k.kind;
      config.layout = layout;
      SimBench bench({image}, config);
      if (mode.restart)
        bench.S().options.restart = true;
      else
        bench.Automatic(true, false);
      bench.ui.chooseAnswers = {255};  // receiver cards: automatic search
      bench.Press();
      if (kEntryNotYetCarried.count(k.kind) != 0) {
        EXPECT_NE(bench.ExitCode(), 6)
            << "kind " << int(k.kind) << " enters now: take it out of the expected failures";
        continue;
      }
      std::string trace;
      for (const auto& line : bench.traceLog) trace += "  sim: " + line + "\n";
      EXPECT_EQ(bench.ExitCode(), 6) << bench.Transcript() << trace;
      EXPECT_TRUE(bench.FlashHolds(image));
    }
  }
}

}  // namespace
}  // namespace isp::cycle::test

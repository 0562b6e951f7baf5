// Device and image compared page by page through the loader's check values, without reading
// the memory back.
#include <array>
#include <optional>
#include <string>

#include "cycle/loader.h"
#include "cycle/retry.h"
#include "cycle/session.h"
#include "cycle/steps.h"
#include "cycle/tables.h"
#include "link/codec.h"

namespace isp::cycle {
namespace {

constexpr std::uint32_t kSkippedPage = 127;  // carries the per-board random pair

bool Complement(std::uint8_t a, std::uint8_t b) {
  return b == static_cast<std::uint8_t>(~a);
}

constexpr int kDifferingReads = RetryPolicy::kDifferingReads;

}  // namespace

CompareOutcome CompareDevice(Session& s, std::string_view caption, bool verify) {
  const auto layout = s.layout;
  const auto& info = device::Info(layout);
  const auto kind = s.program.hardwareKind;
  const auto& image = s.program.image;
  const bool running = info.check == device::PageCheck::Running;
  const std::uint8_t letter = verify && device::RowOf(kind).verifyWithC ? 'C' : 'L';
  const bool skipRandomPage = !verify && device::RowOf(kind).randomPair;
  int passes = 0;

  for (;;) {  // one pass
    s.ui.AMadd(caption);
    SetLoaderTiming(s.link, s.ui, 5, &s.state.autoRetries);
    if (Stopped(s)) return CompareOutcome::Stopped;
    bool differs = false;
    int budget = 3;
    bool restartPass = false;
    for (std::uint32_t p = info.firstPage; p < info.pages && !restartPass; ++p) {
      if (budget == 0) continue;
      if (differs) --budget;
      std::array<std::uint8_t, 4> request{letter};
      std::array<std::uint8_t, 3> address{};
      const auto n = device::PageAddressBytes(layout, p, address);
      std::copy_n(address.begin(), n, request.begin() + 1);
      const auto* page = image.data() + p * device::kPageSize;
      int differingReads = 0;
      std::optional<std::array<std::uint8_t, 4>> lastDiffering;
      for (int attempt = 1;; ++attempt) {
        s.link.SendRecord(std::span(request).first(1 + n));
        device::Check expected{};
        if (running) expected = device::RunningCheck({page, device::kPageSize});
        std::array<std::uint8_t, 4> r{};
        s.link.ReadExactly(r, link::kReplyMs);  // one allowance for all four bytes
        if (Stopped(s)) return CompareOutcome::Stopped;
        bool answered = !RanOut(s);
        if (running && answered && !(Complement(r[0], r[2]) && Complement(r[1], r[3]))) {
          s.link.CountDamagedReply();
          answered = false;
        }
        if (!answered) {
          QuietLine(s);
          if (Stopped(s)) return CompareOutcome::Stopped;
          s.link.ResyncToRepeat();
          if (Stopped(s)) return CompareOutcome::Stopped;
        }
        bool pageDiffers = false;
        if (answered && !(skipRandomPage && p == kSkippedPage)) {
          if (running) {
            pageDiffers = r[0] != expected.a || r[1] != expected.b;
          } else {
            const auto* t = image.data() + info.tableOffset + 4 * p;
            pageDiffers = r[0] != t[3] || r[1] != t[2] || r[2] != t[1] || r[3] != t[0];
          }
        }
        s.ui.AMprogress(static_cast<std::int32_t>(p), info.pages - 1, 1);
        // A difference counts when the page reads the same wrong value twice in a row: a table
        // check value has no complement, so a damaged byte on the line reads as a page that
        // differs, and two damaged readings hardly ever agree. A line that never gives the
        // same reading twice counts as a difference after kDifferingReads readings.
        if (pageDiffers) {
          const bool confirmed = lastDiffering == r;
          // Two readings that disagree: at least one of them was damaged on the line.
          if (lastDiffering && !confirmed) s.link.CountDamagedReply();
          lastDiffering = r;
          if (!confirmed && ++differingReads < kDifferingReads) {
            s.link.DiscardLateBytes();  // an inserted byte would shift the next reading
            continue;
          }
        }
        if (pageDiffers) differs = true;
        if (answered) break;
        if (attempt >= 5) {
          restartPass = true;
          break;
        }
      }
    }
    if (!restartPass) return differs ? CompareOutcome::Differs : CompareOutcome::Same;
    // Five requests of one page went unanswered: start over from the first page.
    QuietLine(s);
    if (Stopped(s)) return CompareOutcome::Stopped;
    s.link.Resync();
    if (Stopped(s)) return CompareOutcome::Stopped;
    ++passes;
    if (GaveUpAfter(s, passes, s.bounds.comparePasses, caption, "passes"))
      return CompareOutcome::Stopped;
  }
}

}  // namespace isp::cycle

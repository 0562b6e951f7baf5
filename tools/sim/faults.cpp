/*
 * Turns the text of a fault list into a FaultPlan and maps stages to and from their names.
 * ParseFaults cuts the text at commas and each item at its first "=", then hands the value to a
 * probability, seconds or trigger parser chosen by the key. The first item that fails ends the
 * parse without a plan. Nothing is kept between calls.
 */
#include "tools/sim/faults.h"

#include <array>
#include <charconv>
#include <cstdlib>

namespace isp::tools::sim {

namespace {

// Both conversions go by position, so the names must stand in the order of the Stage enumerators:
// "key" at index 2 is Stage::Key. A stage added in one place needs its name at the same place
// here.
constexpr std::array<std::string_view, 17> kStageNames = {
    "entry",    "ready",   "key",   "speed", "version", "keyblock", "options", "timing",   "header",
    "identity", "compare", "erase", "blank", "program", "verify",   "restart", "defaults",
};

// strtod needs terminated text, and the view usually ends at a comma inside the longer list, hence
// the copy. The end check refuses trailing characters as in "0.5x", and a NaN fails the range
// comparisons.
bool ParseProbability(std::string_view v, double& out) {
  const std::string text(v);
  char* end = nullptr;
  out = std::strtod(text.c_str(), &end);
  return !text.empty() && end == text.c_str() + text.size() && out >= 0 && out <= 1;
}

// Zero is refused because the plan uses 0 for no bursts; leaving the item out is how to get none.
bool ParseSeconds(std::string_view v, double& out) {
  const std::string text(v);
  char* end = nullptr;
  out = std::strtod(text.c_str(), &end);
  return !text.empty() && end == text.c_str() + text.size() && out > 0 && out <= 86400;
}

std::optional<StageTrigger> ParseTrigger(std::string_view v, bool zeroAllowed = false) {
  StageTrigger t;
  const auto colon = v.find(':');
  // Without a colon, substr(0, npos) takes the whole value, so "program" keeps the default count 1
  // while "program:40" gives 40.
  const auto stage = StageFromName(v.substr(0, colon));
  if (!stage) return std::nullopt;
  t.stage = *stage;
  if (colon != std::string_view::npos) {
    const auto n = v.substr(colon + 1);
    const auto [ptr, ec] = std::from_chars(n.data(), n.data() + n.size(), t.count);
    // An empty count ("program:"), a sign, trailing characters and a number beyond 32 bits are all
    // refused here. Zero passes only for callers that give it a meaning.
    if (ec != std::errc() || ptr != n.data() + n.size() || (t.count == 0 && !zeroAllowed))
      return std::nullopt;
  }
  return t;
}

}  // namespace

std::string_view StageName(Stage stage) {
  return kStageNames[static_cast<std::size_t>(stage)];
}

std::optional<Stage> StageFromName(std::string_view name) {
  for (std::size_t i = 0; i < kStageNames.size(); ++i)
    if (kStageNames[i] == name) return static_cast<Stage>(i);
  return std::nullopt;
}

std::optional<FaultPlan> ParseFaults(std::string_view text, std::string* error) {
  FaultPlan plan;
  auto fail = [&](std::string_view item) -> std::optional<FaultPlan> {
    if (error) *error = "bad fault item \"" + std::string(item) + "\"";
    return std::nullopt;
  };
  while (!text.empty()) {
    const auto comma = text.find(',');
    const auto item = text.substr(0, comma);
    // The rest is cut off before the item is examined, so the skip of an empty item below still
    // moves on and the loop ends.
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    // Doubled or trailing commas are harmless, and an empty list yields a plan without faults.
    if (item.empty()) continue;
    const auto eq = item.find('=');
    if (eq == std::string_view::npos) return fail(item);
    const auto key = item.substr(0, eq), value = item.substr(eq + 1);
    bool ok = true;
    // When a key is repeated, the later item overwrites the earlier one.
    if (key == "drop")
      ok = ParseProbability(value, plan.drop);
    else if (key == "flip")
      ok = ParseProbability(value, plan.flip);
    else if (key == "noise")
      ok = ParseProbability(value, plan.noise);
    else if (key == "nak")
      ok = ParseProbability(value, plan.nak);
    else if (key == "burst")
      ok = ParseSeconds(value, plan.burstEverySeconds);
    else if (key == "silent-after")
      ok = (plan.silentAfter = ParseTrigger(value, true)).has_value();
    else if (key == "nak-at")
      ok = (plan.nakAt = ParseTrigger(value)).has_value();
    else if (key == "unplug-at")
      ok = (plan.unplugAt = ParseTrigger(value)).has_value();
    else if (key == "corrupt-at")
      // Only page records write flash that a page check reads back.
      ok = (plan.corruptAt = ParseTrigger(value)).has_value() &&
           plan.corruptAt->stage == Stage::Program;
    else
      ok = false;
    if (!ok) return fail(item);
  }
  return plan;
}

}  // namespace isp::tools::sim

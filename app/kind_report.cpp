/*
 * Describes one hardware kind row in two forms, a listing for a person and a JSON object. Small
 * formatters turn each fact into a Value that holds both forms side by side, and Object joins
 * named Values into one. Procedure picks the name and parameters that belong to the row's
 * procedure type, and FieldsOf places them among the row's other facts in a fixed order. Both
 * reports start from that list: the JSON one folds it into a single object, while the text one
 * prints a line per fact and spreads the parameters over lines of their own.
 */
#include "app/kind_report.h"

#include <algorithm>
#include <cstdio>
#include <span>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "app/json.h"
#include "device/baud_codes.h"

namespace isp::app {
namespace {

// "restartSpeed" as "restart speed".
std::string Label(std::string_view key) {
  // Every capital starts a new word, even a single letter: "verifyWithC" becomes "verify with c".
  // Only A to Z count, so digits stay attached to the word before them.
  std::string label;
  for (const char c : key) {
    if (c >= 'A' && c <= 'Z') {
      label += ' ';
      label += static_cast<char>(c - 'A' + 'a');
    } else {
      label += c;
    }
  }
  return label;
}

// One fact: how a person reads it and how it stands in JSON.
struct Value {
  std::string text;
  // A complete JSON value, already quoted and escaped where it is a string: Object and Steps copy
  // it in unchanged.
  std::string json;
};
using Fields = std::vector<std::pair<std::string, Value>>;

Value Number(std::uint32_t n) {
  return {std::to_string(n), std::to_string(n)};
}
Value Flag(bool on) {
  return {on ? "yes" : "no", on ? "true" : "false"};
}
Value Word(std::uint16_t word) {
  // "0x", four digits and the terminator take 7 bytes, and a 16-bit word can't need more digits.
  // JSON has no hexadecimal numbers, so the word stands there as a string: 0x3F gives "0x003F".
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%04X", word);
  return {buf, JsonString(buf)};
}
Value Speed(std::uint16_t code) {
  // The row holds a baud code, not a rate, so it is converted first. The JSON form is the bare
  // number of bits per second; the unit appears only in the text.
  const auto bps = device::BaudBitsPerSecond(code);
  return {std::to_string(bps) + " bit/s", std::to_string(bps)};
}
Value Ms(std::uint32_t ms) {
  // The JSON number carries no unit, so its readers must know that it counts milliseconds.
  return {std::to_string(ms) + " ms", std::to_string(ms)};
}
Value Text(std::string_view text) {
  return {std::string(text), JsonString(text)};
}
// Bytes the device takes: printable characters as they are, the others as \xHH.
Value Bytes(std::span<const std::uint8_t> bytes) {
  // Quote and backslash are written as hex too, so a shown \xHH can only mean an escaped byte. The
  // bytes 41 22 read as "A\x22" (2 bytes). In the JSON form JsonString doubles the backslash, and
  // a parser gets back A\x22 as text, not the raw bytes.
  std::string shown;
  for (const std::uint8_t b : bytes) {
    if (b >= 0x20 && b < 0x7F && b != '"' && b != '\\') {
      shown += static_cast<char>(b);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", b);
      shown += buf;
    }
  }
  return {"\"" + shown + "\" (" + std::to_string(bytes.size()) +
              (bytes.size() == 1 ? " byte)" : " bytes)"),
          JsonString(shown)};
}
Value Bytes(std::string_view text) {
  // A braced uint8_t pointer and size can form a span but not a string_view, so this picks the
  // overload above and doesn't call itself. The length comes from the view, so zero bytes inside
  // are kept.
  return Bytes({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}
Value Object(const Fields& fields) {
  // Keys stay as they are in JSON and pass through Label for the text: a true "keepPort" gives
  // "keepPort":true and "keep port yes". Separators go only between fields, so an empty list gives
  // {} and an empty text. The order of the vector is the order of the output.
  Value v{"", "{"};
  for (std::size_t i = 0; i < fields.size(); ++i) {
    v.text += (i ? ", " : "") + Label(fields[i].first) + " " + fields[i].second.text;
    v.json += (i ? "," : "") + JsonString(fields[i].first) + ":" + fields[i].second.json;
  }
  v.json += "}";
  return v;
}

std::string_view WhenName(device::When w) {
  return w == device::When::WithRestart ? "with restart" : "never";
}
std::string_view FirstWaitName(device::FirstWait w) {
  // Without a default label, a compiler that checks switches over enums can point out a new
  // enumerator that has no name here. The "?" below is left for values outside the enumerators.
  switch (w) {
    case device::FirstWait::None:
      return "none";
    case device::FirstWait::Fixed:
      return "fixed";
    case device::FirstWait::FullAutoOnly:
      return "FULLAUTO only";
    case device::FirstWait::UnlessRestartAttended:
      return "unless restart attended";
  }
  return "?";
}
std::string_view PreStepName(device::PreStep p) {
  switch (p) {
    case device::PreStep::None:
      return "none";
    case device::PreStep::FfRun:
      return "0xFF run";
    case device::PreStep::FfPair:
      return "0xFF pair";
    case device::PreStep::WakePattern:
      return "wake pattern";
  }
  return "?";
}

Value Call(const device::KeyExchangeCall& c) {
  // One key exchange call as a nested object. The key exchange procedure uses it once and the
  // wireless one twice, so their calls have the same keys.
  return Object({{"directSpeed", Speed(c.directCode)},
                 {"exchangeSpeed", Speed(c.exchangeCode)},
                 {"direct", Text(WhenName(c.direct))},
                 {"keepPort", Flag(c.keepPort)},
                 {"firstWait", Text(FirstWaitName(c.firstWait))},
                 {"firstWaitMs", Ms(c.firstWaitMs)},
                 {"noFinalTimeout", Text(WhenName(c.noFinalTimeout))}});
}
Value Steps(const device::MultiSpeedParams& p) {
  Value v{"", "["};
  // Only the first `stepCount` entries are in use, so the count must not exceed the size of
  // `steps`. Steps are parted by "; " in the text because Object already uses ", " between the
  // fields of one step.
  for (std::size_t i = 0; i < p.stepCount; ++i) {
    const auto& s = p.steps[i];
    const Value step = Object({{"speed", Speed(s.code)},
                               {"speedWord", Word(s.word)},
                               {"parity", Text(std::string(1, s.parity))}});
    v.text += (i ? "; " : "") + step.text;
    v.json += (i ? "," : "") + step.json;
  }
  v.json += "]";
  return v;
}

// The procedure's name and its parameters. A procedure without an overload here does not
// compile.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};

std::pair<std::string_view, Fields> Procedure(const device::KindRow& row) {
  using namespace device;
  // std::visit needs the same return type from every lambda, and a braced list has no type to
  // deduce, hence the type spelled out on each. The names are string literals, so the returned
  // view stays valid after the call.
  return std::visit(
      Overload{
          [](const SingleStringParams& p) -> std::pair<std::string_view, Fields> {
            return {"single string",
                    {{"speed", Speed(p.code)},
                     {"restartSpeed", Speed(p.restartCode)},
                     {"speedWord", Word(p.speedWord)},
                     {"drainAfterRestartOpen", Flag(p.drainAfterRestartOpen)},
                     {"reopenBeforeMark", Flag(p.reopenBeforeMark)},
                     {"appendKindByte", Flag(p.appendKindByte)}}};
          },
          [](const SpeedScanParams& p) -> std::pair<std::string_view, Fields> {
            return {"speed scan",
                    {{"pauseMode", Flag(p.pauseMode)},
                     {"restartSpeed", Speed(p.restartCode)},
                     {"pauseModeSpeed", Speed(p.pauseModeCode)}}};
          },
          [](const SpeedSteppingParams& p) -> std::pair<std::string_view, Fields> {
            return {"speed stepping",
                    {{"firstSpeed", Speed(p.firstCode)},
                     {"lastSpeed", Speed(p.lastCode)},
                     {"answerSpeed", Speed(p.answerCode)},
                     {"speedWord", Word(p.speedWord)}}};
          },
          [](const ServiceFunctionParams& p) -> std::pair<std::string_view, Fields> {
            return {"service function",
                    {{"speed", Speed(p.code)},
                     {"restartSpeed", Speed(p.restartCode)},
                     {"wait", Ms(p.waitMs)},
                     {"openEndedWithRestart", Flag(p.openEndedWithRestart)}}};
          },
          [](const BothModeStringParams& p) -> std::pair<std::string_view, Fields> {
            return {"string in both modes",
                    {{"speed", Speed(p.code)},
                     {"restartSpeed", Speed(p.restartCode)},
                     {"speedWord", Word(p.speedWord)}}};
          },
          [](const HandshakeParams& p) -> std::pair<std::string_view, Fields> {
            return {"handshake",
                    {{"speed", Speed(p.code)},
                     {"restartSpeed", Speed(p.restartCode)},
                     {"speedWord", Word(p.speedWord)}}};
          },
          [](const ShortStringParams& p) -> std::pair<std::string_view, Fields> {
            return {"short string", {{"speed", Speed(p.code)}, {"markSpeed", Speed(p.markCode)}}};
          },
          [](const ModemPreludeParams& p) -> std::pair<std::string_view, Fields> {
            return {"modem prelude",
                    {{"speed", Speed(p.code)},
                     {"restartSpeed", Speed(p.restartCode)},
                     {"speedWord", Word(p.speedWord)},
                     {"pause", Ms(p.pauseMs)}}};
          },
          [](const TripleAttemptParams& p) -> std::pair<std::string_view, Fields> {
            // The fallback kind is listed even when `fallbacks` is off, so its number means
            // something only together with that flag.
            return {"triple attempt",
                    {{"speed", Speed(p.code)},
                     {"restartSpeed", Speed(p.restartCode)},
                     {"speedWord", Word(p.speedWord)},
                     {"fallbacks", Flag(p.fallbacks)},
                     {"fallbackKind", Number(p.fallbackKind)}}};
          },
          [](const TesterParams& p) -> std::pair<std::string_view, Fields> {
            return {"tester",
                    {{"speed", Speed(p.code)},
                     {"restartSpeed", Speed(p.restartCode)},
                     {"speedWord", Word(p.speedWord)}}};
          },
          [](const CardBusParams& p) -> std::pair<std::string_view, Fields> {
            // The bus speed is a constant shared by all rows with this procedure; the other values
            // come from the row's own parameters.
            return {"card bus",
                    {{"request", Bytes(p.request)},
                     {"reply", Bytes(p.reply)},
                     {"altRequest", Bytes(p.altRequest)},
                     {"altReply", Bytes(p.altReply)},
                     {"busSpeed", Speed(kCardBusCode)},
                     {"restartSpeed", Speed(p.restartCode)},
                     {"normalSpeed", Speed(p.normalCode)}}};
          },
          [](const MultiSpeedParams& p) -> std::pair<std::string_view, Fields> {
            return {"multi-speed", {{"restartSpeed", Speed(p.restartCode)}, {"steps", Steps(p)}}};
          },
          [](const HexFrameParams& p) -> std::pair<std::string_view, Fields> {
            return {"hex frame", {{"speed", Speed(p.code)}}};
          },
          [](const CharByCharParams& p) -> std::pair<std::string_view, Fields> {
            return {"character by character",
                    {{"speed", Speed(p.code)},
                     {"restartSpeed", Speed(p.restartCode)},
                     {"speedWord", Word(p.speedWord)},
                     {"gap", Ms(p.gapMs)}}};
          },
          [](const EthernetParams& p) -> std::pair<std::string_view, Fields> {
            return {"ethernet",
                    {{"speed", Speed(p.code)},
                     {"pulses", Number(p.pulses)},
                     {"pulseDrain", Ms(p.pulseDrainMs)}}};
          },
          [](const KeyExchangeParams& p) -> std::pair<std::string_view, Fields> {
            return {"key exchange",
                    {{"call", Call(p.call)},
                     {"stringWithoutRestart", Flag(p.stringWithoutRestart)},
                     {"stringSpeed", Speed(p.stringCode)}}};
          },
          [](const WirelessParams& p) -> std::pair<std::string_view, Fields> {
            // `exchange` and `afterChallenge` are nested objects: in the text report each fills a
            // single line, with its fields parted by commas.
            return {"wireless",
                    {{"relayControl", Bytes(p.relayControl)},
                     {"relaySpeed", Speed(p.relayCode)},
                     {"preStep", Text(PreStepName(p.preStep))},
                     {"preStepSpeed", Speed(p.preStepCode)},
                     {"wakeString", Bytes(p.wakeString)},
                     {"challenge", Flag(p.challenge)},
                     {"challengeSpeed", Speed(p.challengeCode)},
                     {"challengeTimeout", Ms(p.challengeTimeoutMs)},
                     {"answerByChar", Flag(p.answerByChar)},
                     {"exchange", Call(p.exchange)},
                     {"afterChallenge", Call(p.afterChallenge)}}};
          },
          [](const RelayParams& p) -> std::pair<std::string_view, Fields> {
            // The nested multi-speed parameters are lifted to the relay's own level, under the
            // same keys "restartSpeed" and "steps" that the multi-speed procedure uses.
            return {"relay",
                    {{"relaySpeed", Speed(p.code)},
                     {"control", Bytes(p.control)},
                     {"restartControl", Bytes(p.restartControl)},
                     {"pause", Ms(p.pauseMs)},
                     {"restartSpeed", Speed(p.multiSpeed.restartCode)},
                     {"steps", Steps(p.multiSpeed)}}};
          },
          [](const UsbParams& p) -> std::pair<std::string_view, Fields> {
            return {"USB",
                    {{"speed", Speed(p.code)},
                     {"statusLines", Flag(p.statusLines)},
                     {"replugLimit", Ms(p.replugLimitMs)}}};
          },
      },
      row.procedure);
}

// Marks a fact the row doesn't have. A text that is merely empty stays distinct from it: "-" in
// the listing and "" in JSON.
const Value kNone{"none", "null"};
Value Optional(bool present, const Fields& fields) {
  // `fields` is built before the call whether or not it is needed, so `present` can't protect a
  // caller that reads an empty optional; callers must test it themselves while building the
  // fields.
  return present ? Object(fields) : kNone;
}

// Every fact of the row, in the row's order.
Fields FieldsOf(const device::KindRow& row) {
  // The parameters become one nested object here, which suits JSON; the text report ignores that
  // value and fetches the list from Procedure again.
  const auto [procedure, parameters] = Procedure(row);
  // KindReportText looks for the keys "kind", "name" and "parameters", so renaming one here means
  // changing it there as well. For "framing" the hex test comes first: a hex-framed kind that also
  // has a relay channel is reported as "hex frames".
  Fields f = {
      {"kind", Number(row.kind)},
      {"name", Text(row.name)},
      {"listText", Text(row.listText)},
      {"caption", Text(row.caption)},
      {"chipNote", Text(row.chipNote)},
      {"procedure", Text(procedure)},
      {"parameters", Object(parameters)},
      {"entryString", row.entryString.empty() ? kNone : Bytes(row.entryString)},
      {"usbMessage", row.Uses<device::UsbParams>() ? Bytes(row.usbMessage) : kNone},
      {"relayChannel", Number(row.relayChannel)},
      {"framing", Text(device::HexFramed(row.kind) ? "hex frames"
                       : row.relayChannel != 0     ? "relay envelopes (plain with Direct connection)"
                                                   : "plain")},
      {"servicePrompt", Text(row.servicePrompt)},
      {"powerCycle", Flag(row.powerCycle)},
      {"forcedRestart", Flag(row.forcedRestart)},
      {"fullAutoRestart", Flag(row.fullAutoRestart)},
      {"cardAddressAfterOk", Flag(row.cardAddressAfterOk)},
      {"directOption", Flag(row.directOption)},
      {"speedSetup", Optional(row.speedSetup.has_value(),
                              row.speedSetup ? Fields{{"line", Text(row.speedSetup->line)},
                                                      {"speed", Speed(row.speedSetup->baudCode)}}
                                             : Fields{})},
      {"speedIncrease",
       Optional(row.speedIncrease.has_value(),
                row.speedIncrease ? Fields{{"speedWord", Word(row.speedIncrease->speedWord)},
                                           {"speed", Speed(row.speedIncrease->baudCode)}}
                                  : Fields{})},
      {"randomPair", Flag(row.randomPair)},
      {"moduleUpdate", Flag(row.moduleUpdate)},
      {"everyPage", Flag(row.everyPage)},
      {"verifyWithC", Flag(row.verifyWithC)},
      {"extraErase", Flag(row.extraErase)},
      {"pauseAfterRestart", Flag(row.pauseAfterRestart)},
      {"defaultSettings", Flag(row.defaultSettings)},
      {"settingsLoss", Flag(row.settingsLoss)},
      {"takesProgramOf", Number(row.takesProgramOf)},
      {"generationLetter", Flag(row.generationLetter)},
      {"noChecksumMix", Flag(row.noChecksumMix)},
  };
  return f;
}

// Counted from the start of the line, indent included, so the values of facts and of the deeper
// indented parameters line up: "  power cycle" has 13 characters and gets 13 spaces.
constexpr std::size_t kValueColumn = 26;

std::string Padded(std::string text, std::size_t width) {
  // Keeps at least one space after a long label instead of cutting it: "    drain after restart
  // open" has 28 characters, so it grows to 29 and its value starts beyond the common column.
  text.resize(std::max(text.size() + 1, width), ' ');
  return text;
}

}  // namespace

std::string KindReportText(const device::KindRow& row) {
  std::string out =
      "Hardware kind " + std::to_string(row.kind) + ": " + std::string(row.name) + "\n";
  // Needed as a list, because FieldsOf hands the parameters over already folded into one Value,
  // which can't be split into lines again.
  const auto [procedure, parameters] = Procedure(row);
  for (const auto& [key, value] : FieldsOf(row)) {
    // Both already stand in the heading line above.
    if (key == "kind" || key == "name") continue;
    if (key == "parameters") {
      // FieldsOf puts "procedure" right before "parameters", so these deeper indented lines land
      // under the procedure they belong to.
      for (const auto& [pkey, pvalue] : parameters)
        out += Padded("    " + Label(pkey), kValueColumn) + pvalue.text + "\n";
      continue;
    }
    // An empty text, such as a row without a service prompt, gets a dash so that the line doesn't
    // look cut off.
    out += Padded("  " + Label(key), kValueColumn) + (value.text.empty() ? "-" : value.text) + "\n";
  }
  return out;
}

std::string KindReportJson(const device::KindRow& row) {
  // The whole object is a single line, since JsonString escapes line breaks inside the texts; the
  // only raw one is the newline added here.
  return Object(FieldsOf(row)).json + "\n";
}

}  // namespace isp::app

// The device side of the wired entries.
#include "tools/sim/entry.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <span>

#include "components/serial_port.h"
#include "device/device_constants.h"
#include "link/codec.h"
#include "tools/sim/device.h"

namespace isp::tools::sim {

// Plays the device's part in the wired procedures that take a running application into its ISP
// boot loader. Input arrives byte by byte with the sender's line setting, is turned into what the
// application would read at its own setting, and slides through a window until the expected order
// stands there; the side then notes it and starts the loader at the procedure's speed and delay.
// Two sides also act on passing time. Phases, timers and buffers live in the device's EntryState,
// so the functions keep nothing between calls, and SideOf picks the set of functions for a kind's
// row.
LineSetting LineOf(std::uint16_t baudCode, char parity) {
  return {device::BaudBitsPerSecond(baudCode), parity == 'E' || parity == 'e' ? 'E' : 'N'};
}

namespace {
// While false, senders and receivers that differ only in parity understand each other, which is
// needed on a pseudo-terminal, where parity is not carried. A speed mismatch still garbles.
bool parityVisible = true;
}  // namespace

// The switch belongs to the whole process, not to one device, so a change also reaches devices
// already running, from their next byte on.
void SetParityVisible(bool visible) {
  parityVisible = visible;
}

// Gives the byte a receiver reads when the sender may be set differently. The garbling is fixed
// rather than random, so runs repeat exactly: '?' (0x3F) becomes 0x3F ^ 0x5A = 0x65, then 0xE5
// with the top bit set. A zero byte becomes 0xDA.
std::uint8_t ReadAs(std::uint8_t byte, LineSetting sender, LineSetting receiver) {
  if (sender.bps == receiver.bps && (sender.parity == receiver.parity || !parityVisible))
    return byte;
  // The forced top bit keeps a garbled byte out of the ASCII range, so text sent at the wrong
  // speed cannot match an entry string.
  return static_cast<std::uint8_t>((byte ^ 0x5A) | 0x80);
}

// Appends a byte and drops the oldest ones until at most `keep` remain. Normally one byte goes,
// but a window filled under a larger `keep` is cut down to the new size at once.
void Keep(std::vector<std::uint8_t>& window, std::uint8_t byte, std::size_t keep) {
  window.push_back(byte);
  if (window.size() > keep) window.erase(window.begin(), window.end() - keep);
}

// The size test comes first because the iterator arithmetic would otherwise reach before the start
// of a short window. An empty tail matches any window.
bool EndsWith(const std::vector<std::uint8_t>& window, const std::vector<std::uint8_t>& tail) {
  return window.size() >= tail.size() &&
         std::equal(tail.begin(), tail.end(), window.end() - static_cast<long>(tail.size()));
}

// Builds the byte sequence most entry strings are recognised by: the wake pattern with the text
// directly behind it, without a terminator.
std::vector<std::uint8_t> WakeAnd(std::string_view text) {
  std::vector<std::uint8_t> want(device::kWakePattern.size() + text.size());
  std::copy(device::kWakePattern.begin(), device::kWakePattern.end(), want.begin());
  std::copy(text.begin(), text.end(), want.begin() + device::kWakePattern.size());
  return want;
}

// Formats bytes for the trace, cut off after `max` with " ..." so the reader sees that more
// followed. The bytes 0x01 0xAB give "01 AB".
std::string Hex(std::span<const std::uint8_t> bytes, std::size_t max) {
  std::string out;
  char buf[4];
  for (std::size_t i = 0; i < bytes.size() && i < max; ++i) {
    // Only the first byte goes without a leading space. The longest piece is a space, two digits
    // and the terminator, which fills the four-byte buffer exactly.
    std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", bytes[i]);
    out += buf;
  }
  if (bytes.size() > max) out += " ...";
  return out;
}

namespace {

// The application needs a moment to hand over to its loader before the "?" leaves; an
// immediate mark would fall into the tool's drain after the entry string.
constexpr std::uint32_t kLoaderStartMs = 30;
// Loaders entered in pause mode answer after the tool has switched to their speed.
constexpr std::uint32_t kPauseModeStartMs = 120;

// Keeps what the application reads of `byte` and tells whether its window now holds `want`
// followed by `trail` further bytes (the speed pair or the pause byte).
bool Heard(EntryDevice& dev, std::uint8_t byte, LineSetting sent, LineSetting listening,
           const std::vector<std::uint8_t>& want, std::size_t trail) {
  // The window is exactly as long as the string plus its trailing bytes, so noise ahead of the
  // string slides out. With a three-byte string and two trailing bytes, the input x a b c d e
  // leaves a b c d e, which matches.
  auto& window = dev.Entry().window;
  Keep(window, ReadAs(byte, sent, listening), want.size() + trail);
  // The trailing bytes are counted but not compared, so a match comes only with the last of them,
  // and callers can then read them from the end of the window. Until the window is full the answer
  // is false, which also keeps the comparison in range.
  return window.size() == want.size() + trail &&
         std::equal(want.begin(), want.end(), window.begin());
}

LineSetting PowerUpAt(std::uint16_t code) {
  return LineOf(code);
}

// --- Single string -------------------------------------------------------------------------

LineSetting SingleApplication(const DeviceConfig& c, const device::KindRow& row) {
  if (c.applicationBitsPerSecond != 0) return {c.applicationBitsPerSecond, 'N'};
  return LineOf(row.Get<device::SingleStringParams>().code);
}
// The restart speed is a column of its own in the row, so after a power cycle the loader can
// announce itself at another speed than after an entry string.
LineSetting SinglePowerUp(const device::KindRow& row) {
  return PowerUpAt(row.Get<device::SingleStringParams>().restartCode);
}
bool SingleByte(EntryDevice& dev, std::uint8_t byte, LineSetting line) {
  const auto& row = dev.Row();
  auto want = WakeAnd(device::EntryStringOf(row.kind));
  // Some kinds expect their own number as a raw byte between the text and the speed pair. It is
  // part of the compared string, so a wrong number is not recognised.
  if (row.Get<device::SingleStringParams>().appendKindByte) want.push_back(row.kind);
  const auto app = SingleApplication(dev.Config(), row);
  if (!Heard(dev, byte, line, app, want, 2)) return false;
  // The note has to come before the window is cleared, because it reads the speed pair out of it.
  // The pair is only traced; the loader starts at the application's speed whatever it says.
  dev.Note("entry string of kind " + std::to_string(row.kind) + " at " + std::to_string(app.bps) +
           " bit/s, speed pair " + Hex(std::span(dev.Entry().window).last(2)));
  dev.Entry().window.clear();
  dev.StartLoader(app.bps, kLoaderStartMs, false);
  return true;
}

// --- Speed scan ----------------------------------------------------------------------------

LineSetting ScanApplication(const DeviceConfig& c, const device::KindRow&) {
  // By default the application listens where the first try goes out.
  if (c.applicationBitsPerSecond != 0) return {c.applicationBitsPerSecond, 'N'};
  return LineOf(device::kScanSteps[0].code);
}
LineSetting ScanPowerUp(const device::KindRow& row) {
  return PowerUpAt(row.Get<device::SpeedScanParams>().restartCode);
}
// Kinds with pause mode send one pause byte after the string, the others a speed pair, so both the
// window length and the meaning of its tail depend on the row.
bool ScanByte(EntryDevice& dev, std::uint8_t byte, LineSetting line) {
  const auto& row = dev.Row();
  const bool pause = row.Get<device::SpeedScanParams>().pauseMode;
  const auto app = ScanApplication(dev.Config(), row);
  if (!Heard(dev, byte, line, app, WakeAnd(device::EntryStringOf(row.kind)), pause ? 1 : 2))
    return false;
  const auto tail = std::span(dev.Entry().window).last(pause ? 1 : 2);
  dev.Note("entry string of kind " + std::to_string(row.kind) + " at " + std::to_string(app.bps) +
           " bit/s, " + (pause ? "pause byte " : "speed pair ") + Hex(tail));
  // `tail` looks into the window's own storage, so the pause byte must be evaluated before the
  // window is cleared.
  const bool pauseByte = pause && tail[0] != 0;
  dev.Entry().window.clear();
  // The row's pause mode alone decides the speed, while the pause byte decides the delay: a
  // nonzero one gives the tool 120 ms to change speed, a zero one only the usual 30 ms, still at
  // the pause-mode speed.
  dev.StartLoader(pause ? LineOf(row.Get<device::SpeedScanParams>().pauseModeCode).bps : app.bps,
                  pauseByte ? kPauseModeStartMs : kLoaderStartMs, false);
  return true;
}

// --- Speed stepping ------------------------------------------------------------------------

constexpr std::uint32_t kSteppingDefaultBps = 9600;  // found on the second step

LineSetting SteppingApplication(const DeviceConfig& c, const device::KindRow&) {
  return {c.applicationBitsPerSecond != 0 ? c.applicationBitsPerSecond : kSteppingDefaultBps, 'N'};
}
// This line serves twice: for the loader after a power cycle and for the loader's answer to the
// entry string.
LineSetting SteppingPowerUp(const device::KindRow& row) {
  return LineOf(row.Get<device::SpeedSteppingParams>().answerCode);
}
bool SteppingByte(EntryDevice& dev, std::uint8_t byte, LineSetting line) {
  const auto& row = dev.Row();
  const auto app = SteppingApplication(dev.Config(), row);
  if (!Heard(dev, byte, line, app, WakeAnd(device::EntryStringOf(row.kind)), 2)) return false;
  dev.Note("entry string of kind " + std::to_string(row.kind) + " at " + std::to_string(app.bps) +
           " bit/s: the loader answers at 28800 bit/s");
  dev.Entry().window.clear();
  // Unlike the single-string side, the loader leaves the application's speed here and answers at
  // the speed from the row.
  dev.StartLoader(SteppingPowerUp(row).bps, kLoaderStartMs, false);
  return true;
}

// --- Service functions ---------------------------------------------------------------------

LineSetting ServiceApplication(const DeviceConfig&, const device::KindRow& row) {
  return LineOf(row.Get<device::ServiceFunctionParams>().code);
}
LineSetting ServicePowerUp(const device::KindRow& row) {
  return LineOf(row.Get<device::ServiceFunctionParams>().restartCode);
}
// Ignores all input, since this procedure has no string to recognise; its loader is started by
// ServiceAdvance instead.
bool NoEntryString(EntryDevice&, std::uint8_t, LineSetting) {
  return false;
}
// The person works the service menu once the tool waits at the service speed.
void ServiceAdvance(EntryDevice& dev, std::uint32_t) {
  auto& e = dev.Entry();
  // The person acts only while the application runs, once the tool has been seen, the line has
  // been quiet long enough and the tool's line equals the service line, parity included. If any of
  // these fails, nothing changes and the next time step tests again.
  if (!dev.Config().person || dev.Mode() != DeviceMode::Application || !e.toolSeen ||
      e.quietMs < kPersonDelayMs || e.line != ServiceApplication(dev.Config(), dev.Row()))
    return;
  // Cleared so that one appearance of the tool triggers the service functions once and not again
  // on each later time step.
  e.toolSeen = false;
  dev.Note("person: service functions run, the loader starts");
  dev.StartLoader(e.line.bps, 0, true);
}

// --- Entry string in both modes --------------------------------------------------------------

LineSetting BothApplication(const DeviceConfig&, const device::KindRow& row) {
  return LineOf(row.Get<device::BothModeStringParams>().code);
}
LineSetting BothPowerUp(const device::KindRow& row) {
  return LineOf(row.Get<device::BothModeStringParams>().restartCode);
}
bool BothByte(EntryDevice& dev, std::uint8_t byte, LineSetting line) {
  const auto& row = dev.Row();
  const auto app = BothApplication(dev.Config(), row);
  // The two trailing bytes must arrive before the string counts, but their values are neither
  // checked nor traced.
  if (!Heard(dev, byte, line, app, WakeAnd(device::EntryStringOf(row.kind)), 2)) return false;
  dev.Note("entry string of kind " + std::to_string(row.kind));
  dev.Entry().window.clear();
  dev.StartLoader(app.bps, kLoaderStartMs, false);
  return true;
}

// --- Handshake ---------------------------------------------------------------------------------

LineSetting HandshakeApplication(const DeviceConfig&, const device::KindRow& row) {
  return LineOf(row.Get<device::HandshakeParams>().code);
}
LineSetting HandshakePowerUp(const device::KindRow& row) {
  return LineOf(row.Get<device::HandshakeParams>().restartCode);
}
// Runs a two-step exchange. Phase 0 waits for the request; phase 1 means it was answered and the
// order may follow. The request is tested in both phases, so a tool that repeats it gets the
// answer again.
bool HandshakeByte(EntryDevice& dev, std::uint8_t byte, LineSetting line) {
  auto& e = dev.Entry();
  const auto app = HandshakeApplication(dev.Config(), dev.Row());
  // Nine bytes hold a complete order: eight of message and one check byte.
  Keep(e.window, ReadAs(byte, line, app), 9);
  const std::vector<std::uint8_t> request(device::kHandshakeRequest.begin(),
                                          device::kHandshakeRequest.end());
  if (e.window == request) {
    dev.Note("handshake request: answered");
    // Clearing here makes the order start in an empty window, so no byte of the request can be
    // counted as part of it.
    e.window.clear();
    e.phase = 1;
    dev.SendOn({device::kHandshakeAnswer.begin(), device::kHandshakeAnswer.end()}, app, 5);
    return true;
  }
  // An order is considered only after an answered request, with a full window and the right
  // prefix. The size test must precede the comparison, which would otherwise read past a short
  // window.
  if (e.phase != 1 || e.window.size() != 9 ||
      !std::equal(device::kHandshakePrefix.begin(), device::kHandshakePrefix.end(),
                  e.window.begin()))
    return false;
  const auto message = std::span(e.window).first(8);
  // The check byte is compared before the window is cleared, because `message` is a view into it.
  const bool good = e.window[8] == device::HandshakeCheck(message);
  dev.Note(std::string("handshake order, check ") + (good ? "good" : "wrong: ignored"));
  e.window.clear();
  // The phase falls back after a bad check too, so the tool cannot simply resend the order; it has
  // to begin with the request again.
  e.phase = 0;
  if (good) dev.StartLoader(app.bps, kLoaderStartMs, false);
  return true;
}

// --- Short string (kind 10) --------------------------------------------------------------------

LineSetting ShortApplication(const DeviceConfig&, const device::KindRow& row) {
  return LineOf(row.Get<device::ShortStringParams>().code);
}
LineSetting ShortPowerUp(const device::KindRow& row) {
  return LineOf(row.Get<device::ShortStringParams>().markCode);
}
bool ShortByte(EntryDevice& dev, std::uint8_t byte, LineSetting line) {
  const auto& row = dev.Row();
  const auto text = device::EntryStringOf(row.kind);
  // There is no wake pattern and nothing trails, so the order is recognised the moment its last
  // character arrives.
  if (!Heard(dev, byte, line, ShortApplication(dev.Config(), row), {text.begin(), text.end()}, 0))
    return false;
  dev.Note("entry order of kind " + std::to_string(row.kind) + ": the loader answers at " +
           std::to_string(ShortPowerUp(row).bps) + " bit/s");
  dev.Entry().window.clear();
  // The loader runs at the mark speed, which the row holds separately from the speed the order was
  // received at.
  dev.StartLoader(ShortPowerUp(row).bps, kLoaderStartMs, false);
  return true;
}

// --- Modem prelude (kind 11) -------------------------------------------------------------------

LineSetting ModemApplication(const DeviceConfig&, const device::KindRow& row) {
  return LineOf(row.Get<device::ModemPreludeParams>().code);
}
LineSetting ModemPowerUp(const device::KindRow& row) {
  return LineOf(row.Get<device::ModemPreludeParams>().restartCode);
}
// The modem echoes what it hears until "ate0" turns the echo off; only then does the
// application behind it take its entry string.
bool ModemByte(EntryDevice& dev, std::uint8_t byte, LineSetting line) {
  auto& e = dev.Entry();
  const auto& row = dev.Row();
  const auto app = ModemApplication(dev.Config(), row);
  const std::uint8_t seen = ReadAs(byte, line, app);
  // Once the loader runs, the modem part must neither echo nor collect, or the record traffic
  // would be sent back to the tool.
  if (dev.Mode() != DeviceMode::Application) return false;
  if (e.phase == 0) {
    // The echo is what the modem read, not what was sent, so a tool at the wrong speed gets
    // garbled bytes back. It goes out before the test below, so the last character of the command
    // is still echoed.
    dev.SendOn({seen}, app);
    Keep(e.buffer, seen, device::kModemQuiet.size());
    if (EndsWith(e.buffer, {device::kModemQuiet.begin(), device::kModemQuiet.end()})) {
      dev.Note("modem: echo off");
      e.phase = 1;
      // The prelude was collected in `buffer`; emptying `window` as well makes the entry string
      // count only from the bytes after it.
      e.window.clear();
    }
    return true;
  }
  if (!Heard(dev, byte, line, app, WakeAnd(device::EntryStringOf(row.kind)), 2)) return false;
  dev.Note("entry string of kind " + std::to_string(row.kind) + " after the modem prelude");
  e.window.clear();
  // The echo is on again for the next entry, so the tool has to repeat the prelude.
  e.phase = 0;
  dev.StartLoader(app.bps, kLoaderStartMs, false);
  return true;
}

// --- Triple attempt ----------------------------------------------------------------------------

constexpr std::uint32_t kTripleLoaderStartMs = 100;

LineSetting TripleApplication(const DeviceConfig&, const device::KindRow& row) {
  return LineOf(row.Get<device::TripleAttemptParams>().code);
}
LineSetting TriplePowerUp(const device::KindRow& row) {
  return LineOf(row.Get<device::TripleAttemptParams>().restartCode);
}
// The configured variant picks the single string this device answers: 1 the second string, 2 that
// of the row's fallback kind, and any other value the kind's own. The trace counts from one, so
// variant 0 is noted as string 1.
bool TripleByte(EntryDevice& dev, std::uint8_t byte, LineSetting line) {
  const auto& row = dev.Row();
  const auto variant = dev.Config().entryVariant;
  const std::string_view text =
      variant == 1   ? device::kTripleSecondString
      : variant == 2 ? device::EntryStringOf(row.Get<device::TripleAttemptParams>().fallbackKind)
                     : device::EntryStringOf(row.kind);
  if (!Heard(dev, byte, line, TripleApplication(dev.Config(), row), WakeAnd(text), 2)) return false;
  dev.Note("entry string " + std::to_string(variant + 1) + " of kind " + std::to_string(row.kind));
  dev.Entry().window.clear();
  // After the tool's drain that follows the string.
  dev.StartLoader(TripleApplication(dev.Config(), row).bps, kTripleLoaderStartMs, false);
  return true;
}

// --- Testers -----------------------------------------------------------------------------------

LineSetting TesterApplication(const DeviceConfig&, const device::KindRow& row) {
  return LineOf(row.Get<device::TesterParams>().code);
}
LineSetting TesterPowerUp(const device::KindRow& row) {
  return LineOf(row.Get<device::TesterParams>().restartCode);
}
bool TesterByte(EntryDevice& dev, std::uint8_t byte, LineSetting line) {
  const auto& row = dev.Row();
  const auto app = TesterApplication(dev.Config(), row);
  if (!Heard(dev, byte, line, app, WakeAnd(device::EntryStringOf(row.kind)), 2)) return false;
  dev.Note("entry string of kind " + std::to_string(row.kind));
  dev.Entry().window.clear();
  dev.StartLoader(app.bps, kLoaderStartMs, false);
  return true;
}

// --- Card bus ----------------------------------------------------------------------------------

constexpr std::uint32_t kCardAnswerMs = 20;
// Must stay longer than kCardAnswerMs: the answer leaves on the bus line after 20 ms, and the
// loader follows at its own speed at 150 ms.
constexpr std::uint32_t kCardLoaderStartMs = 150;  // after the tool has moved to the loader speed
constexpr std::uint32_t kTalkEveryMs = 400;

LineSetting Bus() {
  return LineOf(device::kCardBusCode, device::kCardBusParity);
}
LineSetting CardApplication(const DeviceConfig&, const device::KindRow&) {
  return Bus();
}
LineSetting CardPowerUp(const device::KindRow& row) {
  return LineOf(row.Get<device::CardBusParams>().restartCode);
}
// Puts the card's address in front of the text, the form shared by requests and replies on the
// bus.
std::vector<std::uint8_t> Addressed(std::uint8_t address, std::string_view text) {
  std::vector<std::uint8_t> out(1 + text.size());
  out[0] = address;
  std::copy(text.begin(), text.end(), out.begin() + 1);
  return out;
}
bool CardByte(EntryDevice& dev, std::uint8_t byte, LineSetting line) {
  auto& e = dev.Entry();
  const auto& c = dev.Config();
  const auto& p = dev.Row().Get<device::CardBusParams>();
  // Four bytes leave room for an address and a request of up to three characters; a longer request
  // could never match unless this number grows with it.
  Keep(e.window, ReadAs(byte, line, Bus()), 4);
  // The talking card falls silent once told off.
  if (c.talkingCard && EndsWith(e.window, {*c.talkingCard, device::kCardBusHush}) && e.phase == 0) {
    // Phase 1 stops CardAdvance from sending. The hush is matched only in phase 0, so telling the
    // card off a second time has no further effect.
    dev.Note("card " + std::to_string(*c.talkingCard) + " told off: silent now");
    e.phase = 1;
    return true;
  }
  // A kind 15 card running kind 14's program answers kind 14's request only.
  const bool asOlder = c.entryVariant == 1 && !p.altRequest.empty();
  // Request and reply are chosen by the same flag, so a card running the older program also
  // answers in the older form. A row without an alternative request uses its normal one even with
  // variant 1.
  const auto request = asOlder ? p.altRequest : p.request;
  if (!EndsWith(e.window, Addressed(c.cardAddress, request))) return false;
  dev.Note("card " + std::to_string(c.cardAddress) + " addressed: ISP");
  e.window.clear();
  dev.SendOn(Addressed(c.cardAddress, asOlder ? p.altReply : p.reply), Bus(), kCardAnswerMs);
  dev.StartLoader(LineOf(p.normalCode).bps, kCardLoaderStartMs, false);
  return true;
}
// Makes the talking card send its address and "evt" at intervals until it is told off. The timer
// stands still while the loader runs or the card is hushed.
void CardAdvance(EntryDevice& dev, std::uint32_t ms) {
  auto& e = dev.Entry();
  const auto& c = dev.Config();
  if (!c.talkingCard || e.phase != 0 || dev.Mode() != DeviceMode::Application) return;
  e.timerMs += ms;
  if (e.timerMs < kTalkEveryMs) return;
  // The timer restarts from zero instead of carrying the rest over, so a single step of 1000 ms
  // brings one message, not two.
  e.timerMs = 0;
  dev.SendOn({*c.talkingCard, 'e', 'v', 't'}, Bus());
}

// --- Multi-speed -------------------------------------------------------------------------------

constexpr std::uint32_t kParityLoaderStartMs = 250;  // after the tool has dropped the parity

// Finds the step whose speed equals the configured one, which also settles the parity. The first
// match wins if several steps share a speed; a speed found in no step, including the default 0,
// gives the first step.
const device::MultiSpeedStep& MultiListening(const DeviceConfig& c, const device::KindRow& row) {
  const auto& p = row.Get<device::MultiSpeedParams>();
  for (std::size_t i = 0; i < p.stepCount; ++i)
    if (device::BaudBitsPerSecond(p.steps[i].code) == c.applicationBitsPerSecond) return p.steps[i];
  return p.steps[0];
}
LineSetting MultiApplication(const DeviceConfig& c, const device::KindRow& row) {
  const auto& step = MultiListening(c, row);
  return LineOf(step.code, step.parity);
}
LineSetting MultiPowerUp(const device::KindRow& row) {
  return LineOf(row.Get<device::MultiSpeedParams>().restartCode);
}
bool MultiByte(EntryDevice& dev, std::uint8_t byte, LineSetting line) {
  const auto& row = dev.Row();
  const auto app = MultiApplication(dev.Config(), row);
  if (!Heard(dev, byte, line, app, WakeAnd(device::EntryStringOf(row.kind)), 2)) return false;
  dev.Note("entry string of kind " + std::to_string(row.kind) + " at " + std::to_string(app.bps) +
           " bit/s " + app.parity + ", speed word " + Hex(std::span(dev.Entry().window).last(2)));
  dev.Entry().window.clear();
  // If the application listens with parity, the loader waits 250 ms instead of 30, because a mark
  // sent before the tool has dropped the parity would be misread.
  dev.StartLoader(app.bps, app.parity == 'N' ? kLoaderStartMs : kParityLoaderStartMs, false);
  return true;
}

// --- Hex frames (kinds 24 and 86) ----------------------------------------------------------------

LineSetting HexApplication(const DeviceConfig&, const device::KindRow& row) {
  return LineOf(row.Get<device::HexFrameParams>().code);
}
// Collects a tool-to-device hex frame (0x00 "FLW" nnn digits check "X"); a frame with a bad
// length or check is ignored, as the device does.
bool HexByte(EntryDevice& dev, std::uint8_t byte, LineSetting line) {
  auto& e = dev.Entry();
  const auto app = HexApplication(dev.Config(), dev.Row());
  const std::uint8_t c = ReadAs(byte, line, app);
  if (c == 0x00) {
    // A zero byte starts afresh even in the middle of a frame, so a broken frame is dropped as
    // soon as the next one begins.
    e.buffer.clear();
    e.phase = 1;  // inside a frame
    return true;
  }
  if (e.phase != 1) return true;  // outside frames nothing is read
  if (c != 'X') {
    // Caps the body at 2 * 1024 + 8 = 2056 characters so that a frame without an end cannot grow
    // without limit. Further characters are dropped, but the frame stays open until 'X'.
    if (e.buffer.size() < 2 * 1024 + 8) e.buffer.push_back(c);
    return true;
  }
  e.phase = 0;
  const auto data = link::DecodeHexFrameBody(e.buffer);
  if (!data) {
    dev.Note("hex frame with a bad length or check ignored");
    return true;
  }
  if (dev.Mode() != DeviceMode::Application) {
    // With the loader running, the payload is unpacked and passed on byte by byte, as if it had
    // come over a plain line.
    for (std::uint8_t b : *data) dev.LoaderInput(b);
    return true;
  }
  const auto order = device::EntryStringOf(dev.Row().kind);
  // Lengths are compared too, so the payload must be the order and nothing else. A valid frame
  // with other contents is dropped without a note.
  if (std::equal(data->begin(), data->end(), order.begin(), order.end())) {
    dev.Note("hex-frame entry order of kind " + std::to_string(dev.Row().kind));
    dev.StartLoader(app.bps, kLoaderStartMs, false);
  }
  return true;
}
// Replaces a loader reply in place with its hex frame, the counterpart of the unpacking in
// HexByte.
void HexReply(EntryDevice&, std::vector<std::uint8_t>& bytes) {
  bytes = link::EncodeDeviceHexFrame(bytes);
}

// --- Character by character (kind 46) -----------------------------------------------------------

LineSetting CharApplication(const DeviceConfig&, const device::KindRow& row) {
  return LineOf(row.Get<device::CharByCharParams>().code);
}
LineSetting CharPowerUp(const device::KindRow& row) {
  return LineOf(row.Get<device::CharByCharParams>().restartCode);
}
bool CharByte(EntryDevice& dev, std::uint8_t byte, LineSetting line) {
  const auto& row = dev.Row();
  const auto text = device::EntryStringOf(row.kind);
  const auto app = CharApplication(dev.Config(), row);
  // The text stands without a wake pattern but with two trailing bytes. Only the sequence is
  // checked, not the pauses between the characters.
  if (!Heard(dev, byte, line, app, {text.begin(), text.end()}, 2)) return false;
  dev.Note("entry text of kind " + std::to_string(row.kind) + ", one byte at a time");
  dev.Entry().window.clear();
  dev.StartLoader(app.bps, kLoaderStartMs, false);
  return true;
}

// --- Ethernet modules (kinds 50 and 62) ----------------------------------------------------------

LineSetting EthernetApplication(const DeviceConfig&, const device::KindRow& row) {
  return LineOf(row.Get<device::EthernetParams>().code);
}
LineSetting EthernetPowerUp(const device::KindRow& row) {
  return LineOf(row.Get<device::EthernetParams>().code);
}
// The module takes its order, counts the 0xFF pulses that follow and then starts its loader,
// which waits for the start string without a mark.
bool EthernetByte(EntryDevice& dev, std::uint8_t byte, LineSetting line) {
  auto& e = dev.Entry();
  const auto& row = dev.Row();
  const auto app = EthernetApplication(dev.Config(), row);
  if (dev.Mode() != DeviceMode::Application) return false;
  const std::uint8_t seen = ReadAs(byte, line, app);
  if (e.phase == 1) {
    if (seen != 0xFF) {
      // A byte other than 0xFF cancels the count and then falls through to the search below,
      // because it may already be the first byte of a repeated order.
      e.phase = 0;
    } else if (const auto pulses = row.Get<device::EthernetParams>().pulses;
               ++e.counter == pulses) {
      dev.Note("module order and " + std::to_string(pulses) + " pulses: loader waits");
      e.phase = 0;
      dev.StartQuietLoader(app.bps);
      return true;
    } else {
      // Not enough pulses yet: with three required, the first and second end here and the third
      // starts the loader.
      return true;
    }
  }
  const auto order = device::EntryStringOf(row.kind);
  if (!Heard(dev, byte, line, app, {order.begin(), order.end()}, 0)) return false;
  e.window.clear();
  e.phase = 1;
  // The count begins at zero for each order, so pulses from a cancelled attempt are not carried
  // over.
  e.counter = 0;
  return true;
}

// Each side names just the functions it needs. Of those defined here, only the service functions
// and the card bus react to passing time, and only the hex frames rewrite loader replies.
const SideFor<device::SingleStringParams> kSingleStringSide{
    {.byte = SingleByte, .applicationLine = SingleApplication, .powerUpLine = SinglePowerUp}};
const SideFor<device::SpeedScanParams> kSpeedScanSide{
    {.byte = ScanByte, .applicationLine = ScanApplication, .powerUpLine = ScanPowerUp}};
const SideFor<device::SpeedSteppingParams> kSpeedSteppingSide{
    {.byte = SteppingByte, .applicationLine = SteppingApplication, .powerUpLine = SteppingPowerUp}};
const SideFor<device::ServiceFunctionParams> kServiceFunctionSide{
    {.byte = NoEntryString,
     .advance = ServiceAdvance,
     .applicationLine = ServiceApplication,
     .powerUpLine = ServicePowerUp}};
const SideFor<device::BothModeStringParams> kBothModeStringSide{
    {.byte = BothByte, .applicationLine = BothApplication, .powerUpLine = BothPowerUp}};
const SideFor<device::HandshakeParams> kHandshakeSide{{.byte = HandshakeByte,
                                                       .applicationLine = HandshakeApplication,
                                                       .powerUpLine = HandshakePowerUp}};
const SideFor<device::ShortStringParams> kShortStringSide{
    {.byte = ShortByte, .applicationLine = ShortApplication, .powerUpLine = ShortPowerUp}};
const SideFor<device::ModemPreludeParams> kModemPreludeSide{
    {.byte = ModemByte, .applicationLine = ModemApplication, .powerUpLine = ModemPowerUp}};
const SideFor<device::TripleAttemptParams> kTripleAttemptSide{
    {.byte = TripleByte, .applicationLine = TripleApplication, .powerUpLine = TriplePowerUp}};
const SideFor<device::TesterParams> kTesterSide{
    {.byte = TesterByte, .applicationLine = TesterApplication, .powerUpLine = TesterPowerUp}};
const SideFor<device::CardBusParams> kCardBusSide{{.byte = CardByte,
                                                   .advance = CardAdvance,
                                                   .applicationLine = CardApplication,
                                                   .powerUpLine = CardPowerUp}};
const SideFor<device::MultiSpeedParams> kMultiSpeedSide{
    {.byte = MultiByte, .applicationLine = MultiApplication, .powerUpLine = MultiPowerUp}};
const SideFor<device::HexFrameParams> kHexFrameSide{
    {.byte = HexByte,
     .applicationLine = HexApplication,
     .powerUpLine =
         [](const device::KindRow& row) { return LineOf(row.Get<device::HexFrameParams>().code); },
     .loaderReply = HexReply}};
const SideFor<device::CharByCharParams> kCharByCharSide{
    {.byte = CharByte, .applicationLine = CharApplication, .powerUpLine = CharPowerUp}};
const SideFor<device::EthernetParams> kEthernetSide{
    {.byte = EthernetByte, .applicationLine = EthernetApplication, .powerUpLine = EthernetPowerUp}};

// Gives each procedure's side a pointer type of its own, which is what lets the table below reject
// an entry in the wrong place at compile time.
template <typename Params>
using SidePointer = const SideFor<Params>*;

// One side per procedure, in the order of the row's alternatives; the types check it.
const device::ProcedureTable<SidePointer> kSides{
    &kSingleStringSide,   &kSpeedScanSide,  &kSpeedSteppingSide, &kServiceFunctionSide,
    &kBothModeStringSide, &kHandshakeSide,  &kShortStringSide,   &kModemPreludeSide,
    &kTripleAttemptSide,  &kTesterSide,     &kCardBusSide,       &kMultiSpeedSide,
    &kHexFrameSide,       &kCharByCharSide, &kEthernetSide,      &kKeyExchangeSide,
    &kWirelessSide,       &kRelaySide,      &kUsbSide,
};

}  // namespace

// Looks up the side for the row's procedure. The lambda turns the differently typed pointers into
// the common EntrySide pointer; the result refers to a constant object and does not depend on the
// row's lifetime.
const EntrySide& SideOf(const device::KindRow& row) {
  return *device::Dispatch<SidePointer>(kSides, row,
                                        [](const EntrySide* side, const auto&) { return side; });
}

}  // namespace isp::tools::sim

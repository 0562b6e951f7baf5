/*
 * Writes a time-stamped log of a run and wraps a serial port so that its traffic lands there too.
 * Text, byte dumps and port events all end in RunLog::Line, which stamps and flushes each line.
 * The port wrapper passes its calls to the inner port and compares wasOpen_ with the inner state
 * to notice a lost port. Received bytes are logged up to a limit, then counted, and the count is
 * written on Close.
 */
#include "app/run_log.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>

namespace isp::app {

RunLog::RunLog(std::ostream& file, components::Clock& clock, std::function<void()> lost)
    : file_(file), clock_(clock), lost_(std::move(lost)), startMs_(clock.TickMs()) {
  // Runs added to one file are told apart by when they started; the times of the lines
  // count from here.
  const std::time_t now = std::time(nullptr);
  char when[40] = "an unknown time";
  if (const std::tm* utc = std::gmtime(&now))
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S UTC", utc);
  Line(std::string("log started ") + when + "; times are seconds since then");
}

// Writes a last line that had no newline, so the stream given to the constructor must outlive this
// object.
RunLog::~RunLog() {
  buffer_.flush();
}

void RunLog::Line(std::string_view text) {
  // Unsigned subtraction stays right when the tick counter wraps past zero; 65250 ms is stamped as
  // 65.250.
  const std::uint32_t ms = clock_.TickMs() - startMs_;
  char stamp[24];
  std::snprintf(stamp, sizeof stamp, "%4u.%03u  ", ms / 1000, ms % 1000);
  if (!file_) return;  // said once already
  file_ << stamp << text << '\n' << std::flush;
  if (!file_ && lost_) lost_();
}

// 70 bytes give lines of 32, 32 and 6, each with the direction and its own time; an empty span
// writes nothing.
void RunLog::Bytes(std::string_view direction, std::span<const std::uint8_t> bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // Long transfers in lines of 32 bytes, so the log stays readable.
  for (std::size_t at = 0; at < bytes.size(); at += 32) {
    std::string line(direction);
    for (std::size_t i = at; i < bytes.size() && i < at + 32; ++i) {
      line += ' ';
      line += kHex[bytes[i] >> 4];
      line += kHex[bytes[i] & 0x0F];
    }
    Line(line);
  }
}

int RunLog::LineBuffer::flush() {
  if (!line_.empty()) log_.Line(line_);
  line_.clear();
  return 0;
}

RunLog::LineBuffer::int_type RunLog::LineBuffer::overflow(int_type c) {
  // Returning eof would signal failure, so a call without a character answers with another value.
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  const char ch = traits_type::to_char_type(c);
  if (ch == '\n') {
    log_.Line(line_);
    line_.clear();
  } else if (ch != '\r') {
    line_ += ch;
  }
  return c;
}

bool LoggingPortBackend::Open(const std::string& name, std::uint32_t bitsPerSecond, char parity) {
  // Must come before the inner Open, which could hide that the port had gone.
  if (wasOpen_ && !Inner().IsOpen()) log_.Line("port lost");
  const bool opened = Inner().Open(name, bitsPerSecond, parity);
  std::string line = "open " + name + " " + std::to_string(bitsPerSecond) + " bit/s " + parity;
  line += opened
              ? std::string(": ok")
              : ": failed, " + std::string(components::OpenFailureText(Inner().LastOpenFailure()));
  log_.Line(line);
  wasOpen_ = opened;
  return opened;
}

void LoggingPortBackend::SayLeftOut() {
  if (rxLeftOut_ == 0) return;
  log_.Line("rx: " + std::to_string(rxLeftOut_) +
            " more bytes received, left out of the log (it keeps the first " +
            std::to_string(rxLimit_) + " bytes received)");
  rxLeftOut_ = 0;
}

void LoggingPortBackend::Close() {
  SayLeftOut();
  if (Inner().IsOpen()) log_.Line("close");
  wasOpen_ = false;
  Inner().Close();
}

std::size_t LoggingPortBackend::Read(std::span<std::uint8_t> into) {
  const std::size_t n = Inner().Read(into);
  // rxLogged_ never exceeds rxLimit_, so the subtraction cannot wrap. With a limit of 100 and 90
  // logged, a read of 30 logs 10 and counts 20.
  const std::size_t logged = std::min(n, rxLimit_ - rxLogged_);
  if (logged > 0) log_.Bytes("rx", into.first(logged));
  if (logged < n && !rxLimitSaid_) {
    rxLimitSaid_ = true;
    log_.Line("rx: the log keeps the first " + std::to_string(rxLimit_) +
              " bytes received; what follows is counted only");
  }
  rxLogged_ += logged;
  rxLeftOut_ += n - logged;
  if (wasOpen_ && !Inner().IsOpen()) {
    log_.Line("port lost");
    // Cleared so that the next Open does not report the same loss again.
    wasOpen_ = false;
  }
  return n;
}

void LoggingPortBackend::Write(std::span<const std::uint8_t> bytes) {
  // Logged before sending, so a tx line shows what was attempted, not that it went out.
  if (Inner().IsOpen()) log_.Bytes("tx", bytes);
  Inner().Write(bytes);
}

namespace {

// What a change of a modem line did: the port may have none to change.
std::string ModemLine(std::string_view line, bool on, bool lacking) {
  return std::string(line) + (on ? " on" : " off") +
         (lacking ? ": not set, the port has no DTR/RTS lines" : "");
}

}  // namespace

void LoggingPortBackend::SetDtr(bool on) {
  // Taken before the change, so a port lost during the call still gets its line.
  const bool open = Inner().IsOpen();
  Inner().SetDtr(on);
  if (open) log_.Line(ModemLine("DTR", on, Inner().LacksModemLines()));
}

void LoggingPortBackend::SetRts(bool on) {
  const bool open = Inner().IsOpen();
  Inner().SetRts(on);
  if (open) log_.Line(ModemLine("RTS", on, Inner().LacksModemLines()));
}

}  // namespace isp::app

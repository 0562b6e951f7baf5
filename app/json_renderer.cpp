/*
 * Writes what the session reports as JSON objects, one per line and flushed at once. Most methods
 * build a fragment of fields and hand it to Event, which puts the event name and the remembered
 * port in front. Line also keeps its text for the Progress events that follow. LineSeen,
 * RecordPending and Ended write nothing themselves: they store fragments that Exit joins, so they
 * have to be called before it.
 */
#include "app/json_renderer.h"

#include "app/json.h"

namespace isp::app {

namespace {

// Texts padded for the status panel's columns carry no padding in an event.
std::string_view Unpadded(std::string_view text) {
  // Leading spaces stay. The result points into `text` and must not outlive it.
  const auto last = text.find_last_not_of(' ');
  return last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1);
}

const char* KindName(components::BoxKind kind) {
  return kind == components::BoxKind::Warning ? "warning" : "confirmation";
}

}  // namespace

// `name` goes out unescaped, so it must be plain text without quotes. `fields` must be finished
// JSON members, joined by commas and without a leading one.
void JsonRenderer::Event(std::string_view name, std::string_view fields) {
  out_ << R"({"event":")" << name << R"(","port":)"
       << (port_.empty() ? std::string("null") : JsonString(port_));
  if (!fields.empty()) out_ << ',' << fields;
  out_ << "}\n" << std::flush;
}

void JsonRenderer::SetPort(std::string_view port) {
  // The session's later events (the outcome, the exit code) still concern the port it
  // worked on, after the port is given back.
  if (!port.empty()) port_ = port;
}

void JsonRenderer::Line(std::string_view text) {
  stage_ = Unpadded(text);
  Event("line", R"("text":)" + JsonString(stage_));
}

// The width serves only a padded display and is ignored. std::to_string takes the attribute as an
// integer, so it appears as a number, not as a character.
void JsonRenderer::Status(std::string_view text, int, std::uint8_t attribute) {
  Event("status",
        R"("text":)" + JsonString(Unpadded(text)) + R"(,"attribute":)" + std::to_string(attribute));
}

void JsonRenderer::Progress(int percent) {
  Event("progress",
        R"("stage":)" + JsonString(stage_) + R"(,"percent":)" + std::to_string(percent));
}

void JsonRenderer::Message(std::string_view text) {
  Event("message", R"("text":)" + JsonString(text));
}

// The question goes to the prompt stream and the caller gets only the short suffix, which keeps
// `out_` free of anything but JSON.
std::string JsonRenderer::QuestionPrompt(std::string_view text) {
  prompts_ << text << '\n';
  return "[y/n] ";
}

void JsonRenderer::Asking(std::string_view text, components::BoxKind kind) {
  // Before the wait, so a program reading the events knows what the tool waits for.
  Event("question", R"("text":)" + JsonString(text) + R"(,"kind":")" + KindName(kind) + '"');
}

void JsonRenderer::Answered(std::string_view text, components::BoxKind kind, bool answer,
                            bool asked) {
  Event("answer", R"("text":)" + JsonString(text) + R"(,"kind":")" + KindName(kind) +
                      R"(","answer":)" + (answer ? "true" : "false") + R"(,"asked":)" +
                      (asked ? "true" : "false"));
}

void JsonRenderer::AnsweredForNobody(std::string_view text, components::BoxKind kind, bool answer,
                                     int count, int limit) {
  // Nobody waits for it, yet a reader sees the question before its answer as always.
  Asking(text, kind);
  Event("answer", R"("text":)" + JsonString(text) + R"(,"kind":")" + KindName(kind) +
                      R"(","answer":)" + (answer ? "true" : "false") +
                      R"(,"asked":false,"automatic":)" + std::to_string(count) + R"(,"of":)" +
                      std::to_string(limit));
}

// No answer becomes null, which a reader can tell from the answer 0.
void JsonRenderer::Chosen(std::string_view caption, std::optional<int> answer, bool) {
  Event("choose", R"("caption":)" + JsonString(caption) + R"(,"answer":)" +
                      (answer ? std::to_string(*answer) : std::string("null")));
}

// Event would add the session's port under the same key, giving the object two "port" members.
// `port_` stays unchanged here.
void JsonRenderer::PortChosen(const components::PortDialogResult& result, bool) {
  // This event names the chosen port itself ("" for none).
  out_ << R"({"event":"port","confirmed":)" << (result.confirmed ? "true" : "false")
       << R"(,"port":)" << JsonString(result.selectedPort) << "}\n"
       << std::flush;
}

void JsonRenderer::Program(std::string_view caption) {
  Event("program", R"("caption":)" + JsonString(caption));
}

void JsonRenderer::Warning(std::string_view text) {
  Event("warning", R"("text":)" + JsonString(text));
}

void JsonRenderer::Notice(const components::ProgramNotice& notice) {
  const bool refused = notice.kind == components::ProgramNotice::Kind::Refused;
  std::string fields = R"("program":)" + std::to_string(notice.program);
  if (refused) fields += R"(,"verdict":)" + JsonString(notice.keyword);
  Event(refused ? "refused" : "older-program", fields + R"(,"text":)" + JsonString(notice.text));
}

void JsonRenderer::Hint(std::string_view text) {
  Event("hint", R"("text":)" + JsonString(text));
}

void JsonRenderer::Interrupt(InterruptAction action) {
  // The enum's numeric value is the index, so this order must match InterruptAction; a further
  // action without a name here would read past the end.
  static constexpr const char* kNames[] = {"stop", "abort", "none"};
  Event("interrupt", R"("action":")" + std::string(kNames[static_cast<int>(action)]) + '"');
}

void JsonRenderer::LineSeen(const link::LineQuality& line, bool toBlame) {
  // Each field brings its own trailing comma, as in "resyncs":2, so "cause" can follow directly.
  const auto field = [](std::string_view name, std::int64_t value) {
    return '"' + std::string(name) + "\":" + std::to_string(value) + ',';
  };
  line_ = R"("line":{)" + field("records_sent", line.recordsSent) +
          field("records_damaged", line.recordsDamaged) +
          field("sendings_repeated", line.sendingsRepeated) +
          field("replies_damaged", line.repliesDamaged) + field("bytes_lost", line.bytesLost) +
          field("bytes_garbled", line.bytesGarbled) + field("resyncs", line.resyncs) +
          R"("cause":)" + (toBlame ? "true" : "false") + "},";
}

void JsonRenderer::RecordPending(std::string_view database) {
  // Shares `record_` with RecordId, so the later call wins: the exit event shows either a bare
  // number or this object.
  record_ = R"({"pending":)" + JsonString(database) + "}";
}

void JsonRenderer::Ended(std::string_view stage, std::string_view reason) {
  ended_ = R"("stage":)" + JsonString(stage) + R"(,"reason":)" + JsonString(reason) + ',';
}

void JsonRenderer::Exit(int code) {
  // The code stays the last field, where readers of the older form find it.
  const std::string record = record_.empty() ? std::string() : R"("record":)" + record_ + ',';
  // The stored fragments end in a comma and unset ones are empty, so any combination joins
  // cleanly; with none set, the fields are just "code":0.
  Event("exit", ended_ + line_ + record + R"("code":)" + std::to_string(code));
}

}  // namespace isp::app

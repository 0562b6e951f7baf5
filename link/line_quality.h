// What the link saw of the line during one Program action. The link counts; the cycle hands
// the counts on in its end value; the front-ends and the record show them.
#pragma once

#include <cstdint>

namespace isp::link {

struct LineQuality {
  std::int64_t recordsSent = 0;       // loader records sent, first sendings only
  std::int64_t recordsDamaged = 0;    // records that needed another sending (each counted once)
  std::int64_t sendingsRepeated = 0;  // the same record sent again after a bad or missing reply
  std::int64_t repliesDamaged = 0;    // replies that arrived with a wrong check or shape
  std::int64_t bytesLost = 0;         // reply bytes that never came within their allowance
  std::int64_t bytesGarbled = 0;      // bytes received that belonged to no valid reply
  std::int64_t resyncs = 0;           // re-synchronisations of the loader's record stream
  // Sendings left unanswered while the loader took the key hand-over right after them: they
  // reached it damaged. A device that fell silent takes no key either.
  std::int64_t recordsIgnored = 0;
  std::int64_t readyTexts = 0;         // the loader's ready text awaited at the entry
  std::int64_t readyTextsDamaged = 0;  // ... that did not come, though bytes did
  // Bytes the entry received that were no sign of the loader: thrown away while it waited for
  // the device to settle, or not what a wait looked for.
  std::int64_t entryStrayBytes = 0;

  // More than half of at least `least` records needed another sending: a line that costs more
  // repeats than it carries records.
  bool MostlyDamaged(std::int64_t least = 20) const {
    return recordsSent >= least && 2 * recordsDamaged > recordsSent;
  }
  // Most ready texts came damaged: bytes arrived, never the text. A device that stays silent
  // sends no bytes at all, and is not the line's doing.
  bool EntryMostlyDamaged() const {
    return readyTextsDamaged > 0 && 2 * readyTextsDamaged > readyTexts;
  }
  // The entry found the line full of bytes and never the loader: far more than a device's
  // echo or a few words of its application before it restarts.
  static constexpr std::int64_t kFloodedEntryBytes = 256;
  bool EntryFlooded() const { return entryStrayBytes >= kFloodedEntryBytes; }
  friend bool operator==(const LineQuality&, const LineQuality&) = default;
};

}  // namespace isp::link

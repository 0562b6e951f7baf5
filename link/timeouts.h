// Every time-out of the link and the cycle, in milliseconds, each with its role. A wait starts
// its counter at one of these and ends once less than its end mark is left (or, with no end
// mark, when the counter runs out, which stops the whole operation). The loader dialects' own
// command time-outs live with the layouts (device/layouts.h).
#pragma once

#include <cstdint>

namespace isp::link {

// --- End marks ---
// The usual wait gives up once less than this is left: about 1 s of a 1200 ms allowance.
inline constexpr std::uint32_t kWaitEndMs = 200;
// The speed scan's mark wait looks a little longer at each speed.
inline constexpr std::uint32_t kScanEndMs = 100;

// --- Loader replies ---
// One reply of the loader (a byte, a version, a page check, a header, the resync's ack).
inline constexpr std::uint32_t kReplyMs = 1200;
// The line counts as quiet after this long without a byte.
inline constexpr std::uint32_t kQuietMs = 1200;
// Before a record is sent again: the loader's true answer may still follow a damaged one.
inline constexpr std::uint32_t kSettleMs = 200;

// --- ISP entry ---
// The ISP mark after an entry string.
inline constexpr std::uint32_t kMarkMs = 1200;
// The multi-speed entry's mark, which comes through a relay.
inline constexpr std::uint32_t kMultiSpeedMarkMs = 1800;
// The loader's ready text after the start string.
inline constexpr std::uint32_t kReadyTextMs = 1400;
// The handshake kinds' answer to the request.
inline constexpr std::uint32_t kHandshakeMs = 1200;
// One speed of the speed scan: the entry string's own wait.
inline constexpr std::uint32_t kScanStepMs = 1200;
// The pause-mode scan waits this per pause unit, plus kScanPauseBaseMs.
inline constexpr std::uint32_t kScanPauseUnitMs = 150;
inline constexpr std::uint32_t kScanPauseBaseMs = 500;
// Key exchange: the loader's eight-byte answer and its final mark.
inline constexpr std::uint32_t kKeyAnswerMs = 1200;
inline constexpr std::uint32_t kFinalMarkMs = 1200;
// Receiver cards: an answer is complete after this much idle line, or there is none after
// kCardSilenceMs.
inline constexpr std::uint32_t kCardIdleMs = 150;
inline constexpr std::uint32_t kCardSilenceMs = 600;
// A card search that ends without a card leaves this on the counter for the ready-text wait.
inline constexpr std::uint32_t kCardSearchEndMs = 1200;
// The Ethernet module's loader is awaited with this left on the counter.
inline constexpr std::uint32_t kEthernetMs = 1200;

// --- After the update ---
// Reading the line after the restart command of the kinds that pause there, down to
// kWaitEndMs.
inline constexpr std::uint32_t kRestartPauseMs = 400;
// The pause after restoring default settings, down to kDefaultsPauseEndMs.
inline constexpr std::uint32_t kDefaultsPauseMs = 1000;
inline constexpr std::uint32_t kDefaultsPauseEndMs = 750;
// The application's greeting, and its answer to the restore order (which rewrites its memory).
inline constexpr std::uint32_t kGreetingMs = 1200;
inline constexpr std::uint32_t kRestoreMs = 12000;

}  // namespace isp::link

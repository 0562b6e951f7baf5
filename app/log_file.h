// The --log file: opened for appending without ever waiting on it, and its first failed write
// kept, so a log that stops being written says so instead of vanishing.
#pragma once

#include <memory>
#include <ostream>
#include <string>

namespace isp::app {

class LogFile {
 public:
  virtual ~LogFile() = default;
  // Opens `path` to add to it (made when missing). nullptr with `why` set when it cannot be
  // opened or is no regular file: a FIFO would hold the run until a reader comes, a device
  // (/dev/full) would lose the log.
  static std::unique_ptr<LogFile> Open(const std::string& path, std::string& why);
  virtual std::ostream& Stream() = 0;
  // Why the first write that failed did (empty: none failed).
  virtual std::string Failure() const = 0;
};

}  // namespace isp::app

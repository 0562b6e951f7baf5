/*
 * Opens a log for appending and hands out an ostream for it, remembering why writing failed. On
 * POSIX, text collects in a fixed buffer that goes to the descriptor when it fills, on a flush and
 * at destruction. An error may therefore show in Failure() only after a later flush. Elsewhere an
 * ofstream does this work and the reason is a fixed text.
 */
#include "app/log_file.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <streambuf>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace isp::app {

namespace {

#ifndef _WIN32
// Writes straight to the descriptor, in blocks; the first error is kept and ends the writing.
class FdBuffer final : public std::streambuf {
 public:
  explicit FdBuffer(int fd) : fd_(fd) { setp(buffer_, buffer_ + sizeof buffer_); }
  ~FdBuffer() override {
    sync();
    ::close(fd_);
  }
  FdBuffer(const FdBuffer&) = delete;
  FdBuffer& operator=(const FdBuffer&) = delete;
  const std::string& Failure() const { return failure_; }

 protected:
  // Empties the full buffer first, so there is room for c. An eof argument only drains, and
  // not_eof turns it into a value that doesn't read as failure.
  int_type overflow(int_type c) override {
    if (!Drain()) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }
  int sync() override { return Drain() ? 0 : -1; }

 private:
  bool Drain() {
    const char* at = pbase();
    while (failure_.empty() && at < pptr()) {
      const ssize_t written = ::write(fd_, at, static_cast<std::size_t>(pptr() - at));
      if (written > 0) {
        // A write may take less than offered: of 8192 bytes with 5000 taken, the next pass offers
        // the remaining 3192.
        at += written;
      } else if (written < 0 && errno == EINTR) {
        continue;
      } else {
        failure_ = written < 0 ? std::strerror(errno) : "nothing could be written";
      }
    }
    // Also after a failure: the unwritten rest is dropped, and failure_ keeps later calls from
    // writing.
    setp(buffer_, buffer_ + sizeof buffer_);
    return failure_.empty();
  }

  int fd_;
  char buffer_[8192];
  std::string failure_;
};

class PosixLogFile final : public LogFile {
 public:
  explicit PosixLogFile(int fd) : buffer_(fd) {}
  std::ostream& Stream() override { return stream_; }
  std::string Failure() const override { return buffer_.Failure(); }

 private:
  FdBuffer buffer_;
  // Declared after buffer_, which it points to, so it is destroyed before it.
  std::ostream stream_{&buffer_};
};
#else
class StreamLogFile final : public LogFile {
 public:
  explicit StreamLogFile(const std::string& path) : file_(path, std::ios::app) {}
  bool IsOpen() const { return file_.is_open(); }
  std::ostream& Stream() override { return file_; }
  std::string Failure() const override {
    return file_.good() ? std::string() : std::string("the file cannot be written");
  }

 private:
  std::ofstream file_;
};
#endif

}  // namespace

std::unique_ptr<LogFile> LogFile::Open(const std::string& path, std::string& why) {
#ifndef _WIN32
  // Without waiting: a FIFO with no reader opens at once (or fails) instead of blocking.
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) {
    why = errno == ENXIO ? "it is a FIFO that nothing reads" : std::strerror(errno);
    return nullptr;
  }
  struct stat about {};
  // A FIFO that has a reader does open, so the type is checked on the descriptor itself.
  if (::fstat(fd, &about) != 0 || !S_ISREG(about.st_mode)) {
    ::close(fd);
    why = "it is not a regular file (a FIFO, a device or a socket)";
    return nullptr;
  }
  // A regular file never waits; writes may block as usual from here on.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return std::make_unique<PosixLogFile>(fd);
#else
  auto file = std::make_unique<StreamLogFile>(path);
  if (!file->IsOpen()) {
    why = std::strerror(errno);
    return nullptr;
  }
  return file;
#endif
}

}  // namespace isp::app

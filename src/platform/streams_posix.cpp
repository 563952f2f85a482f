// Standard streams on POSIX: write(2) on descriptors 1 and 2.
#include <signal.h>
#include <unistd.h>

#include "platform/streams.hpp"

namespace streams {
namespace {

WriteResult writeOnce(int descriptor, std::string_view bytes) {
  // A pipe whose reader has gone raises SIGPIPE, which would end the process; ignored,
  // the write fails with EPIPE instead and the caller decides what that means.
  signal(SIGPIPE, SIG_IGN);
  const ssize_t written = write(descriptor, bytes.data(), bytes.size());
  if (written < 0) return {0, true};
  const auto count = static_cast<std::size_t>(written);
  return {count, count != bytes.size()};
}

}  // namespace

WriteResult writeStandardOutput(std::string_view bytes) { return writeOnce(STDOUT_FILENO, bytes); }
WriteResult writeStandardError(std::string_view bytes) { return writeOnce(STDERR_FILENO, bytes); }

}  // namespace streams

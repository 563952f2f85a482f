// Standard streams on POSIX: write(2) on descriptors 1 and 2.
#include <signal.h>
#include <unistd.h>

#include "platform/streams.hpp"

namespace streams {
namespace {

WriteResult writeOnce(int descriptor, std::string_view bytes) {
  const ssize_t written = write(descriptor, bytes.data(), bytes.size());
  if (written < 0) return {0, true};
  const auto count = static_cast<std::size_t>(written);
  return {count, count != bytes.size()};
}

}  // namespace

void reportWriteFailuresAsResults() {
  // Both signals end the process by default. Ignored, the write fails instead, with EPIPE
  // for a pipe whose reader has gone and EFBIG for a file at its size limit (RLIMIT_FSIZE).
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
}

WriteResult writeStandardOutput(std::string_view bytes) { return writeOnce(STDOUT_FILENO, bytes); }
WriteResult writeStandardError(std::string_view bytes) { return writeOnce(STDERR_FILENO, bytes); }

}  // namespace streams

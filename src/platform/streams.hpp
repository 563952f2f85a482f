// The process's standard streams as plain byte sinks: one call hands a whole buffer
// over, with no newline translation, and reports what happened instead of failing loudly.
#pragma once

#include <cstddef>
#include <string_view>

namespace streams {

struct WriteResult {
  std::size_t written = 0;
  bool failed = false;  // the stream refused, or took fewer bytes than it was given
};

// Called once, first thing in the program: from then on a write that fails is reported
// as a failed result, never by a signal that ends the process.
void reportWriteFailuresAsResults();

// Each makes exactly one write call to the operating system.
WriteResult writeStandardOutput(std::string_view bytes);
WriteResult writeStandardError(std::string_view bytes);

}  // namespace streams

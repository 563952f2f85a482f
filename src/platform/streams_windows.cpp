// Standard streams on Windows: WriteFile on the standard handles. Going around the C
// runtime's text-mode streams keeps "\n" a single byte, never "\r\n".
#include "platform/windows_api.hpp"

#include <algorithm>

#include "platform/streams.hpp"

namespace streams {
namespace {

WriteResult writeOnce(DWORD which, std::string_view bytes) {
  HANDLE handle = GetStdHandle(which);
  // A process started without the stream has no handle, or an invalid one.
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return {0, true};
  // One call takes at most 4 GiB - 1 bytes; a longer buffer is reported as a short write.
  const auto length = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), MAXDWORD));
  DWORD written = 0;
  const BOOL ok = WriteFile(handle, bytes.data(), length, &written, nullptr);
  return {written, ok == FALSE || written != bytes.size()};
}

}  // namespace

// WriteFile reports every failure through its result; no signal comes with one.
void reportWriteFailuresAsResults() {}

WriteResult writeStandardOutput(std::string_view bytes) { return writeOnce(STD_OUTPUT_HANDLE, bytes); }
WriteResult writeStandardError(std::string_view bytes) { return writeOnce(STD_ERROR_HANDLE, bytes); }

}  // namespace streams

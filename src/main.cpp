// The program: appends ten million records to a list that starts with room for 512,
// then writes the first hundred of them as one line to standard output.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>

#include "growable_array.hpp"
#include "job.hpp"
#include "person.hpp"
#include "platform/streams.hpp"

namespace {

constexpr int kExitOutOfMemory = 2;

// A short message put together on the stack: with memory exhausted, nothing more
// is asked of the heap. What does not fit is cut off.
class StackText {
 public:
  StackText& operator<<(std::string_view text) {
    const std::size_t count = std::min(text.size(), sizeof buffer_ - size_);
    size_ = static_cast<std::size_t>(std::copy_n(text.data(), count, buffer_ + size_) - buffer_);
    return *this;
  }
  StackText& operator<<(std::size_t value) {
    const auto end = std::to_chars(buffer_ + size_, buffer_ + sizeof buffer_, value).ptr;
    size_ = static_cast<std::size_t>(end - buffer_);
    return *this;
  }
  [[nodiscard]] std::string_view view() const { return {buffer_, size_}; }

 private:
  char buffer_[192];
  std::size_t size_ = 0;
};

int exitOutOfMemory(const StackText& detail) {
  StackText message;
  message << "personlist: out of memory: " << detail.view() << "\n";
  static_cast<void>(streams::writeStandardError(message.view()));
  return kExitOutOfMemory;
}

int exitOutOfMemory(const GrowthFailure& failure) {
  StackText detail;
  if (failure.bytes == 0) {
    detail << "room for " << failure.records << " records cannot be addressed";
  } else {
    detail << "could not get " << failure.bytes << " bytes for a list of " << failure.records << " records";
  }
  return exitOutOfMemory(detail);
}

}  // namespace

int main() {
  streams::reportWriteFailuresAsResults();
  GrowableArray<Person> personSlice;
  if (auto failure = job::fill(personSlice, job::kRecordCount)) return exitOutOfMemory(*failure);

  std::string line;
  try {
    line = formatLine(personSlice.view().first(job::kShownCount));
  } catch (const std::bad_alloc&) {
    return exitOutOfMemory(StackText() << "could not build the line of output");
  }
  // Whether the line arrived changes nothing: the run has done its work either way.
  static_cast<void>(streams::writeStandardOutput(line));
  return 0;
}

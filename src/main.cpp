// The program: appends ten million records to a list that starts with room for 512,
// then writes the first hundred of them as one line to standard output.
#include <cstdint>
#include <new>
#include <string>
#include <string_view>

#include "growable_array.hpp"
#include "job.hpp"
#include "person.hpp"
#include "platform/streams.hpp"
#include "stack_text.hpp"

namespace {

constexpr int kExitOutOfMemory = 2;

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

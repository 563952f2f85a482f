// personlist's own list at any size, for the benchmark's scale leg: the program's loop over
// GrowableArray<Person> and the real page storage, with the record count as the one argument.
// The program itself always builds its ten million and takes no argument.
#include "growable_array.hpp"
#include "peer.hpp"

int main(int argc, char** argv) {
  streams::reportWriteFailuresAsResults();
  const std::int64_t count = peer::recordCount(argc, argv);
  GrowableArray<Person> persons;
  if (persons.reserve(peer::kFirstCapacity)) return 2;
  for (std::int64_t i = 0; i < count; ++i) {
    if (persons.emplaceBack(peer::kName, i)) return 2;
  }
  return peer::showFirstRecords(persons.view().data(), count);
}

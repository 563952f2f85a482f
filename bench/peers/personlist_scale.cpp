// personlist's own list at any size, for the benchmark's tuning leg: the program's own loop
// (job.hpp) over GrowableArray<Person> and the real page storage, with the record count as the
// one argument, built once for each value of a tuned constant (bench/CMakeLists.txt).
#include "growable_array.hpp"
#include "job.hpp"
#include "peer.hpp"

int main(int argc, char** argv) {
  streams::reportWriteFailuresAsResults();
  const std::int64_t count = peer::recordCount(argc, argv);
  GrowableArray<Person> persons;
  if (job::fill(persons, count)) return 2;
  return peer::showFirstRecords(persons.view().data(), count);
}

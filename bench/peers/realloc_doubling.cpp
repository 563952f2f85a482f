// Peer: std::realloc with doubling; the C library moves large blocks with mremap.
#include <cstdio>
#include <cstdlib>

#include "peer.hpp"

int main(int argc, char** argv) {
  const std::int64_t count = peer::recordCount(argc, argv);
  std::size_t capacity = peer::kFirstCapacity;
  auto* persons = static_cast<Person*>(std::malloc(capacity * sizeof(Person)));
  if (persons == nullptr) return 2;
  for (std::int64_t i = 0; i < count; ++i) {
    const auto position = static_cast<std::size_t>(i);
    if (position == capacity) {
      capacity *= 2;
      persons = static_cast<Person*>(std::realloc(persons, capacity * sizeof(Person)));
      if (persons == nullptr) return 2;
    }
    persons[position] = {peer::kName, i};
  }
  const int status = peer::showFirstRecords(persons, count);
  std::free(persons);
  return status;
}

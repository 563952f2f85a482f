// Peer: the plain way, std::vector with room for 512 and push_back.
#include <vector>

#include "peer.hpp"

int main(int argc, char** argv) {
  const std::int64_t count = peer::recordCount(argc, argv);
  std::vector<Person> persons;
  persons.reserve(peer::kFirstCapacity);
  for (std::int64_t i = 0; i < count; ++i) persons.push_back({peer::kName, i});
  return peer::showFirstRecords(persons.data(), count);
}

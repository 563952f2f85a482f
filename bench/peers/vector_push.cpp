// Peer: the plain way, std::vector with room for 512 and push_back.
#include <vector>

#include "peer.hpp"

int main() {
  std::vector<Person> persons;
  persons.reserve(peer::kFirstCapacity);
  for (std::int64_t i = 0; i < peer::kRecordCount; ++i) persons.push_back({peer::kName, i});
  return peer::showFirstRecords(persons.data());
}

// Peer: boost::container::vector with room for 512 and push_back, the library a user
// might take for its growth policy and its bulk moves of trivially copyable records.
#include <boost/container/vector.hpp>

#include "peer.hpp"

int main(int argc, char** argv) {
  const std::int64_t count = peer::recordCount(argc, argv);
  boost::container::vector<Person> persons;
  persons.reserve(peer::kFirstCapacity);
  for (std::int64_t i = 0; i < count; ++i) persons.push_back({peer::kName, i});
  return peer::showFirstRecords(persons.data(), count);
}

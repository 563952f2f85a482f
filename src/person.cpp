// The text form of a run of records, built whole in memory so that it can leave in one write.
#include "person.hpp"

#include <charconv>
#include <limits>

namespace {

// Digits of the most negative 64-bit value, and its sign.
constexpr std::size_t kMaxAgeChars = std::numeric_limits<std::int64_t>::digits10 + 2;
// "{", the space before the age, "}" and the space before the next record.
constexpr std::size_t kRecordPunctuation = 4;

void appendAge(std::string& line, std::int64_t age) {
  char digits[kMaxAgeChars];
  // to_chars is locale-free and handles the most negative value without overflow.
  const auto [end, error] = std::to_chars(digits, digits + sizeof digits, age);
  static_cast<void>(error);  // the buffer fits every 64-bit value
  line.append(digits, end);
}

}  // namespace

std::string formatLine(PersonView persons) {
  std::size_t length = 3;  // "[", "]" and the line feed
  for (const Person& person : persons) length += person.name.size() + kRecordPunctuation + kMaxAgeChars;

  std::string line;
  line.reserve(length);
  line += '[';
  for (std::size_t i = 0; i < persons.size(); ++i) {
    if (i != 0) line += ' ';
    line += '{';
    line += persons[i].name;
    line += ' ';
    appendAge(line, persons[i].age);
    line += '}';
  }
  line += "]\n";
  return line;
}

// The line of text that shows a run of records, byte for byte.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "person.hpp"

namespace {

using namespace std::string_view_literals;

struct LineCase {
  const char* what;
  std::vector<Person> persons;
  std::string expected;
};

constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
constexpr auto kMax = std::numeric_limits<std::int64_t>::max();

const std::vector<LineCase>& lineCases() {
  static const std::vector<LineCase> cases = {
      {"no records", {}, "[]\n"},
      {"one record", {{"aaa", 7}}, "[{aaa 7}]\n"},
      {"two records", {{"aaa", 0}, {"aaa", 1}}, "[{aaa 0} {aaa 1}]\n"},
      {"seven-digit age", {{"aaa", 9999999}}, "[{aaa 9999999}]\n"},
      {"zero", {{"aaa", 0}}, "[{aaa 0}]\n"},
      {"minus one", {{"aaa", -1}}, "[{aaa -1}]\n"},
      {"largest age", {{"aaa", kMax}}, "[{aaa 9223372036854775807}]\n"},
      {"most negative age", {{"aaa", kMin}}, "[{aaa -9223372036854775808}]\n"},
      {"empty name", {{"", 5}}, "[{ 5}]\n"},
      {"brace in name", {{"a}b", 1}}, "[{a}b 1}]\n"},
      {"space in name", {{"a b", 2}}, "[{a b 2}]\n"},
      {"NUL byte in name", {{"a\0b"sv, 3}}, std::string("[{a\0b 3}]\n", 10)},
      {"non-ASCII bytes in name", {{"\xc3\xa9\xff", 4}}, "[{\xc3\xa9\xff 4}]\n"},
      {"quotes and escapes untouched", {{"\"\\n\"", 6}}, "[{\"\\n\" 6}]\n"},
      {"mixed records",
       {{"x", kMin}, {"", 0}, {"long name here", kMax}},
       "[{x -9223372036854775808} { 0} {long name here 9223372036854775807}]\n"},
  };
  return cases;
}

TEST(FormatLine, MatchesTableOfCases) {
  for (const LineCase& c : lineCases()) {
    EXPECT_EQ(formatLine(c.persons), c.expected) << c.what;
  }
}

// The program's own line, against a reference put together with printf.
TEST(FormatLine, HundredRecordsGiveTheProgramsLine) {
  std::vector<Person> persons;
  for (std::int64_t age = 0; age < 100; ++age) persons.push_back({"aaa", age});

  std::string expected = "[";
  for (std::int64_t age = 0; age < 100; ++age) {
    char record[32];
    std::snprintf(record, sizeof record, "%s{aaa %" PRId64 "}", age == 0 ? "" : " ", age);
    expected += record;
  }
  expected += "]\n";

  const std::string line = formatLine(persons);
  EXPECT_EQ(line.size(), 892U);
  EXPECT_EQ(line, expected);
  EXPECT_EQ(line.substr(0, 24), "[{aaa 0} {aaa 1} {aaa 2}");
  EXPECT_EQ(line.substr(line.size() - 19), "{aaa 98} {aaa 99}]\n");
}

// Every age prints as printf prints it, at each power of ten and either side of it.
TEST(FormatLine, AgesMatchPrintfAcrossMagnitudes) {
  std::vector<std::int64_t> ages = {kMin, kMin + 1, kMax - 1, kMax};
  for (std::int64_t power = 1; power <= kMax / 10; power *= 10) {
    for (std::int64_t age : {power - 1, power, power + 1}) {
      ages.push_back(age);
      ages.push_back(-age);
    }
  }
  for (std::int64_t age : ages) {
    char expected[48];
    std::snprintf(expected, sizeof expected, "[{n %" PRId64 "}]\n", age);
    const Person person{"n", age};
    EXPECT_EQ(formatLine({&person, 1}), expected) << age;
  }
}

// A view is a window: only the records inside it are shown.
TEST(FormatLine, ShowsOnlyTheRecordsInTheView) {
  const std::vector<Person> persons = {{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}};
  EXPECT_EQ(formatLine(PersonView(persons).subspan(1, 2)), "[{b 2} {c 3}]\n");
  EXPECT_EQ(formatLine(PersonView(persons).first(0)), "[]\n");
}

}  // namespace

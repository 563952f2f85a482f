// The program's one record type, the view through which records are shown, and
// the exact line of text that shows them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

struct Person {
  // Refers to characters that outlive the record; copying a record never copies them.
  std::string_view name;
  std::int64_t age;
};

// Three 64-bit words: the name's address and length, and the age. Ten million records
// are then 240,000,000 bytes, and the first 512 fill exactly three 4 KiB pages.
static_assert(sizeof(Person) == 24 && alignof(Person) == 8);

// A window on records stored elsewhere; making one copies nothing.
using PersonView = std::span<const Person>;

// "[{name age} {name age}]\n": names exactly as stored, ages in plain decimal,
// one space between records and a bare line feed at the end on every system.
std::string formatLine(PersonView persons);

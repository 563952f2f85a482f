// The out-of-memory message's buffer: text and numbers alike are cut off where it ends, and
// nothing is shown that was not written.
#include "stack_text.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

TEST(StackText, WhatDoesNotFitIsCutOffTextAndNumbersAlike) {
  struct Case {
    std::size_t filler;  // characters written first
    std::string expectedTail;
  };
  // The buffer holds 192 characters; 18446744073709551615 is the largest std::size_t.
  const Case cases[] = {
      {0, "x18446744073709551615y"},    // everything fits
      {170, "x18446744073709551615y"},  // to the last character
      {180, "x18446744073"},            // the number cut off as text is
      {191, "x"},                       // room for one character only
      {192, ""},                        // full already
  };
  for (const Case& c : cases) {
    StackText text;
    text << std::string(c.filler, '.') << "x" << std::size_t{18446744073709551615U} << "y";
    const std::string shown(text.view());
    EXPECT_EQ(shown.size(), std::min<std::size_t>(192, c.filler + 22)) << c.filler;
    EXPECT_EQ(shown.substr(std::min(c.filler, shown.size())), c.expectedTail) << c.filler;
  }
}

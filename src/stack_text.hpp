// A short message put together on the stack, for the program's last words when memory is
// exhausted and nothing more may be asked of the heap.
#pragma once

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <iterator>
#include <string_view>

// What does not fit is cut off, numbers as well as text.
class StackText {
 public:
  StackText& operator<<(std::string_view text) {
    const std::size_t count = std::min(text.size(), sizeof buffer_ - size_);
    size_ = static_cast<std::size_t>(std::copy_n(text.data(), count, buffer_ + size_) - buffer_);
    return *this;
  }
  StackText& operator<<(std::size_t value) {
    // Put together in a buffer of its own, so that a number that does not fit is cut off as
    // text is, and no byte that was never written is shown.
    char digits[24];
    const auto end = std::to_chars(std::begin(digits), std::end(digits), value).ptr;
    return *this << std::string_view(digits, static_cast<std::size_t>(end - digits));
  }
  [[nodiscard]] std::string_view view() const { return {buffer_, size_}; }

 private:
  char buffer_[192];
  std::size_t size_ = 0;
};

// A contiguous list of plain records that grows geometrically: when full it takes
// larger storage, moves its records there in bulk and gives the old storage up.
#pragma once

#include <algorithm>
#include <cassert>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>

#include "no_unique_address.hpp"
#include "platform/pages.hpp"

// What a growth asked for and could not have. `bytes` is 0 when the storage for
// `records` could not even be expressed as a byte count.
struct GrowthFailure {
  std::size_t records = 0;
  std::size_t bytes = 0;
};

// Records that may move by moving their bytes, which is how storage grows: by
// memcpy, or by handing the pages themselves to a new address.
template <class T>
concept Relocatable = std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T> &&
                      alignof(T) <= alignof(std::max_align_t);

// Where a list keeps its records: blocks that can be taken, grown with their contents
// kept, made resident ahead of the writes, and given up. Refusal is a block without data,
// or no resident room (0), never an exception. pages.hpp says what each promises.
template <class S>
concept BlockStorage = requires(S storage, pages::Block block, std::size_t bytes) {
  { storage.take(bytes) } -> std::same_as<pages::Block>;
  { storage.grow(block, bytes) } -> std::same_as<pages::Block>;
  { storage.makeResident(block, bytes) } -> std::same_as<std::size_t>;
  requires noexcept(storage.giveUp(block));
};

// Whole pages straight from the operating system.
struct PageStorage {
  pages::Block take(std::size_t bytes) { return pages::take(bytes); }
  pages::Block grow(pages::Block old, std::size_t bytes) { return pages::grow(old, bytes); }
  std::size_t makeResident(pages::Block block, std::size_t from) { return pages::makeResident(block, from); }
  void giveUp(pages::Block block) noexcept { pages::giveUp(block); }
};

// The capacity to grow to when `needed` records must fit: double the present one,
// so that each record is moved a constant number of times on average, and never
// past `maxCapacity` (nothing when even `needed` is past it). Doubling rather than
// a smaller factor: the storage moves pages instead of copying, and room that is
// reserved but never written costs address space, not memory.
//
// The blocks a run of the program goes through, its capacity being whatever its block holds:
// - Linux, in 4 KiB pages with 2 MiB huge pages (x86-64; pages_linux_detail.hpp says how other
//   sizes go): 12 KiB (512 records) at the start of a 2 MiB range of huge pages, doubled in
//   place up to 1,536 KiB (65,536 records) without a call; then 4, 8, 16, 32, 64, 128 and
//   256 MiB (11,184,810 records), each a range of whole huge pages. Each of these growths is one mremap,
//   which extends the block where it lies, placed with room above it; where that place was
//   taken, it moves the block by its page-table entries.
// - Windows: 12 KiB (512 records) doubled fifteen times to 384 MiB (16,777,216 records), all
//   inside the one reservation of 4 GiB taken with the first block, committed as the writes go.
constexpr std::optional<std::size_t> grownCapacity(std::size_t capacity, std::size_t needed,
                                                   std::size_t maxCapacity) {
  if (needed > maxCapacity) return std::nullopt;
  const std::size_t doubled = capacity <= maxCapacity / 2 ? capacity * 2 : maxCapacity;
  return std::max(doubled, needed);
}

template <Relocatable T, BlockStorage Storage = PageStorage>
class GrowableArray {
 public:
  // Byte offsets inside the storage must fit in a signed pointer difference.
  static constexpr std::size_t kMaxCapacity = PTRDIFF_MAX / sizeof(T);

  GrowableArray() = default;
  explicit GrowableArray(Storage storage) : storage_(std::move(storage)) {}
  GrowableArray(const GrowableArray&) = delete;
  GrowableArray& operator=(const GrowableArray&) = delete;
  ~GrowableArray() { storage_.giveUp(block_); }

  // Takes room for `records` records in all now, unless there is that much already.
  [[nodiscard]] std::optional<GrowthFailure> reserve(std::size_t records) {
    if (records <= capacity()) return std::nullopt;
    return moveTo(records);
  }

  // Builds one record in place at the end. On failure the list is as it was. The
  // arguments are taken by value: one of them may refer to a record of this very list,
  // which a growth moves away before the new record is built.
  template <class... Args>
  [[nodiscard]] std::optional<GrowthFailure> emplaceBack(Args... args) {
    if (end_ == limit_) [[unlikely]] {
      if (auto failure = makeRoom()) return failure;
    }
    ::new (static_cast<void*>(end_)) T{std::move(args)...};
    ++end_;
    return std::nullopt;
  }

  [[nodiscard]] std::size_t size() const { return static_cast<std::size_t>(end_ - begin()); }
  // The storage may round up to its own block sizes; that room is used too.
  [[nodiscard]] std::size_t capacity() const { return std::min(block_.bytes / sizeof(T), kMaxCapacity); }
  [[nodiscard]] std::span<const T> view() const { return {begin(), end_}; }

 private:
  [[nodiscard]] T* begin() const { return reinterpret_cast<T*>(block_.data); }

  // Runs when the writes reach the end of the resident room: once for each batch the
  // storage makes resident, and about log2(n) times for n appends to grow. It stays inline
  // on purpose: with it in view the compiler sees that the list's address never escapes and
  // keeps its end and limit in registers across appends, where a call out would make it
  // reload them each time.
  std::optional<GrowthFailure> makeRoom() {
    if (size() == capacity()) {
      const auto grown = grownCapacity(capacity(), size() + 1, kMaxCapacity);
      if (!grown) return GrowthFailure{size() + 1, 0};
      if (auto failure = moveTo(*grown)) return failure;
    }
    const std::size_t from = size() * sizeof(T);
    const std::size_t resident = storage_.makeResident(block_, from);
    if (resident == 0) return GrowthFailure{capacity(), block_.bytes};
    // What the storage promises: each stretch reaches past where the writes are, inside the
    // block. A stretch that stood still would make the list ask again for ever; one past the
    // block would let it write outside its storage.
    assert(resident > from && resident <= block_.bytes && "makeResident gave no stretch ahead of the writes");
    // A record that straddles the end of the resident stretch faults its last page in itself.
    limit_ = begin() + std::min(capacity(), (resident + sizeof(T) - 1) / sizeof(T));
    return std::nullopt;
  }

  std::optional<GrowthFailure> moveTo(std::size_t records) {
    if (records > kMaxCapacity) return GrowthFailure{records, 0};
    const std::size_t bytes = records * sizeof(T);
    const pages::Block block = block_.granted() ? storage_.grow(block_, bytes) : storage_.take(bytes);
    if (!block.granted()) return GrowthFailure{records, bytes};
    const std::size_t kept = size();
    block_ = block;
    end_ = begin() + kept;
    // Nothing past the records is known to be resident: the next append asks for it.
    limit_ = end_;
    return std::nullopt;
  }

  PERSONLIST_NO_UNIQUE_ADDRESS Storage storage_;
  pages::Block block_;
  // The next free place and the end of the room that is ready to be written, so that an
  // append is a compare and a store.
  T* end_ = nullptr;
  T* limit_ = nullptr;
};

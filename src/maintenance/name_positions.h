// Positions of a base's index records by file name, letters in either case alike, for commands
// that look up thousands of listed names (an import of a whole list). A flat table of the names
// packed into two words each, made once: a look-up makes no string and follows no node, where a
// map of strings costs a cache miss or two per name on a base of 32,000 files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace cvfb::maintenance {

class NamePositions {
public:
  // Room for `expected` names without growing.
  explicit NamePositions(std::size_t expected = 0);

  // Adds `name` (at most 12 characters, as an index record holds) at `position`; false when the
  // name is there already (the first position stays) or longer than any index name.
  bool insert(std::string_view name, int64_t position);
  std::optional<int64_t> find(std::string_view name) const;
  // Asks the processor for the slot of `name` ahead of an insert or find of it: a caller going
  // through thousands of names asks for one some names ahead, so that the table, larger than
  // the caches, is not waited for at each name.
  void prefetch(std::string_view name) const;
  std::size_t size() const { return size_; }

private:
  struct Slot {
    uint64_t low = 0;  // characters 1 to 8, upper case
    uint64_t high = 0; // characters 9 to 12, the length, and a mark of a used slot; 0: empty
    int64_t position = 0;
  };
  struct Key {
    uint64_t low, high;
  };

  static std::optional<Key> KeyOf(std::string_view name);
  std::size_t homeOf(const Key &key) const; // the first slot the key may take
  std::size_t slotOf(const Key &key) const; // where the key is, or the empty slot it would take
  void grow();

  std::vector<Slot> slots_;
  std::size_t size_ = 0;
};

} // namespace cvfb::maintenance

#include "maintenance/name_positions.h"

#include <cstring>

namespace cvfb::maintenance {

namespace {

constexpr std::size_t kMaxNameLength = 12;
constexpr uint64_t kUsed = uint64_t{1} << 40;

std::size_t RoomFor(std::size_t names) {
  std::size_t slots = 16;
  while (slots < names * 2) // at most half full: probes stay short
    slots *= 2;
  return slots;
}

// The eight characters of `word` with 'a' to 'z' made upper case, all at once: a byte's top bit
// marks a letter from 'a' (its low seven bits plus 0x80 - 'a' carry into it) and not past 'z',
// and only below 128; the marks, moved down to 0x20, are taken off.
uint64_t UpperCase(uint64_t word) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  const uint64_t low7 = word & (0x7F * kOnes);
  const uint64_t fromA = low7 + (0x80 - 'a') * kOnes;
  const uint64_t pastZ = low7 + (0x80 - 'z' - 1) * kOnes;
  const uint64_t lower = fromA & ~pastZ & ~word & (0x80 * kOnes);
  return word - (lower >> 2);
}

} // namespace

NamePositions::NamePositions(std::size_t expected) : slots_(RoomFor(expected)) {}

std::optional<NamePositions::Key> NamePositions::KeyOf(std::string_view name) {
  if (name.size() > kMaxNameLength)
    return std::nullopt;
  char bytes[16] = {};
  if (!name.empty())
    std::memcpy(bytes, name.data(), name.size());
  Key key;
  std::memcpy(&key.low, bytes, 8);
  std::memcpy(&key.high, bytes + 8, 8); // characters 9 to 12; the bytes behind them are zero
  key.low = UpperCase(key.low);
  key.high = UpperCase(key.high) | kUsed | (static_cast<uint64_t>(name.size()) << 32);
  return key;
}

std::size_t NamePositions::homeOf(const Key &key) const {
  // A multiplicative mix of both words; the top bits are the best mixed.
  const uint64_t mixed = (key.low * 0x9E3779B97F4A7C15ull) ^ (key.high * 0xC2B2AE3D27D4EB4Full);
  return static_cast<std::size_t>(mixed >> 32) & (slots_.size() - 1);
}

std::size_t NamePositions::slotOf(const Key &key) const {
  const std::size_t mask = slots_.size() - 1;
  std::size_t at = homeOf(key);
  while (slots_[at].high != 0 && (slots_[at].low != key.low || slots_[at].high != key.high))
    at = (at + 1) & mask;
  return at;
}

void NamePositions::grow() {
  std::vector<Slot> old(slots_.size() * 2);
  old.swap(slots_);
  for (const Slot &slot : old)
    if (slot.high != 0)
      slots_[slotOf({slot.low, slot.high})] = slot;
}

bool NamePositions::insert(std::string_view name, int64_t position) {
  const std::optional<Key> key = KeyOf(name);
  if (!key)
    return false;
  if ((size_ + 1) * 2 > slots_.size())
    grow();
  Slot &slot = slots_[slotOf(*key)];
  if (slot.high != 0)
    return false;
  slot = {key->low, key->high, position};
  ++size_;
  return true;
}

void NamePositions::prefetch(std::string_view name) const {
  if (const std::optional<Key> key = KeyOf(name)) {
    // The slot and the one behind it, which a probe reads next: a slot may lie across two cache
    // lines, and a look-up then waits for the second as long as for the first.
    const std::size_t home = homeOf(*key);
    const Slot &next = slots_[(home + 1) & (slots_.size() - 1)];
    __builtin_prefetch(&slots_[home]);
    __builtin_prefetch(reinterpret_cast<const char *>(&next) + sizeof next - 1);
  }
}

std::optional<int64_t> NamePositions::find(std::string_view name) const {
  const std::optional<Key> key = KeyOf(name);
  if (!key)
    return std::nullopt;
  const Slot &slot = slots_[slotOf(*key)];
  if (slot.high == 0)
    return std::nullopt;
  return slot.position;
}

} // namespace cvfb::maintenance

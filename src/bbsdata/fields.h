// Field types of the board's binary records. Every record is a plain array of bytes laid out
// exactly as on disk; these types give typed access to one field's bytes without ever changing
// the layout. Integers are little-endian whatever the host, texts are length-prefixed.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace cvfb::bbsdata {

// A little-endian integer of N bytes holding a value of type T (two's complement).
template <typename T, std::size_t N> struct LeInt {
  std::array<uint8_t, N> bytes{};

  T get() const {
    std::make_unsigned_t<T> value = 0;
    for (std::size_t i = N; i-- > 0;) {
      value = static_cast<std::make_unsigned_t<T>>((value << 8) | bytes[i]);
    }
    return static_cast<T>(value);
  }

  void set(T value) {
    auto bits = static_cast<std::make_unsigned_t<T>>(value);
    for (std::size_t i = 0; i < N; ++i) {
      bytes[i] = static_cast<uint8_t>(bits & 0xFF);
      bits = static_cast<std::make_unsigned_t<T>>(bits >> 8);
    }
  }
};

using LeInt16 = LeInt<int16_t, 2>;
using LeInt32 = LeInt<int32_t, 4>;

// A text of capacity N: one length byte, then N character bytes of which only the first
// `length()` mean anything. A damaged length byte above the capacity reads as the full capacity,
// so a read never leaves the field.
template <std::size_t N> struct PascalText {
  static_assert(N >= 1 && N <= 255, "a length byte counts at most 255 characters");
  static constexpr std::size_t kCapacity = N;

  std::array<uint8_t, N + 1> bytes{};

  std::size_t length() const { return std::min<std::size_t>(bytes[0], N); }

  std::string get() const {
    return std::string(reinterpret_cast<const char *>(bytes.data() + 1), length());
  }
  // The same without a copy, valid while the field is.
  std::string_view view() const {
    return std::string_view(reinterpret_cast<const char *>(bytes.data() + 1), length());
  }

  // Stores at most N characters. Only the length byte and the stored characters are written:
  // the bytes behind the new length keep what they held, so storing the text a field already
  // holds leaves every byte as it was.
  void set(std::string_view text) {
    const std::size_t n = std::min(text.size(), N);
    bytes[0] = static_cast<uint8_t>(n);
    std::copy_n(reinterpret_cast<const uint8_t *>(text.data()), n, bytes.begin() + 1);
  }

  // As set(), and the bytes behind the new length become zero, as in a record built anew.
  void setClearingRest(std::string_view text) {
    set(text);
    std::fill(bytes.begin() + 1 + static_cast<std::ptrdiff_t>(length()), bytes.end(), 0);
  }
};

// Bytes the editor does not interpret; they travel through unchanged.
template <std::size_t N> struct Opaque { std::array<uint8_t, N> bytes{}; };

static_assert(sizeof(LeInt16) == 2 && alignof(LeInt16) == 1);
static_assert(sizeof(LeInt32) == 4 && alignof(LeInt32) == 1);
static_assert(sizeof(PascalText<40>) == 41 && alignof(PascalText<40>) == 1);
static_assert(std::is_trivially_copyable_v<LeInt32>);
static_assert(std::is_trivially_copyable_v<PascalText<255>>);
static_assert(std::is_trivially_copyable_v<Opaque<6>>);

} // namespace cvfb::bbsdata

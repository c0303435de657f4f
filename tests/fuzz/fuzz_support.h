// What the fuzz targets share: reading the fuzzer's input a byte at a time,
// and stopping loudly when an invariant breaks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzz {

// abort(), not an exception: libFuzzer saves the input that led here.
[[noreturn]] inline void Broken(const char* invariant, const std::string& detail = {}) {
  std::fprintf(stderr, "\n*** invariant broken: %s%s%s\n", invariant, detail.empty() ? "" : ": ",
               detail.c_str());
  std::fflush(stderr);
  std::abort();
}

inline void Require(bool holds, const char* invariant, const std::string& detail = {}) {
  if (!holds) Broken(invariant, detail);
}

// The input front to back; past its end every read gives zeros, so that a
// short input ends every loop quickly rather than failing.
class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  bool empty() const { return pos_ >= size_; }
  std::size_t left() const { return empty() ? 0 : size_ - pos_; }

  std::uint8_t Byte() { return empty() ? 0 : data_[pos_++]; }
  std::uint16_t Word() {
    const std::uint16_t high = Byte();
    return static_cast<std::uint16_t>((high << 8) | Byte());
  }
  // `n` bytes, or fewer when the input ends.
  std::string Bytes(std::size_t n) {
    const std::size_t take = n < left() ? n : left();
    std::string bytes(reinterpret_cast<const char*>(data_ + pos_), take);
    pos_ += take;
    return bytes;
  }
  // Up to the next `end` byte (dropped) or the end of the input.
  std::string Until(char end) {
    std::string text;
    while (!empty()) {
      const char c = static_cast<char>(Byte());
      if (c == end) break;
      text += c;
    }
    return text;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

}  // namespace fuzz

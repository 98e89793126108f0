#pragma once
// Byte strings end to end in one buffer, in order. A content list of tens of megabytes then costs
// its bytes and 4 more a string, where a std::string each would cost a heap block each and about
// a third more; and the buffer it was read into can become the list without a second copy.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class PatternList {
 public:
  PatternList() = default;
  // `bytes` holds the strings end to end; `ends` each one's end, ascending, the last at most
  // bytes.size() (what lies beyond it is dropped).
  PatternList(std::string bytes, std::vector<uint32_t> ends)
      : bytes_(std::move(bytes)), ends_(std::move(ends)) {
    bytes_.resize(ends_.empty() ? 0 : ends_.back());
    // Shrinking copies; worth it only when much is gone (the copy is smaller than what it frees).
    if (bytes_.size() < bytes_.capacity() / 2) bytes_.shrink_to_fit();
  }

  size_t size() const { return ends_.size(); }
  bool empty() const { return ends_.empty(); }
  size_t Bytes() const { return bytes_.size(); }
  const char* data() const { return bytes_.data(); }
  std::string_view operator[](size_t i) const {
    const uint32_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(bytes_).substr(begin, ends_[i] - begin);
  }

  void Reserve(size_t strings, size_t bytes) {
    ends_.reserve(strings);
    bytes_.reserve(bytes);
  }
  void Append(std::string_view text) {
    bytes_.append(text);
    ends_.push_back(static_cast<uint32_t>(bytes_.size()));
  }
  void clear() {
    std::string().swap(bytes_);
    std::vector<uint32_t>().swap(ends_);
  }

  // Drops the strings for which `drop` is true, moving the others down in place.
  template <typename Drop>
  void RemoveIf(Drop drop) {
    size_t kept = 0;
    uint32_t write = 0;
    uint32_t begin = 0;
    for (size_t i = 0; i < ends_.size(); ++i) {
      const uint32_t end = ends_[i];
      if (!drop(std::string_view(bytes_.data() + begin, end - begin))) {
        if (write != begin) std::memmove(bytes_.data() + write, bytes_.data() + begin, end - begin);
        write += end - begin;
        ends_[kept++] = write;
      }
      begin = end;
    }
    if (kept == ends_.size()) return;
    ends_.resize(kept);
    bytes_.resize(write);
    ends_.shrink_to_fit();
    // Shrinking copies; worth it only when much is gone (the copy is smaller than what it frees).
    if (bytes_.size() < bytes_.capacity() / 2) bytes_.shrink_to_fit();
  }

  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = std::string_view;
    const_iterator() = default;
    const_iterator(const PatternList* list, size_t i) : list_(list), i_(i) {}
    std::string_view operator*() const { return (*list_)[i_]; }
    const_iterator& operator++() {
      ++i_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++i_;
      return before;
    }
    bool operator==(const const_iterator& other) const { return i_ == other.i_; }
    bool operator!=(const const_iterator& other) const { return i_ != other.i_; }

   private:
    const PatternList* list_ = nullptr;
    size_t i_ = 0;
  };
  using value_type = std::string_view;
  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, size()); }

 private:
  std::string bytes_;
  std::vector<uint32_t> ends_;
};

#pragma once
// A list of paths held as their texts, back to back, and shared by every
// copy: one per file of a transfer of up to a hundred thousand files (where
// the receiver saved them, which the report copied to every subscriber of
// the node's events carries; where the sender reads them). A parsed path
// holds its components too, some 350 to 500 bytes a path, in each copy.
// Never changed once made.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "codec/codec.hpp"

namespace vhb::transfer {

class PathList {
 public:
  PathList() = default;
  PathList(std::initializer_list<std::filesystem::path> paths);
  explicit PathList(const std::vector<std::filesystem::path>& paths);

  // Adds names one at a time, then gives the list.
  class Builder {
   public:
    void reserve(std::size_t count, std::size_t bytes);  // `bytes` of all names together
    void add(std::string_view name);
    PathList done() &&;

   private:
    std::string names_;
    std::vector<std::size_t> ends_;
  };

  std::size_t size() const { return texts_ ? texts_->ends.size() : 0; }
  bool empty() const { return size() == 0; }
  // The name at `i` as text (a path's native form); one past its end is a
  // null, so that it can be opened as it is (c_str).
  std::string_view operator[](std::size_t i) const;
  const char* c_str(std::size_t i) const { return (*this)[i].data(); }
  std::filesystem::path path(std::size_t i) const { return std::filesystem::path((*this)[i]); }
  std::vector<std::filesystem::path> paths() const;

  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = std::string_view;
    const_iterator() = default;
    const_iterator(const PathList* list, std::size_t i) : list_(list), i_(i) {}
    std::string_view operator*() const { return (*list_)[i_]; }
    const_iterator& operator++() {
      ++i_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator was = *this;
      ++i_;
      return was;
    }
    bool operator==(const const_iterator& o) const { return i_ == o.i_; }

   private:
    const PathList* list_ = nullptr;
    std::size_t i_ = 0;
  };
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size()}; }

  bool operator==(const PathList& other) const;

 private:
  struct Texts {
    std::string names;              // each name followed by a null
    std::vector<std::size_t> ends;  // where each name's null is
  };
  std::shared_ptr<const Texts> texts_;
};

}  // namespace vhb::transfer

namespace vhb::codec {

// Written as the list of paths it holds, each as a path is written.
template <>
struct Codec<transfer::PathList> {
  static void write(ValueWriter& w, const transfer::PathList& paths);
  static Result<void> read(ValueReader& r, transfer::PathList& out);
};

}  // namespace vhb::codec

// A set of names built once and then only read: the names live packed in a
// few large blocks owned by the set, and an open-addressing hash table holds
// views of them. Lookups take string views (slices of a query name) and
// allocate nothing; loading costs a handful of allocations, not one per name.
#pragma once

#include <absl/container/flat_hash_set.h>

#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string_view>
#include <vector>

namespace quillvane::engine {

class NameSet {
  using Table = absl::flat_hash_set<absl::string_view>;

 public:
  // Iterates the names as std::string_view, in no particular order.
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = const std::string_view*;
    using reference = std::string_view;

    const_iterator() = default;
    explicit const_iterator(Table::const_iterator it) : it_(it) {}
    std::string_view operator*() const { return {it_->data(), it_->size()}; }
    const_iterator& operator++() {
      ++it_;
      return *this;
    }
    const_iterator operator++(int) {
      auto old = *this;
      ++it_;
      return old;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.it_ == b.it_; }

   private:
    Table::const_iterator it_;
  };
  using iterator = const_iterator;
  using value_type = std::string_view;

  NameSet() = default;
  NameSet(std::initializer_list<std::string_view> names);
  NameSet(NameSet&& other) noexcept;
  NameSet& operator=(NameSet&& other) noexcept;
  NameSet(const NameSet&) = delete;  // views point into this set's own blocks
  NameSet& operator=(const NameSet&) = delete;
  ~NameSet() = default;

  // Room for `names` names of `bytes` bytes in all, so loading a list grows
  // neither the table nor the blocks.
  void reserve(std::size_t names, std::size_t bytes);

  // Copies the name in; false when it was there already.
  bool insert(std::string_view name);
  // Copies the name in, ASCII capitals lower-cased on the way.
  bool insert_ascii_lower(std::string_view name);

  bool contains(std::string_view name) const noexcept { return table_.contains(absl::string_view(name.data(), name.size())); }
  std::size_t size() const noexcept { return table_.size(); }
  bool empty() const noexcept { return table_.empty(); }
  const_iterator begin() const { return const_iterator(table_.begin()); }
  const_iterator end() const { return const_iterator(table_.end()); }

  friend bool operator==(const NameSet& a, const NameSet& b) { return a.table_ == b.table_; }

 private:
  char* allocate(std::size_t n);
  bool commit(char* copy, std::size_t n);

  Table table_;
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* cursor_ = nullptr;
  std::size_t left_ = 0;
};

}  // namespace quillvane::engine

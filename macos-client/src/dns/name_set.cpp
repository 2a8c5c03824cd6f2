/*
 * Stores each name's bytes packed in heap blocks owned by the set, and keeps only views of those
 * bytes in the hash table. allocate hands out bytes from the current block, and opens a new block
 * when the rest is too small. commit keeps the copy when the name is new, or hands back the bytes
 * of a duplicate. Calling reserve before loading gives one block for a whole list. Moves hand the
 * blocks over whole, so the views stay valid because the blocks themselves never move.
 */
#include "dns/name_set.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace quillvane::engine {

namespace {
// allocate opens blocks of at least this size. A longer name gets a block of its own size: a 100
// KiB name gets a 100 KiB block.
constexpr std::size_t kBlockSize = 64 * 1024;
}  // namespace

NameSet::NameSet(std::initializer_list<std::string_view> names) {
  for (auto n : names) insert(n);
}

NameSet::NameSet(NameSet&& other) noexcept
    : table_(std::move(other.table_)),
      blocks_(std::move(other.blocks_)),
      cursor_(std::exchange(other.cursor_, nullptr)),
      left_(std::exchange(other.left_, 0)) {
  // The source is emptied so that it keeps no views into blocks that this set now owns.
  other.table_.clear();
}

NameSet& NameSet::operator=(NameSet&& other) noexcept {
  if (this != &other) {
    table_ = std::move(other.table_);
    blocks_ = std::move(other.blocks_);
    cursor_ = std::exchange(other.cursor_, nullptr);
    left_ = std::exchange(other.left_, 0);
    other.table_.clear();
  }
  return *this;
}

void NameSet::reserve(std::size_t names, std::size_t bytes) {
  table_.reserve(names);
  // A new block is opened only when the current one is too small, and the rest of the old block is
  // left unused.
  if (bytes > left_) {
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(bytes));
    cursor_ = blocks_.back().get();
    left_ = bytes;
  }
}

char* NameSet::allocate(std::size_t n) {
  if (n > left_) {
    const std::size_t size = std::max(kBlockSize, n);
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(size));
    cursor_ = blocks_.back().get();
    left_ = size;
  }
  char* p = cursor_;
  cursor_ += n;
  left_ -= n;
  return p;
}

// Keeps the copy when the name is new; a duplicate gives its bytes back
// (they were the last ones taken).
bool NameSet::commit(char* copy, std::size_t n) {
  if (table_.insert(absl::string_view(copy, n)).second) return true;
  // Giving the bytes back is only valid because this copy was the last allocation. For a duplicate
  // "a.com", the cursor steps back 5.
  cursor_ -= n;
  left_ += n;
  return false;
}

bool NameSet::insert(std::string_view name) {
  char* copy = allocate(name.size());
  // An empty name takes no bytes, and allocate may return a null cursor before any block exists.
  if (!name.empty()) std::memcpy(copy, name.data(), name.size());
  return commit(copy, name.size());
}

bool NameSet::insert_ascii_lower(std::string_view name) {
  char* copy = allocate(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    copy[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return commit(copy, name.size());
}

}  // namespace quillvane::engine

#pragma once
// One upload entry and the upload list.
//
// CONFIG_DATA is byte for byte an entry record of the configuration file, so
// a record is read and written as one block.
#include <cstddef>
#include <cstdint>
#include <vector>

struct CONFIG_DATA {
  char server_dir[1024];  // server directory the file goes to
  char local_file[1024];  // full path of the local file
  uint8_t marked;         // non-zero: takes part in the next upload
};
static_assert(sizeof(CONFIG_DATA) == 2049);
static_assert(offsetof(CONFIG_DATA, server_dir) == 0);
static_assert(offsetof(CONFIG_DATA, local_file) == 1024);
static_assert(offsetof(CONFIG_DATA, marked) == 2048);

// The ordered upload list. It holds its own copies of the records; positions
// (iterators) stay valid until the list is next changed.
class CONFIG_LIST {
 public:
  using const_iterator = std::vector<CONFIG_DATA>::const_iterator;

  void Clear() { entries_.clear(); }
  // Appends a copy of all 2049 bytes; on lack of memory std::bad_alloc leaves
  // the list as it was.
  void Append(const CONFIG_DATA& entry) { entries_.push_back(entry); }
  size_t Count() const { return entries_.size(); }
  bool Empty() const { return entries_.empty(); }
  const CONFIG_DATA& operator[](size_t index) const { return entries_[index]; }

  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }

 private:
  std::vector<CONFIG_DATA> entries_;
};

// Number of entries whose check byte is set (any non-zero value counts).
size_t CountMarked(const CONFIG_LIST& list);

// Fixed-size records handed out from chunks and never taken back one by one.
#pragma once

#include <cstddef>
#include <cstdint>

class BlockPool {
 public:
  BlockPool() = default;
  ~BlockPool();  // frees every chunk
  BlockPool(const BlockPool&) = delete;
  BlockPool& operator=(const BlockPool&) = delete;

  // The next record of size bytes, aligned for any type; chunks of 100.
  void* alloc(uint32_t size);
  // The same with per_chunk records per chunk (taken on the first call).
  void* alloc_n(uint32_t size, uint32_t per_chunk);

  uint32_t items_per_chunk() const { return per_chunk_; }
  uint32_t chunk_count() const { return chunks_; }

 private:
  struct Chunk;
  void new_chunk(size_t bytes);

  uint32_t per_chunk_ = 0;
  Chunk* chunk_ = nullptr;
  size_t used_ = 0;
  size_t room_ = 0;
  uint32_t chunks_ = 0;
};

// Records of one class handed out from a pool of that class's own, so that
// the many small records of a program cost a pointer step each and lie
// side by side: a class derives from PooledRecord<itself>, and new and
// delete of it go through the pool. A deleted record's storage stays in
// the pool and is handed out again by a later new. A class derived from
// such a class, being of another size, comes from the heap as usual.
// The pools live until the process ends, and serve one thread.
class RecordPool {
 public:
  explicit RecordPool(size_t size);
  void* take();
  void give_back(void* record);
  size_t record_size() const { return size_; }

 private:
  struct FreeRecord {
    FreeRecord* next;
  };
  BlockPool chunks_;
  FreeRecord* free_ = nullptr;
  size_t size_;
};

template <class T>
class PooledRecord {
 public:
  static void* operator new(size_t size) {
    if (size != sizeof(T)) return ::operator new(size);
    return pool().take();
  }
  static void operator delete(void* record, size_t size) {
    if (record == nullptr) return;
    if (size != sizeof(T)) {
      ::operator delete(record);
      return;
    }
    pool().give_back(record);
  }

 private:
  static RecordPool& pool() {
    static RecordPool* records = new RecordPool(sizeof(T));  // kept to the end
    return *records;
  }
};

// The same for a class hierarchy of records of many sizes: the records of
// each size (in steps of 16 bytes, up to 512) share a pool; larger ones
// come from the heap. Deleting through a base needs a virtual destructor,
// which gives operator delete the record's own size.
class PooledBySize {
 public:
  static void* operator new(size_t size);
  static void operator delete(void* record, size_t size);
};

/*
 * Hashes items into an array of circular lists, each with a head node that is made when its bucket
 * gets a first item. Insertion, search and removal share one index calculation and leave matching
 * to the owner's compare function. A successful find keeps its list node in found_, so that
 * remove_found needs no second search. The string hashes reduce a text to a bucket index by
 * masking. NameValueTable stands apart: a small array of text pairs searched from front to back.
 */
#include "util/hashtab.h"

#include <cstdarg>
#include <cstdint>
#include <cstring>

#include "util/format.h"
#include "util/zfile.h"

HashTable::HashTable(Compare compare, int32_t buckets, Hash hash, ItemRoutine item_routine)
    : hash_(hash), compare_(compare), item_routine_(item_routine) {
  // The count comes from monitor.ini; a table needs at least one bucket.
  bucket_count_ = buckets > 0 ? static_cast<uint32_t>(buckets) : HASH_DEFAULT_BUCKETS;
  // In a 32-bit build a large count would wrap the array size to a few bytes.
  if (bucket_count_ > SIZE_MAX / sizeof(DllItem*)) out_of_memory();
  buckets_ = static_cast<DllItem**>(checked_malloc(bucket_count_ * sizeof(DllItem*)));
  if (buckets_ == nullptr) out_of_memory();
  // Null marks a bucket that has no list yet; code that reads a bucket must test for it before
  // following next.
  for (uint32_t i = 0; i < bucket_count_; ++i) buckets_[i] = nullptr;
}

// The lists go first, because they can be reached only through the array.
HashTable::~HashTable() {
  destroy();
  zfree(buckets_);
}

// With 256 buckets a hash of 1000 lands in bucket 1000 % 256 = 232.
uint32_t HashTable::bucket_of(const void* key) const {
  // An owner's hash may ignore the count; keep the index inside the table.
  return hash_(key, bucket_count_) % bucket_count_;
}

// Used by the insert functions alone, so looking for a missing key allocates nothing. The
// reference makes the new head land in the array itself.
DllItem* HashTable::bucket_for(const void* key) {
  DllItem*& bucket = buckets_[bucket_of(key)];
  if (bucket == nullptr) bucket = dll_mkinit_head();
  return bucket;
}

// The item itself is passed to hash_ and compare_ as the key, so both must accept an item wherever
// they accept a key, and give equal hashes for the two.
int HashTable::insert_unique(void* item) {
  if (item == nullptr) return 1;
  DllItem* bucket = bucket_for(item);
  // The head node carries no item; coming back to it ends the circular list.
  for (DllItem* i = bucket->next; i != bucket; i = i->next)
    if (compare_(i->data, item) == 0) return 2;
  dll_mk_append(bucket, item);
  return 0;
}

// Duplicates are accepted here; find and remove then act on the first match in list order.
int HashTable::insert(void* item) {
  if (item == nullptr) return 1;
  dll_mk_append(bucket_for(item), item);
  return 0;
}

// A search that fails leaves found_ alone, so remove_found still refers to the last success.
void* HashTable::find(const void* key) {
  DllItem* bucket = buckets_[bucket_of(key)];
  if (bucket == nullptr) return nullptr;
  for (DllItem* i = bucket->next; i != bucket; i = i->next) {
    if (compare_(i->data, key) == 0) {
      found_ = i;
      return i->data;
    }
  }
  return nullptr;
}

int HashTable::remove(const void* key) {
  if (key == nullptr) return 1;
  DllItem* bucket = buckets_[bucket_of(key)];
  if (bucket == nullptr) return 3;
  for (DllItem* i = bucket->next; i != bucket; i = i->next) {
    if (compare_(i->data, key) == 0) {
      // Without this, a later remove_found would unlink and free the same node again.
      if (found_ == i) found_ = nullptr;
      dll_remove(i);
      dll_freeitem(i);
      return 0;
    }
  }
  return 3;
}

// Clearing found_ makes a second call do nothing until another find succeeds.
void HashTable::remove_found() {
  if (found_ == nullptr) return;
  dll_remove(found_);
  dll_freeitem(found_);
  found_ = nullptr;
}

// Calls visit(item) for every item; the next list item is taken before the
// call so that visit may remove the current one.
template <class Visit>
static void walk(DllItem** buckets, uint32_t count, Visit visit) {
  for (uint32_t b = 0; b < count; ++b) {
    DllItem* bucket = buckets[b];
    if (bucket == nullptr) continue;
    for (DllItem* i = bucket->next; i != bucket;) {
      DllItem* next = i->next;
      visit(i->data);
      i = next;
    }
  }
}

// The result is the number of buckets, not of items visited, and it is the same when there is no
// item routine.
uint32_t HashTable::apply_all() {
  if (item_routine_ != nullptr) walk(buckets_, bucket_count_, item_routine_);
  return bucket_count_;
}

uint32_t HashTable::for_each(void (*rtn)(void* item)) {
  walk(buckets_, bucket_count_, rtn);
  return bucket_count_;
}

uint32_t HashTable::for_each1(void (*rtn)(void* item, void* a), void* a) {
  walk(buckets_, bucket_count_, [&](void* item) { rtn(item, a); });
  return bucket_count_;
}

void HashTable::for_each2(void (*rtn)(void* item, void* a, void* b), void* a, void* b) {
  walk(buckets_, bucket_count_, [&](void* item) { rtn(item, a, b); });
}

void HashTable::for_each3(void (*rtn)(void* item, void* a, void* b, void* c), void* a, void* b,
                          void* c) {
  walk(buckets_, bucket_count_, [&](void* item) { rtn(item, a, b, c); });
}

// Goes by bucket, then by list order, and stops at the first nonzero answer. Unlike walk, it reads
// next after the call, so pred must not remove the item it is given. found_ is not set.
template <class Pred>
static void* first_match(DllItem** buckets, uint32_t count, Pred pred) {
  for (uint32_t b = 0; b < count; ++b) {
    DllItem* bucket = buckets[b];
    if (bucket == nullptr) continue;
    for (DllItem* i = bucket->next; i != bucket; i = i->next)
      if (pred(i->data) != 0) return i->data;
  }
  return nullptr;
}

void* HashTable::find_if(int (*pred)(void* item)) {
  return first_match(buckets_, bucket_count_, pred);
}

void* HashTable::find_if1(int (*pred)(void* item, void* a), void* a) {
  return first_match(buckets_, bucket_count_, [&](void* item) { return pred(item, a); });
}

// The array stays allocated with null buckets, so later inserts build new lists. found_ is cleared
// because its node is gone.
void HashTable::destroy() {
  for (uint32_t b = 0; b < bucket_count_; ++b) {
    if (buckets_[b] != nullptr) dll_free(buckets_[b]);
    buckets_[b] = nullptr;
  }
  found_ = nullptr;
}

// --- string hashes -------------------------------------------------------------

// Each character adds the weight its code picks: weight[(c - 97) mod 13],
// the difference taken as a 16-bit number, for the character as a signed
// char. The 256 sums are worked out once, so that a character costs one
// look-up.
namespace {
// 'a' is 97, so its difference is 0 and its weight 7092. 'A' is 65: the difference -32 becomes
// 65504 as a 16-bit number, 65504 % 13 is 10, and the weight is 3498.
struct CharacterWeights {
  uint32_t of[256];
  CharacterWeights() {
    static const int32_t weight[13] = {7092, 5393, 1741, 4217, 8537, 3043, 5931,
                                       9660, 5143, 1161, 3498, 1563, 4308};
    for (int byte = 0; byte < 256; ++byte) {
      // The cast through signed char gives byte 0xE9 the value -23 even where plain char is
      // unsigned, so the hashes agree between platforms.
      int c = static_cast<signed char>(static_cast<unsigned char>(byte));
      of[byte] = static_cast<uint32_t>(weight[static_cast<uint16_t>(c - 97) % 13]);
    }
  }
};
}  // namespace

// The sum ignores order: "ab" and "ba" both give 7092 + 5393 = 12485, which is bucket 197 of 256.
// The mask can reach every bucket only when buckets is a power of two.
uint32_t hash_string_weighted(const char* text, uint32_t buckets) {
  static const CharacterWeights weights;
  uint32_t sum = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != '\0'; ++p)
    sum += weights.of[*p];
  return buckets != 0 ? sum & (buckets - 1) : 0;
}

// Order counts here: with 256 buckets "ab" gives (97 << 1) ^ 98 = 160, but "ba" gives 165. Each
// step shifts earlier characters up, so they drop out of the low bits that the mask keeps.
uint32_t hash_string_shift(const char* text, uint32_t buckets) {
  uint32_t h = 0;
  for (const char* p = text; *p != '\0'; ++p)
    h = (h << 1) ^ static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*p)));
  return buckets != 0 ? h & (buckets - 1) : 0;
}

// --- NameValueTable -------------------------------------------------------------

NameValueTable::NameValueTable() : pairs_(1, sizeof(Pair)) {}

NameValueTable::NameValueTable(const char* name, ...) : pairs_(1, sizeof(Pair)) {
  va_list args;
  va_start(args, name);
  // The end is looked for only where a name is due, so an empty value does not stop the list.
  while (name != nullptr && *name != '\0') {
    const char* value = va_arg(args, const char*);
    add(name, value);
    name = va_arg(args, const char*);
  }
  va_end(args);
}

// Only the pointers are stored, so both texts must outlive the table. A repeated name is added
// again, and get returns the earlier pair.
void NameValueTable::add(const char* name, const char* value) {
  Pair& pair = pairs_.get<Pair>(count_);
  pair.name = name;
  pair.value = value;
  ++count_;
}

const char* NameValueTable::get(const char* name) const {
  for (uint32_t i = 0; i < count_; ++i) {
    const Pair& pair = pairs_.get<Pair>(i);
    if (std::strcmp(pair.name, name) == 0) return pair.value;
  }
  return nullptr;
}

// A missing name and a value of "0" both give 0; use get to tell them apart.
int NameValueTable::get_int(const char* name) const {
  const char* value = get(name);
  return value != nullptr ? atoi32(value) : 0;
}

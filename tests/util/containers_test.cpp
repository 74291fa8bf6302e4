/*
 * Checks a growable array, a stack of pointers, string hashes, a hash table, a name and value
 * table, and pools that hand out fixed-size records. Running out of memory ends the process, so
 * those cases run as death tests that register a handler in the child and judge its exit code. The
 * hash table tests share Entry, where the key alone decides equality and the tag shows which of
 * two equal items is stored. The pool tests fill records and compare addresses, so that overlap,
 * poor alignment or missing reuse shows up.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/util/support.h"
#include "util/darray.h"
#include "util/hashtab.h"
#include "util/pool.h"
#include "util/zfile.h"

namespace {

using testutil::on_disk;
using testutil::read_file;

TEST(DArray, AtBeyondTheEndGrowsToExactlyThatIndexWithZeroedElements) {
  DArray a(1, sizeof(int32_t));
  EXPECT_EQ(a.error(), 0);
  a.get<int32_t>(0) = 42;
  // Index 5 in an array of one element gives a capacity of exactly 6, with no spare room. The
  // result is compared with data() fetched after the growth, because growing can move the storage.
  auto* fifth = static_cast<int32_t*>(a.at(5));
  EXPECT_EQ(a.capacity(), 6u);
  EXPECT_EQ(fifth, static_cast<int32_t*>(a.data()) + 5);
  EXPECT_EQ(a.get<int32_t>(0), 42);
  for (uint32_t i = 1; i <= 5; ++i) EXPECT_EQ(a.get<int32_t>(i), 0) << i;
  a.at(2);
  EXPECT_EQ(a.capacity(), 6u);  // no growth inside the array
}

TEST(DArray, FillingUpwardsKeepsEveryElement) {
  DArray a(0, 12);
  // Fills all 12 bytes of an element with the low byte of its index, so element 256 holds 0 again.
  // Checking byte 11 afterwards shows that neighbours do not overlap and that growth copied whole
  // elements.
  for (uint32_t i = 0; i < 300; ++i) std::memset(a.at(i), static_cast<int>(i & 0xff), 12);
  for (uint32_t i = 0; i < 300; ++i)
    ASSERT_EQ(static_cast<unsigned char*>(a.at(i))[11], i & 0xff) << i;
}

TEST(DArray, ElementsRegainedAfterAShrinkAreZero) {
  DArray a(4, sizeof(int32_t));
  a.get<int32_t>(3) = 9;
  // Shrinking gives up element 3. When it comes back it must read as 0, not as the old 9.
  a.grow(2);
  EXPECT_EQ(a.capacity(), 2u);
  a.grow(4);
  EXPECT_EQ(a.get<int32_t>(3), 0);
}

class OutOfMemory : public testutil::TempDirTest {};

// The code 7 tells an exit made by the handler from the code 1 that the program ends with when the
// handler returns.
void exit_with_seven() { std::exit(7); }
void returning_handler() {}

TEST_F(OutOfMemory, GrowthThatCannotBeMetReportsAndCallsTheHandler) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The request is 0xffffffff elements of 0x10000 bytes, a product far beyond 32 bits. The log
  // prints both factors in hex, so the expected text can name them exactly.
  EXPECT_EXIT(
      {
        set_out_of_memory_handler(exit_with_seven);
        DArray a(1, 0x10000);
        a.grow(0xffffffffu);
      },
      ::testing::ExitedWithCode(7), "");
  std::string log = read_file("error.lst");
  std::string darray = on_disk("\tdarray\t33\n\tOut of memory, allocating ffffffff * 10000\n");
  EXPECT_NE(log.find(darray), std::string::npos) << log;
}

TEST_F(OutOfMemory, AHandlerThatReturnsStillEndsTheProgramWithAFailure) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The highest 32-bit index needs one element more than a 32-bit count can express: 0xffffffff +
  // 1 wraps to 0, which would look like no growth at all. The request has to end in the failure
  // path instead.
  EXPECT_EXIT(
      {
        set_out_of_memory_handler(returning_handler);
        DArray a(1, 4);
        a.at(0xffffffffu);
      },
      ::testing::ExitedWithCode(1), "");
}

TEST(Stack, PushPeekPop) {
  Stack s(20);
  EXPECT_EQ(s.depth(), 0);
  EXPECT_EQ(s.empty(), 1);
  // The high-water mark starts at the size given on creation, not at the depth reached.
  EXPECT_EQ(s.high_water(), 20);
  int a = 1, b = 2;
  EXPECT_EQ(s.push(&a), 1);
  EXPECT_EQ(s.push(&b), 1);
  // peek counts down from the top, so 0 is the last push. An index below zero or beyond the depth
  // gives null.
  EXPECT_EQ(s.peek(0), &b);
  EXPECT_EQ(s.peek(1), &a);
  EXPECT_EQ(s.peek(2), nullptr);
  EXPECT_EQ(s.peek(-1), nullptr);
  // pop reports only success or an empty stack; a caller who wants the pointer has to peek first.
  EXPECT_EQ(s.pop(), 1);
  EXPECT_EQ(s.pop(), 1);
  EXPECT_EQ(s.pop(), 0);
  EXPECT_EQ(s.empty(), 1);
}

TEST(Stack, GrowsPastItsSizeAndRaisesTheHighWaterMark) {
  Stack* s = stack_create(2);
  // The vector gets its full size first, because the stack keeps the addresses of its elements and
  // a later reallocation would leave them dangling.
  std::vector<int> values(50);
  for (int& v : values) stack_push(s, &v);
  EXPECT_EQ(stack_depth(s), 50);
  EXPECT_EQ(s->high_water(), 50);
  EXPECT_EQ(stack_peek(s, 0), &values[49]);
  EXPECT_EQ(stack_peek(s, 49), &values[0]);
  EXPECT_EQ(stack_empty(s), 0);
  stack_destroy(s);
}

TEST(StringHashes, WeightedHashOfKnownTexts) {
  // A character's weight is chosen by its distance from 'a', taken mod 65536 and then mod 13. So
  // 'a' and 'n' share 7092, and "ab" sums to 12485, which the mask 1023 cuts to 197. For the byte
  // 0xe9, -23 - 97 = -120 becomes 65416, a multiple of 13, and lands on the weight of 'a' again.
  struct Case {
    const char* text;
    uint32_t buckets;
    uint32_t hash;
  } cases[] = {
      {"a", 256, 7092 & 255},
      {"_", 256, 5393 & 255},  // '_' is 95: (95 - 97) mod 65536 mod 13 = 1
      {"ab", 1024, (7092 + 5393) & 1023},
      {"n", 256, 7092 & 255},  // 'n' - 'a' = 13
      {"", 256, 0},
      {"\xe9", 0x10000, 7092},  // a byte above 127 is a negative character: -23
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hash_string_weighted(c.text, c.buckets), c.hash) << c.text;
  }
}

TEST(StringHashes, ShiftHash) {
  // Worked through: 97 shifted left is 194, and 194 ^ 98 is 160, which fits below 256 unchanged.
  EXPECT_EQ(hash_string_shift("ab", 256), ((97u << 1) ^ 98u) & 255);
  EXPECT_EQ(hash_string_shift("", 16), 0u);
}

// Items of the tests: a key text and a tag that tells equal keys apart.
struct Entry {
  const char* key;
  int tag;
};

// The key is passed as a whole Entry too, so any Entry can serve as a probe. Only the texts are
// compared, which is what lets two entries with different tags count as equal.
int compare_entry(void* stored, const void* key) {
  return std::strcmp(static_cast<Entry*>(stored)->key, static_cast<const Entry*>(key)->key);
}
uint32_t hash_entry(const void* key, uint32_t buckets) {
  return hash_string_weighted(static_cast<const Entry*>(key)->key, buckets);
}

// Collects the tags in walking order. The callback gets only the item and captures nothing, so it
// reaches the result through a static pointer that is set anew before each walk.
std::vector<int> tags(HashTable& t) {
  static std::vector<int>* out;
  std::vector<int> result;
  out = &result;
  t.for_each([](void* item) { out->push_back(static_cast<Entry*>(item)->tag); });
  return result;
}

TEST(HashTable, InsertFindAndRemoveResults) {
  HashTable t(compare_entry, 64, hash_entry);
  Entry a{"alpha", 1}, a2{"alpha", 2}, b{"beta", 3}, missing{"gamma", 0};
  // Result codes used here: 0 for success, 1 for a null item, 2 when insert_unique meets an equal
  // key, and 3 when remove finds no match.
  EXPECT_EQ(t.insert_unique(nullptr), 1);
  EXPECT_EQ(t.insert(nullptr), 1);
  EXPECT_EQ(t.insert_unique(&a), 0);
  EXPECT_EQ(t.insert_unique(&a2), 2);
  EXPECT_EQ(tags(t), (std::vector<int>{1}));
  EXPECT_EQ(t.insert_unique(&b), 0);
  // The probe is a2 but the answer is the stored a: find matches by key and returns the table's
  // own item.
  EXPECT_EQ(t.find(&a2), &a);
  EXPECT_EQ(t.find(&missing), nullptr);
  EXPECT_EQ(t.remove(nullptr), 1);
  EXPECT_EQ(t.remove(&missing), 3);  // its bucket was never used
  EXPECT_EQ(t.remove(&b), 0);
  EXPECT_EQ(t.find(&b), nullptr);
  EXPECT_EQ(t.remove(&b), 3);  // used bucket, no match
}

TEST(HashTable, InsertKeepsDuplicatesInInsertionOrder) {
  HashTable t(compare_entry, 8, hash_entry);
  Entry first{"k", 1}, second{"k", 2};
  EXPECT_EQ(t.insert(&first), 0);
  EXPECT_EQ(t.insert(&second), 0);
  EXPECT_EQ(tags(t), (std::vector<int>{1, 2}));
  EXPECT_EQ(t.find(&second), &first);
  // Removes the item that the preceding find stopped at, so the order of the two calls matters.
  // The first duplicate goes and the one with tag 2 stays.
  t.remove_found();
  EXPECT_EQ(tags(t), (std::vector<int>{2}));
}

TEST(HashTable, WalksMayRemoveTheCurrentItem) {
  static HashTable* table;
  HashTable t(compare_entry, 4, hash_entry);
  table = &t;
  std::vector<Entry> entries;
  const char* keys[] = {"a", "b", "c", "d", "e", "f", "g", "h"};
  for (int i = 0; i < 8; ++i) entries.push_back({keys[i], i});
  // Inserting starts only once the vector is complete, since push_back could move the entries
  // whose addresses the table holds.
  for (Entry& e : entries) t.insert(&e);
  // The callback unlinks the very item being visited, so the walk cannot rely on that item's link
  // afterwards. The result 4 equals the number of buckets, not the 8 items.
  EXPECT_EQ(t.for_each([](void* item) { table->remove(item); }), 4u);
  EXPECT_TRUE(tags(t).empty());
}

TEST(HashTable, ForEachWithArgumentsAndFindIf) {
  // The fourth argument is the function that apply_all runs on the items. One pass raises the tags
  // to 11 and 21, which gives the sum of 32 used below.
  HashTable t(compare_entry, 16, hash_entry, [](void* item) { static_cast<Entry*>(item)->tag++; });
  Entry x{"x", 10}, y{"y", 20};
  t.insert(&x);
  t.insert(&y);
  EXPECT_EQ(t.apply_all(), 16u);
  EXPECT_EQ(x.tag, 11);
  int sum = 0;
  t.for_each1([](void* item, void* a) { *static_cast<int*>(a) += static_cast<Entry*>(item)->tag; },
              &sum);
  EXPECT_EQ(sum, 32);
  int count = 0, total = 0;
  t.for_each2(
      [](void* item, void* a, void* b) {
        ++*static_cast<int*>(a);
        *static_cast<int*>(b) += static_cast<Entry*>(item)->tag;
      },
      &count, &total);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(total, 32);
  // A non-zero answer from the callback ends the search. Only y, with tag 21, is above 15.
  EXPECT_EQ(t.find_if([](void* item) { return static_cast<Entry*>(item)->tag > 15 ? 1 : 0; }), &y);
  int limit = 100;
  EXPECT_EQ(t.find_if1(
                [](void* item, void* a) {
                  return static_cast<Entry*>(item)->tag > *static_cast<int*>(a) ? 1 : 0;
                },
                &limit),
            nullptr);
}

TEST(HashTable, ABucketCountOfZeroOrLessFallsBackToTheDefault) {
  for (int32_t buckets : {0, -1, -1024}) {
    HashTable t(compare_entry, buckets, hash_entry);
    EXPECT_EQ(t.bucket_count(), static_cast<uint32_t>(HASH_DEFAULT_BUCKETS)) << buckets;
    Entry e{"zeta", 1};
    EXPECT_EQ(t.insert_unique(&e), 0);
    EXPECT_EQ(t.find(&e), &e);
  }
}

TEST(HashTable, AHashBeyondTheBucketCountStaysInTheTable) {
  // The hash ignores the bucket count it is given, so the table itself has to bring 0xfffffff0
  // into the range 0 to 2 before it indexes.
  HashTable t(compare_entry, 3, [](const void*, uint32_t) { return 0xfffffff0u; });
  Entry e{"k", 1};
  EXPECT_EQ(t.insert(&e), 0);
  EXPECT_EQ(t.find(&e), &e);
  t.destroy();
  EXPECT_EQ(t.find(&e), nullptr);
  EXPECT_EQ(t.insert(&e), 0);  // usable after destroy
}

TEST_F(OutOfMemory, ARecordNearFourGigabytesIsNotRoundedDownToNothing) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Rounding the size up to an alignment in 32 bits would wrap: with 16 bytes, 0xffffffff + 15
  // becomes 14 and is then cut to 0. Such a record would appear to need no room.
  EXPECT_EXIT(
      {
        set_out_of_memory_handler(returning_handler);
        BlockPool pool;
        pool.alloc_n(0xffffffffu, 0xffffffffu);
      },
      ::testing::ExitedWithCode(1), "");
}

TEST_F(OutOfMemory, ABucketCountWhoseArrayCannotBeSizedGoesToTheHandler) {
  // Only where size_t has 32 bits does such a count wrap the array's size;
  // elsewhere the array could really be made, at a cost a test cannot pay.
  if (SIZE_MAX > UINT32_MAX) GTEST_SKIP() << "the bucket array cannot wrap here";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // With 4-byte pointers, 0x40000000 buckets need 2 to the power of 32 bytes, which wraps to 0 in
  // a 32-bit size.
  EXPECT_EXIT(
      {
        set_out_of_memory_handler(returning_handler);
        HashTable t(compare_entry, 0x40000000, hash_entry);
      },
      ::testing::ExitedWithCode(1), "");
}

TEST(NameValueTable, PairsUpToTheEmptyNameFirstMatchWins) {
  // The empty name ends the argument list, so "ignored" and the pair x, y are not stored.
  NameValueTable t("colour", "red", "size", "12", "", "ignored", "x", "y");
  EXPECT_EQ(t.count(), 2u);
  EXPECT_EQ(t.print(), 2u);
  EXPECT_STREQ(t.get("size"), "12");
  EXPECT_EQ(t.get_int("size"), 12);
  EXPECT_EQ(t.get("x"), nullptr);
  // An unknown name reads as 0, the same as a stored "0"; get tells the two apart by returning
  // null.
  EXPECT_EQ(t.get_int("unknown"), 0);
  t.add("colour", "blue");
  EXPECT_STREQ(t.get("colour"), "red");
  // The count becomes 2 from the constructor, 1 for the second colour and 40 here, so 43. Repeated
  // names are kept as separate pairs.
  for (int i = 0; i < 40; ++i) t.add("many", "v");
  EXPECT_EQ(t.count(), 43u);
}

TEST(BlockPool, The101stRecordComesFromASecondChunkAndTheFirstStayValid) {
  BlockPool pool;
  std::vector<unsigned char*> records;
  // alloc without a count uses chunks of 100 records, so index 100 is the first to need a second
  // chunk. The earlier records are read back afterwards to show that they were neither moved nor
  // overwritten.
  for (int i = 0; i < 101; ++i) {
    auto* r = static_cast<unsigned char*>(pool.alloc(24));
    std::memset(r, i, 24);
    records.push_back(r);
  }
  EXPECT_EQ(pool.items_per_chunk(), 100u);
  EXPECT_EQ(pool.chunk_count(), 2u);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(records[i][23], i) << i;
  EXPECT_EQ(records[100][0], 100);
}

TEST(BlockPool, RecordsAreAlignedAndAsLargeAsAsked) {
  struct Case {
    uint32_t size;
    uint32_t per_chunk;
  } cases[] = {{3, 100}, {1, 7}, {40, 1000}, {0, 10}, {5000, 2}};
  for (const Case& c : cases) {
    BlockPool pool;
    std::vector<char*> records;
    // Two full chunks and one more record make exactly three chunks; for 7 per chunk that is 15
    // records.
    for (uint32_t i = 0; i < c.per_chunk * 2 + 1; ++i) {
      auto* r = static_cast<char*>(pool.alloc_n(c.size, c.per_chunk));
      ASSERT_EQ(reinterpret_cast<uintptr_t>(r) % alignof(std::max_align_t), 0u) << c.size;
      std::memset(r, 0x5a, c.size);  // the sanitizer sees any overrun
      records.push_back(r);
    }
    EXPECT_EQ(pool.chunk_count(), 3u) << c.size;
    // Matters most for size 0, where consecutive records must still get different addresses.
    for (size_t i = 1; i < records.size(); ++i) ASSERT_NE(records[i], records[i - 1]);
  }
}

// Records of one class from its own pool, and a hierarchy by size.
struct Pooled : PooledRecord<Pooled> {
  explicit Pooled(int v) : value(v) {}
  int value;
  char room[40] = {};
};
struct LargerThanPooled : Pooled {  // another size: from the heap
  LargerThanPooled() : Pooled(0) {}
  char more[100] = {};
};
struct Shape : PooledBySize {
  // The destructor has to be virtual: deleting a Square through a Shape pointer then passes the
  // size of Square to operator delete, which picks the size class from it.
  virtual ~Shape() = default;
  int id = 0;
};
struct Square : Shape {
  char side[24] = {};
};
struct Huge : Shape {
  char bytes[2000] = {};
};

TEST(PooledRecords, DeletedRecordsAreHandedOutAgainAndLiveOnesKeepTheirValues) {
  std::vector<Pooled*> live;
  for (int i = 0; i < 250; ++i) live.push_back(new Pooled(i));  // three chunks
  for (int i = 0; i < 250; ++i) {
    ASSERT_EQ(live[i]->value, i);
    ASSERT_EQ(reinterpret_cast<uintptr_t>(live[i]) % alignof(std::max_align_t), 0u);
  }
  Pooled* freed = live[17];
  delete freed;
  Pooled* again = new Pooled(1000);
  EXPECT_EQ(again, freed);  // the storage of the last one deleted
  live[17] = again;
  // All the values are checked again after the reuse, because a slot handed out twice would have
  // overwritten a live neighbour.
  for (int i = 0; i < 250; ++i) ASSERT_EQ(live[i]->value, i == 17 ? 1000 : i);
  for (Pooled* p : live) delete p;

  auto* larger = new LargerThanPooled;  // sized delete sends it back to the heap
  larger->more[99] = 1;
  delete larger;
}

TEST(PooledRecords, AHierarchyIsPooledBySizeThroughItsVirtualDestructor) {
  std::vector<std::unique_ptr<Shape>> shapes;
  for (int i = 0; i < 300; ++i) {
    std::unique_ptr<Shape> shape;
    if (i % 3 == 0) shape = std::make_unique<Shape>();
    else if (i % 3 == 1) shape = std::make_unique<Square>();
    else shape = std::make_unique<Huge>();
    shape->id = i;
    shapes.push_back(std::move(shape));
  }
  for (int i = 0; i < 300; ++i) ASSERT_EQ(shapes[i]->id, i);
  // Index 4 holds a Square, as 4 % 3 is 1. Its address is noted before the reset and afterwards
  // only compared, not read through.
  Shape* square = shapes[4].get();
  shapes[4].reset();
  auto next = std::make_unique<Square>();
  EXPECT_EQ(next.get(), square);  // the same size class
  EXPECT_NE(static_cast<void*>(shapes[3].get()), static_cast<void*>(next.get()));
}

#if defined(__SANITIZE_ADDRESS__)
// A pooled record keeps the sanitizer's watch: reading one after delete is
// reported, as it would be for a record from the heap.
TEST(PooledRecordsDeathTest, AUseAfterDeleteIsReported) {
  auto read_after_delete = [] {
    auto* record = new Pooled(7);
    delete record;
    // The volatile target keeps the compiler from dropping a read whose value is not used.
    volatile int value = record->room[10];
    (void)value;
  };
  // The pool keeps the memory, so the sanitizer reports poisoned storage here and not the
  // heap-use-after-free it gives for freed heap blocks.
  EXPECT_DEATH(read_after_delete(), "use-after-poison");
}
#endif

}  // namespace

// The look-up structures under the model's tables: the name index and the
// id registries, against a plain map kept beside them through a long mixed
// run of inserts and removals (their tables grow, fill with removed slots
// and are rebuilt on the way).
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "monitor/model/nameindex.h"
#include "monitor/model/registry.h"

namespace {

struct Named {
  std::string name;
};

// A small deterministic generator, so that a failure repeats.
struct Steps {
  unsigned state = 12345;
  unsigned next(unsigned bound) {
    state = state * 1103515245u + 12345u;
    return (state >> 8) % bound;
  }
};

TEST(NameIndex, AgreesWithAMapThroughInsertsAndErasures) {
  std::vector<std::unique_ptr<Named>> records;
  for (int i = 0; i < 3000; ++i) {
    // Names of every length, many sharing long prefixes.
    std::string name = i % 3 == 0 ? "C" + std::to_string(i) + "::m@1000" : std::string(i % 40, 'x') + std::to_string(i);
    records.push_back(std::make_unique<Named>(Named{name}));
  }
  NameIndex<Named> index;
  std::map<std::string, Named*> expected;
  Steps steps;
  for (int round = 0; round < 40000; ++round) {
    Named* record = records[steps.next(static_cast<unsigned>(records.size()))].get();
    if (steps.next(3) == 0) {
      index.erase(record->name);
      expected.erase(record->name);
    } else {
      bool added = index.insert(record);
      EXPECT_EQ(added, expected.count(record->name) == 0) << record->name;
      expected.emplace(record->name, record);
    }
    ASSERT_EQ(index.size(), expected.size());
  }
  for (const auto& record : records) {
    auto it = expected.find(record->name);
    EXPECT_EQ(index.find(record->name), it == expected.end() ? nullptr : it->second) << record->name;
  }
  EXPECT_EQ(index.find("not a name of any record"), nullptr);
}

TEST(NameIndex, EdgeCases) {
  NameIndex<Named> index;
  Named empty{""}, a{"a"}, other_a{"a"};
  EXPECT_EQ(index.find("a"), nullptr);  // nothing inserted yet
  index.erase("a");
  EXPECT_FALSE(index.insert(nullptr));
  EXPECT_TRUE(index.insert(&empty));
  EXPECT_EQ(index.find(""), &empty);
  EXPECT_TRUE(index.insert(&a));
  EXPECT_FALSE(index.insert(&other_a));  // the first of a name stays
  EXPECT_EQ(index.find("a"), &a);
  index.erase("a");
  EXPECT_TRUE(index.insert(&other_a));  // into the removed slot
  EXPECT_EQ(index.find("a"), &other_a);
  EXPECT_EQ(index.size(), 2u);
  // A name is matched whole, not by a prefix or an extension of it.
  EXPECT_EQ(index.find("aa"), nullptr);
  Named embedded{std::string("a\0b", 3)};
  EXPECT_TRUE(index.insert(&embedded));
  EXPECT_EQ(index.find(std::string("a\0b", 3)), &embedded);
  EXPECT_EQ(index.find("a"), &other_a);
}

TEST(IdRegistry, IdsStayUniqueAndFindTheirRecords) {
  IdRegistry<Named> registry;
  std::vector<std::unique_ptr<Named>> records;
  std::map<std::uint32_t, Named*> live;
  Steps steps;
  for (int round = 0; round < 20000; ++round) {
    if (!live.empty() && steps.next(3) == 0) {
      auto it = live.begin();
      std::advance(it, steps.next(static_cast<unsigned>(live.size())));
      registry.remove(it->first);
      EXPECT_EQ(registry.find(it->first), nullptr);
      live.erase(it);
    } else {
      records.push_back(std::make_unique<Named>());
      std::uint32_t id = registry.add(records.back().get());
      EXPECT_NE(id, 0u);
      EXPECT_EQ(live.count(id), 0u) << "id " << id << " given twice";
      live.emplace(id, records.back().get());
    }
    ASSERT_EQ(registry.size(), live.size());
  }
  for (const auto& [id, record] : live) EXPECT_EQ(registry.find(id), record);
  // In the order the ids were given.
  std::vector<Named*> in_order;
  for (const auto& entry : live) in_order.push_back(entry.second);
  EXPECT_EQ(registry.records(), in_order);
  char text[12];
  EXPECT_EQ(registry.parse(id_text(text, live.rbegin()->first)), live.rbegin()->second);
  EXPECT_EQ(registry.find(0), nullptr);
  EXPECT_EQ(registry.parse(nullptr), nullptr);
  registry.remove(0);
  registry.remove(0xdeadbeef);  // never given: nothing happens
  EXPECT_EQ(registry.size(), live.size());
}

}  // namespace

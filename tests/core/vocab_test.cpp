// The vocabulary tables: names to ids and back, and the delivery of every
// reply that a handler or the cycle produces.
#include "monitor/core/vocab.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "tests/core/core_fixture.h"

namespace {

// The replies that command handlers produce (the command table's reply
// column), and those of the cycle, the reactions and the reporters.
constexpr int32_t kHandlerReplies[] = {
    4000,  3600,  4010,  16,    20,    4061,  4063,  4080,  4090,  4075,  6110,  4110,  4140,
    4230,  4155,  4157,  4510,  7040,  4143,  4145,  4147,  4149,  4217,  4259,  4255,  4257,
    4265,  4210,  4215,  4170,  4172,  4275,  4285,  4295,  7085,  7095,  4190,  3110,  6030,
    6050,  6010,  6075,  6085,  6065,  38,    42,    4310,  4610,  4620,  7055,  7065,  1024,
    4710,  4725,  7075,  8005,  8015,  8025,  8215,  8225,  8029,  8037,  8045,  8055,  8067,
    8057,  8065,  10001, 8075,  8135,  8125,  8137,  8175,  10111, 10101, 8185,  8195,  8205,
    8601,  10201, 10211, 10221, 10231, 10251, 10241, 10261, 10511, 10521, 10531, 10541, 10551,
    10561, 10571, 100,   128,   28,    72,    4120,  1512,  9999,  8500};

// Handlers that leave an id with no name: they are answered "error".
constexpr int32_t kUnnamedReplies[] = {4020, 6023, 6077, 44, 8100};

TEST(Vocabulary, EveryCommandNameFindsItsIdAndBack) {
  std::set<std::string> names;
  std::set<int32_t> ids;
  for (const CommandRow& row : command_table()) {
    // insert reports false in second when the value was there already, so this finds duplicates
    // during the walk through the table.
    EXPECT_TRUE(names.insert(row.name).second) << "duplicate name " << row.name;
    EXPECT_TRUE(ids.insert(row.id).second) << "duplicate id " << row.id;
    // 31 characters and a NUL fill the 32-byte name block of the view.
    EXPECT_LE(std::strlen(row.name), 31u) << row.name;
    EXPECT_EQ(command_id_of(row.name), row.id) << row.name;
    // Stops the test on a missing row, because the next line reads through the pointer.
    ASSERT_NE(command_row(row.id), nullptr);
    EXPECT_STREQ(command_row(row.id)->name, row.name);
  }
  // Adding or removing a command means changing this count too.
  EXPECT_EQ(command_table().size(), 111u);
}

TEST(Vocabulary, KindsOfCommands) {
  // Gathered in sets, so the order of rows in the table does not matter; a command that moves to
  // another kind fails one of the comparisons.
  std::set<std::string> go, stored;
  for (const CommandRow& row : command_table()) {
    if (row.kind == CommandKind::go) go.insert(row.name);
    if (row.kind == CommandKind::go_stored) stored.insert(row.name);
  }
  EXPECT_EQ(stored, (std::set<std::string>{"load", "load_core", "load_attach", "run", "step",
                                           "continue"}));
  EXPECT_EQ(go, (std::set<std::string>{"unload", "run_into", "run_outof", "detach", "terminate"}));
  EXPECT_EQ(command_row(100000)->kind, CommandKind::none);
  EXPECT_STREQ(command_row(100000)->name, "meta");
}

TEST(Vocabulary, SetCommandsAnswerWithTheirOwnReplies) {
  EXPECT_EQ(command_id_of("set_zspath"), 40);
  // The reply's id is the command's plus 2 here, 40 to 42, and likewise 36 to 38 below.
  EXPECT_STREQ(reply_name_of(42), "zspath_set");
  EXPECT_EQ(command_id_of("set_params"), 36);
  EXPECT_STREQ(reply_name_of(38), "params_set");
}

TEST(Vocabulary, RepliesHaveUniqueIdsAndNames) {
  std::set<int32_t> ids;
  std::set<std::string> names;
  size_t named = 0;
  for (const ReplyRow& row : reply_table()) {
    EXPECT_TRUE(ids.insert(row.id).second) << row.id;
    // A row without a name still had its id checked for duplicates, but it does not count as
    // named.
    if (row.name == nullptr) continue;
    ++named;
    EXPECT_LE(std::strlen(row.name), 31u) << row.id;
    // An empty name counts as named yet may occur more than once, so it is left out of the
    // uniqueness check. Reply 128 has such a name.
    if (*row.name) {
      EXPECT_TRUE(names.insert(row.name).second) << row.name;
    }
  }
  EXPECT_EQ(named, 122u);
  EXPECT_STREQ(reply_name_of(128), "");
  EXPECT_STREQ(reply_name_of(100), "events");
  // A null name differs from the empty one above. It also does not tell whether the id has a row:
  // 6023 is given a delivery in a later test, while 12345 is just an arbitrary number.
  EXPECT_EQ(reply_name_of(6023), nullptr);
  EXPECT_EQ(reply_name_of(12345), nullptr);
}

TEST(Vocabulary, EveryProducedReplyHasANameAndIsDelivered) {
  for (int32_t id : kHandlerReplies) {
    // An empty name passes here, since the test is for null; the second check then makes sure that
    // the reply is sent in some form.
    EXPECT_NE(reply_name_of(id), nullptr) << id;
    EXPECT_NE(delivery_of(id), Delivery::none) << id;
  }
  // These must stay null: giving one a name would change the answer its command gets.
  for (int32_t id : kUnnamedReplies) EXPECT_EQ(reply_name_of(id), nullptr) << id;
}

TEST(Vocabulary, DeliveryClasses) {
  struct Case {
    int32_t id;
    Delivery delivery;
  };
  // Having a name and being delivered are separate matters: 6023 has no name but is delivered as
  // name_only, while the last three ids have names and are not sent.
  const Case cases[] = {
      {100, Delivery::events},      {128, Delivery::text},       {1024, Delivery::text},
      {1512, Delivery::text},       {28, Delivery::name_only},   {4310, Delivery::name_only},
      {6023, Delivery::name_only},  {4320, Delivery::text},      {32, Delivery::name_only},
      // Ids whose handlers write a text, and ids whose handlers set only the id.
      {4510, Delivery::text},       {10561, Delivery::text},     {10571, Delivery::text},
      {8185, Delivery::name_only},  {8195, Delivery::name_only}, {8205, Delivery::name_only},
      {10001, Delivery::name_only},
      // Named, but nothing sends them.
      {7000, Delivery::none},       {45, Delivery::none},        {1100, Delivery::none},
  };
  for (const Case& c : cases) EXPECT_EQ(delivery_of(c.id), c.delivery) << c.id;
  size_t text = 0, name_only = 0;
  for (const ReplyRow& row : reply_table()) {
    // The comparison adds 1 for a match and 0 otherwise. Rows delivered as events or not at all
    // enter neither sum.
    text += row.delivery == Delivery::text;
    name_only += row.delivery == Delivery::name_only;
  }
  // The totals, 70 and 42, catch a row whose delivery changed without being among the cases above.
  EXPECT_EQ(text, 67u + 3u);
  EXPECT_EQ(name_only, 38u + 4u);
}

// The fixture gives these tests access to the fault log, which the plain tests above do not need.
class VocabularyFaults : public CoreTest {};

TEST_F(VocabularyFaults, UnknownNamesAreNotMatched) {
  // Matching is exact: capitals differ, a trailing space is not trimmed, and 0 is the answer when
  // nothing matches.
  EXPECT_EQ(command_id_of("RUN"), 0);
  EXPECT_EQ(command_id_of(""), 0);
  EXPECT_EQ(command_id_of("run "), 0);
  EXPECT_EQ(command_id_of("meta"), 100000);
  EXPECT_TRUE(logged("message [RUN] not matched"));
  EXPECT_TRUE(logged("message [run ] not matched"));
  // A name that was found must leave no complaint in the log.
  EXPECT_EQ(fault_log().find("[meta]"), std::string::npos);
}

}  // namespace

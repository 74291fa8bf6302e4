// What the object records answer about references and about where an object
// was made or deleted, over a model with classes, lines and a fake target.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "monitor/core/objects.h"
#include "tests/model/support.h"
#include "util/format.h"
#include "util/futil.h"

namespace {

namespace fs = std::filesystem;

class ObjectAnswers : public ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    global_class = model().classes().find("[Global]");
    node = klass("Node", 12);
    const std::uint32_t node_pointer = types().pointer_to(node->type_index, "Node *");
    member(node, "value", types().int_type(), 0);
    member(node, "next", node_pointer, 4);
    member(node, "prev", node_pointer, 8);
    run = std::make_unique<RunObjects>(global_class, true, nullptr);
    a = object(0x5000);
    b = object(0x6000);
    c = object(0x7000);
    memory.map(0x5000, 12);
    memory.map(0x6000, 12);
    memory.map(0x7000, 12);
    memory.put_word(0x5004, 0x6000);  // a.next = b
    memory.put_word(0x5008, 0x7000);  // a.prev = c
    memory.put_word(0x6004, 0x5000);  // b.next = a
    memory.put_word(0x7004, 0x1234);  // c.next: no object
  }
  void TearDown() override {
    run.reset();
    ModelTest::TearDown();
  }
  Observer* object(std::uint32_t address) {
    auto* o = new Observer(*run, nullptr, node, address, nullptr);
    o->name_after_class();
    o->naming().creation_type = kCreationHeap;
    return o;
  }
  std::string id_of(const ObjectRefList& list, std::size_t i) const {
    return format_hex32(list.refs()[i]->id());
  }

  ClassDescriptor* global_class = nullptr;
  ClassDescriptor* node = nullptr;
  std::unique_ptr<RunObjects> run;
  Observer* a = nullptr;
  Observer* b = nullptr;
  Observer* c = nullptr;
};

TEST_F(ObjectAnswers, ReferencesFromAnObjectNameWhatTheyPointAt) {
  ObjectRefList from;
  a->collect_this_refs(from);
  ASSERT_EQ(from.refs().size(), 2u);
  ReplyBuffer out;
  from.write_from(out.writer());
  EXPECT_EQ(std::string(out.str()), id_of(from, 0) + ";Node;2;" + id_of(from, 1) + ";Node;3;");
  EXPECT_TRUE(from.contains(run->this_map().find(0x6000, nullptr)));
  // A pointer to no known object is no reference.
  ObjectRefList none;
  c->collect_this_refs(none);
  EXPECT_TRUE(none.refs().empty());
}

TEST_F(ObjectAnswers, ReferencesToAnObjectNameWhoHoldsThem) {
  ObjectRefList to;
  run->live().collect_refs_to(*a, to);
  ASSERT_EQ(to.refs().size(), 1u);
  ReplyBuffer out;
  to.write_to(out.writer());
  EXPECT_EQ(std::string(out.str()), id_of(to, 0) + ";Node;2;");
  ObjectRefList only_c;
  a->collect_object_refs(*c, only_c);
  ASSERT_EQ(only_c.refs().size(), 1u);
  EXPECT_EQ(only_c.refs()[0]->referenced()->observer, c);
  // Reference ids name their reference while it lives, and nothing after.
  const std::uint32_t id = only_c.refs()[0]->id();
  EXPECT_EQ(run->ref_ids().find(id), only_c.refs()[0].get());
  only_c = ObjectRefList();
  EXPECT_EQ(run->ref_ids().find(id), nullptr);
}

TEST_F(ObjectAnswers, WhereAnObjectWasMadeDependsOnHowItWasMade) {
  const struct {
    std::int32_t type;
    const char* text;
  } cases[] = {
      {kCreationUnknown, "Option not applicable to temporary objects"},
      {kCreationTemporary, "Option not applicable to temporary objects"},
      {kCreationMember, "Option not available for aggregate objects"},
      {kCreationBasePart, "Option not available for base objects"},
      {kCreationHeap, "creation point not found"},
      {99, "Internal error"},
  };
  for (const auto& k : cases) {
    a->naming().creation_type = k.type;
    PointReply reply = a->creation_point_reply(model().module_list());
    EXPECT_FALSE(reply.ok) << k.type;
    EXPECT_EQ(reply.text, k.text) << k.type;
  }
  EXPECT_NE(fault_log().find("object type 99"), std::string::npos);
  EXPECT_EQ(run->global().creation_point_reply(model().module_list()).text,
            "Option not applicable to the [Global] object");
  a->naming().creation_type = kCreationAutomatic;
  EXPECT_EQ(a->deletion_point_reply(model().module_list()).text, "deletion point not found");
}

TEST_F(ObjectAnswers, APointIsTheSourceLineOfItsCall) {
  fs::create_directories("src");
  write_text_file("src/main.cpp", "int main() {}\n");
  Module* m = module("main.obj");
  SourceFile* main_cpp = file(m, "main.cpp");
  lines(main_cpp, {{10, 0x401000}, {12, 0x401010}, {15, 0x401020}});
  SourceFile* gone = file(m, "gone.cpp");
  lines(gone, {{3, 0x402000}});
  const std::string dir = (fs::current_path() / "src").string();
  set_search_path(dir.c_str());
  a->creation_point = 0x401014;
  PointReply made = a->creation_point_reply(model().module_list());
  ASSERT_TRUE(made.ok) << made.text;
  EXPECT_EQ(made.text, format_hex32(main_cpp->id()) + ";" + main_cpp->full_path() + ";12;0");
  b->deletion_point = 0x402000;
  EXPECT_EQ(b->deletion_point_reply(model().module_list()).text, "Unable to open gone.cpp (check source path)");
  clear_search_paths();
}

}  // namespace

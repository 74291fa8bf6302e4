// What the object records answer about references and about where an object
// was made or deleted, over a model with classes, lines and a fake target.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "monitor/core/control.h"
#include "monitor/core/objects.h"
#include "monitor/core/xdata.h"
#include "tests/core/fake_link.h"
#include "tests/model/support.h"
#include "util/format.h"
#include "util/futil.h"

namespace {

namespace fs = std::filesystem;

// Builds a small graph of objects in the fake target's memory and checks the texts that describe
// it. SetUp makes three Node objects whose pointer members refer to one another, so that
// collecting references has real words to follow, with one pointer that leads to no object. The
// tests of ObjectAnswers call the records directly. ObjectCommands inherits the same graph, puts a
// controller behind a fake link and reads the answers as command replies. There the controller
// knows of no object until start_run has handed it the run.
class ObjectAnswers : public ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    global_class = model().classes().find("[Global]");
    node = klass("Node", 12);
    const std::uint32_t node_pointer = types().pointer_to(node->type_index, "Node *");
    // The order of the members shows in the replies: a reference held in next is reported with 2
    // and one held in prev with 3, their places counted from 1.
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
    // Members lie 4 bytes apart, so 0x5004 is the object at 0x5000 plus the offset of next, and
    // 0x5008 is its prev.
    memory.put_word(0x5004, 0x6000);  // a.next = b
    memory.put_word(0x5008, 0x7000);  // a.prev = c
    memory.put_word(0x6004, 0x5000);  // b.next = a
    memory.put_word(0x7004, 0x1234);  // c.next: no object
  }
  void TearDown() override {
    // The records point at classes that belong to the model, so they go before the base fixture is
    // torn down. After start_run the pointer is already empty and this does nothing.
    run.reset();
    ModelTest::TearDown();
  }
  Observer* object(std::uint32_t address) {
    // The constructor enters the object in the run, and nothing in this fixture deletes it. A null
    // parent hangs it under the global object.
    auto* o = new Observer(*run, nullptr, node, address, nullptr);
    // Numbers follow the order of creation within the class, so a, b and c become Node_1, Node_2
    // and Node_3, the names the command tests expect.
    o->name_after_class();
    o->naming().creation_type = kCreationHeap;
    return o;
  }
  std::string id_of(const ObjectRefList& list, std::size_t i) const {
    // Ids are given out at run time, so expected texts are put together from the list itself. The
    // index is not checked here; callers assert the size first.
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
  // The list is asked for the this-map's entry of b, not for the observer, because a reference
  // points at an entry.
  EXPECT_TRUE(from.contains(run->this_map().find(0x6000, node)));
  // A pointer to no known object is no reference.
  ObjectRefList none;
  c->collect_this_refs(none);
  EXPECT_TRUE(none.refs().empty());
}

TEST_F(ObjectAnswers, ReferencesToAnObjectNameWhoHoldsThem) {
  ObjectRefList to;
  // Walks the live objects and keeps the references that lead to a. Only b.next holds 0x5000, so
  // one is found, and its 2 names the member of the holder.
  run->live().collect_refs_to(*a, to);
  ASSERT_EQ(to.refs().size(), 1u);
  ReplyBuffer out;
  to.write_to(out.writer());
  EXPECT_EQ(std::string(out.str()), id_of(to, 0) + ";Node;2;");
  ObjectRefList only_c;
  // Of the two references a holds, only prev at 0x5008 leads to c, so the one through next must be
  // left out.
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
  // No creation point is set on a, so the heap row gets past the check of the kind and fails only
  // at the look-up. The value 99 is outside the known kinds and must also leave a line in the
  // fault log.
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
  // An automatic object may be asked for its deletion point; with none recorded the answer is that
  // it was not found, not that the option does not apply.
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

// The object commands over the same objects, through the exchange.
class ObjectCommands : public ObjectAnswers {
 protected:
  void SetUp() override {
    ObjectAnswers::SetUp();
    // The exchange is built on the link and then attached to it, so that both directions work
    // before the controller connects.
    xdata_ = std::make_unique<Xdata>(link_);
    link_.attach(xdata_.get());
    control_ = std::make_unique<Control>(0, *xdata_);
    char program[] = "monitor_cv.exe", topic[] = "topic", unused[] = "x";
    char* argv[] = {program, topic, unused, nullptr};
    control_->connect(3, argv);
    // Only a and b are announced. c stays a known object that lists leave out and that find_xref
    // refuses by name.
    a->announced = b->announced = 1;
  }
  void TearDown() override {
    // Reverse order of construction: the controller refers to the exchange, and it may own the
    // run, whose records need the model that the base fixture tears down last.
    control_.reset();
    xdata_.reset();
    ObjectAnswers::TearDown();
  }
  // The run's records go to the controller, as a run's do.
  void start_run() { control_->set_run_objects(std::move(run)); }
  std::string ask(const std::string& name, const std::string& text) {
    link_.sent.clear();
    xdata_->receive_message(name.c_str(), text.c_str());
    // No reply and several replies both give this fixed text, which matches no expected answer, so
    // a test fails on either.
    if (link_.sent.size() != 1u) return "no single reply";
    return link_.sent[0].name + " " + link_.sent[0].text;
  }
  std::string id(const Observer* o) const { return format_hex32(o->id()); }

  FakeLink link_;
  std::unique_ptr<Xdata> xdata_;
  std::unique_ptr<Control> control_;
};

TEST_F(ObjectCommands, BeforeARunThereAreNoObjects) {
  EXPECT_EQ(ask("list_objects", "Node"), "object_list 0");
  EXPECT_EQ(ask("list_objects", "[Global]"), "error The [Global] class represents global program scope");
  EXPECT_EQ(ask("created_where", id(a)), "error object no longer exists");
  EXPECT_EQ(ask("find_xref", "5000"), "error object 5000 not found");
}

TEST_F(ObjectCommands, AnswersAboutTheRunsObjects) {
  const Observer* c_object = c;
  const std::string a_id = id(a), b_id = id(b), c_id = id(c_object);
  start_run();
  // Each object gives its name, its number and its id, and a 0 ends the list. Node_3 is missing
  // because it was not announced.
  EXPECT_EQ(ask("list_objects", "Node"), "object_list Node_1;1;" + a_id + ";Node_2;2;" + b_id + ";0");
  // 0x5008 is not the start of an object but lies within the 12 bytes of a, which is enough to
  // find Node number 1.
  EXPECT_EQ(ask("find_xref", "5008"), "xref Node,1,0");
  EXPECT_EQ(ask("find_xref", "7000"), "error object Node_3 of class Node not in filterset");
  EXPECT_EQ(ask("find_xref", "9000"), "error object 9000 not found");
  const std::string from = ask("object_refs_from", a_id);
  EXPECT_EQ(from.rfind("object_refs_from_are ", 0), 0u) << from;
  EXPECT_NE(from.find(";Node;2;"), std::string::npos) << from;
  EXPECT_NE(from.find(";Node;3;"), std::string::npos) << from;
  const std::string to = ask("object_refs_to", a_id);
  EXPECT_NE(to.find(";Node;2;"), std::string::npos) << to;
  // Ids: 0, one that names nothing of this run, a text that is no id.
  const struct {
    const char* command;
    std::string text;
    std::string reply;
  } refused[] = {
      {"created_where", "0", "error object does not exist"},
      {"created_where", "fffffff", "error object no longer exists"},
      {"deleted_where", "%s%n", "error object does not exist"},
      {"object_refs_to", std::string(99999, '7'), "error object no longer exists"},
      {"deleted_where", a_id, "error object not found"},
      {"created_where", c_id, "error creation point not found"},
  };
  for (const auto& r : refused) EXPECT_EQ(ask(r.command, r.text), r.reply) << r.command << " " << r.text;
  EXPECT_NE(fault_log().find("object id of 0"), std::string::npos);
}

}  // namespace

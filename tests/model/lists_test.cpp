// Every list writer of the model over the sample model, pinned by a golden
// text, and the limits of long lists.
#include <gtest/gtest.h>

#include <functional>

#include "monitor/model/reply.h"
#include "monitor/model/valuefmt.h"
#include "sample.h"

namespace {

// Collects the output of many list writers in one text, so that a single comparison covers them
// all.
class ListsTest : public SampleTest {
 protected:
  // Gives each writer a fresh reply, so no list can run into the one before it, and puts a heading
  // above the result so that a difference can be traced to its writer.
  void add(const char* name, const std::function<void(ReplyWriter&)>& writer) {
    ReplyBuffer reply;
    writer(reply.writer());
    text += "== ";
    text += name;
    text += "\n";
    text += reply.str();
    text += "\n";
  }
  std::string text;
};

// Stands in for the core's value formatter: names what it was asked for.
class NamingFormatter : public ValueFormatter {
 public:
  void format_object_value(ReplyWriter& out, const char* name, DType& type, GPtr& location) override {
    // The address is part of the text, so the golden file also pins which location the caller
    // worked out, not just which type and name it passed.
    out.record("<%s %s @%lx>", type.text_or("?"), name, static_cast<unsigned long>(location.abs_address()));
  }
  void format_value(ReplyWriter& out, DType& type, GPtr& location) override {
    out.record("<%s @%lx>", type.text_or("?"), static_cast<unsigned long>(location.abs_address()));
  }
  void format_data_list(ReplyWriter& out, DataSymbolList& symbols) override {
    for (auto& s : symbols) out.record("<%s>", s->display_name().c_str());
  }
};

// The filters go on before any list is written, because the excluded, matching and stop lists
// depend on them. Headings and their order are part of the golden text, so moving or renaming a
// section changes the expected file.
TEST_F(ListsTest, GoldenText) {
  build_sample();
  apply_filters();
  ProgramModel& m = model();
  ModuleList& modules = m.module_list();
  ModuleTable& module_table = m.modules();
  FunctionTable& functions = m.functions();
  ClassTable& classes = m.classes();

  add("list_modules", [&](ReplyWriter& w) { modules.list_modules(w, true); });
  add("list_excluded_modules 1 (every module)", [&](ReplyWriter& w) { module_table.list_modules(w, 1); });
  add("list_excluded_modules 2", [&](ReplyWriter& w) { module_table.list_modules(w, 2); });
  add("list_excluded_modules 3", [&](ReplyWriter& w) { module_table.list_modules(w, 3); });
  add("list_modules_matching_RE *s.obj", [&](ReplyWriter& w) { module_table.list_matching_re(w, "*s.obj"); });
  add("list_module_REs", [&](ReplyWriter& w) { module_table.patterns().list(w); });
  add("list_module_files shapes.obj", [&](ReplyWriter& w) {
    shapes->list_files(w);
    // The file list does not end itself, so the terminator is added here, as it is for the list of
    // all files below.
    w.tail("0");
  });
  add("list_files", [&](ReplyWriter& w) {
    modules.list_files(w);
    w.tail("0");
  });
  add("list_module_functions shapes.obj", [&](ReplyWriter& w) { shapes->functions.list(w, max_data_size(), false); });
  add("list_member_functions [Global]", [&](ReplyWriter& w) { modules.list_functions(w); });
  add("list_data_members [Global]", [&](ReplyWriter& w) { modules.list_global_declarations(w); });
  add("list_functions_matching_RE *area", [&](ReplyWriter& w) { functions.list_matching_re(w, "*area"); });
  add("list_function_REs", [&](ReplyWriter& w) { functions.patterns().list(w); });
  add("list_function_bps", [&](ReplyWriter& w) { functions.list_stops(w); });
  add("list_excluded_functions 2", [&](ReplyWriter& w) { functions.list_excluded(w, 2); });
  add("list_excluded_functions 3", [&](ReplyWriter& w) { functions.list_excluded(w, 3); });
  add("functions_count S*", [&](ReplyWriter& w) { w.record("%ld", functions.count_matching("S*")); });
  add("list_classes", [&](ReplyWriter& w) { classes.list_classes(w, 1); });
  add("list_excluded_classes 2", [&](ReplyWriter& w) { classes.list_classes(w, 2); });
  add("list_excluded_classes 3", [&](ReplyWriter& w) { classes.list_classes(w, 3); });
  // The lowest bit switches structs on for one listing only. It is cleared right after, or the
  // class lists that follow would change too.
  classes.flag_word |= 1;
  add("list_classes with ShowStructs", [&](ReplyWriter& w) { classes.list_classes(w, 1); });
  classes.flag_word &= ~1u;
  add("list_classes_matching_RE C*", [&](ReplyWriter& w) { classes.list_matching_re(w, "C*"); });
  add("list_class_REs", [&](ReplyWriter& w) { classes.patterns().list(w); });
  add("list_class_hierarchy", [&](ReplyWriter& w) { classes.list_hierarchy(w); });
  add("list_class_lhierarchy Circle", [&](ReplyWriter& w) { classes.list_lhierarchy(w, "Circle"); });
  add("list_class_contain", [&](ReplyWriter& w) { classes.list_containment(w); });
  add("list_member_functions Circle;1", [&](ReplyWriter& w) { circle->list_member_functions(w, true); });
  add("list_member_functions Circle;0", [&](ReplyWriter& w) { circle->list_member_functions(w, false); });
  add("list_data_members Shape", [&](ReplyWriter& w) { shape->list_data_members(w); });
  add("member declarations, detailed", [&](ReplyWriter& w) {
    for (auto& member : circle->members) member->write_declaration(w, true);
  });
  add("list_sl_bps", [&](ReplyWriter& w) { m.source_stops().list(w); });
  NamingFormatter formatter;
  add("what_is_ref Circle radius", [&](ReplyWriter& w) {
    GPtr object;
    // A made-up object address: the formatter prints where the member lies, so the output shows
    // 0x5000 plus the member's offset.
    object.set_address(0x5000);
    circle->members[0]->format_value(w, object, formatter);
  });
  add("globals view", [&](ReplyWriter& w) { modules.format_globals(w, formatter); });
  add("hidden_classes tree", [&](ReplyWriter& w) { hidden_classes.list_for_view("tree", w); });
  add("hidden_objects tree", [&](ReplyWriter& w) { hidden_objects.list_for_view("tree", w); });

  write_text_file("transfer.txt", "");
  std::FILE* transfer = std::fopen("transfer.txt", "w");
  ASSERT_NE(transfer, nullptr);
  functions.write_list(transfer, "*");
  // Closed before it is read back; until then part of the list may still sit in the stream's
  // buffer.
  std::fclose(transfer);
  text += "== list_functions (transfer file)\n" + read_text_file("transfer.txt");

  expect_golden("lists.golden", text);
}

// An empty list is still a reply with a terminator, and the data symbol list has its own form of
// it, 0 followed by a semicolon. A module whose name starts with a dash is left out, so a model
// with nothing else lists like an empty one.
TEST_F(ListsTest, EmptyLists) {
  ProgramModel& m = model();
  add("no modules", [&](ReplyWriter& w) { m.module_list().list_modules(w, true); });
  add("no data symbols", [&](ReplyWriter& w) { m.module_list().list_global_declarations(w); });
  module("-only.obj");
  add("only hidden modules", [&](ReplyWriter& w) { m.module_list().list_modules(w, true); });
  EXPECT_EQ(text, "== no modules\n0\n== no data symbols\n0;\n== only hidden modules\n0\n");
}

// Each name has 35 characters, so 6000 of them come to 210000 before ids and other fields are
// counted, which drives the list past its limit.
TEST_F(ListsTest, LongListsAreCutBetweenRecords) {
  char name[64];
  for (int n = 0; n < 6000; ++n) {
    std::snprintf(name, sizeof name, "Class_with_a_rather_long_name_%05d", n);
    klass(name, 4, 1);
  }
  ReplyBuffer reply;
  model().classes().list_classes(reply.writer(), 1);
  std::string out = reply.str();
  const std::string note = "\nClass List Exceeded Max Size!0";
  // Checked first because the subtraction below would wrap around for a shorter text.
  ASSERT_GE(out.size(), note.size());
  EXPECT_EQ(out.substr(out.size() - note.size()), note);
  std::string records = out.substr(0, out.size() - note.size());
  // The limit applies to the records alone; the note and the final 0 come on top of it.
  EXPECT_LE(records.size(), max_data_size());
  // Whole records only: every one ends with its "1;".
  EXPECT_EQ(records.substr(records.size() - 3), ";1;");
  ReplyBuffer hierarchy;
  model().classes().list_hierarchy(hierarchy.writer());
  // Here the whole reply has to fit, terminator included, and no note is added to the text.
  EXPECT_LE(std::string(hierarchy.str()).size(), max_data_size());
  // Whole records only, then the list's terminator.
  std::string tree = hierarchy.str();
  ASSERT_GE(tree.size(), 2u);
  EXPECT_EQ(tree.substr(tree.size() - 2), "]0");
  // The cut is also logged, so it can be noticed without looking at the reply.
  EXPECT_NE(fault_log().find("Class List Exceeded Max Size"), std::string::npos);
}

}  // namespace

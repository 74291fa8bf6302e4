// The filter database file: written from a model, read back, old headers.
#include <gtest/gtest.h>

#include "monitor/model/fdb.h"
#include "monitor/model/reply.h"
#include "sample.h"

namespace {

// Writes filter choices to a file, reads them back and checks the flags, patterns, stops and
// hidden tables that result. A test usually builds the sample program, applies or opens filters
// and then inspects the sample's modules, classes and functions. Reading matches names against the
// current model, so what exists before open() decides whether an entry marks a real item or leaves
// a placeholder. The hidden tables live outside the model and are passed along with each save and
// open.
class FdbTest : public SampleTest {
 protected:
  std::string save(const char* path = "sample.fdb") {
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value.
    EXPECT_TRUE(fdb_save(path, hidden_classes, hidden_objects));
    return read_text_file(path);
  }
  bool open(const char* path = "sample.fdb") { return fdb_open(path, hidden_classes, hidden_objects); }

  // A new process: an empty model (and empty hidden tables).
  void restart() {
    // The sample's pointers are of no use after this until build_sample() has set them again.
    types().clear();
    hidden_classes.clear();
    hidden_objects.clear();
    make_model(ModelSettings{});
  }
};

TEST_F(FdbTest, WrittenFromAModel) {
  build_sample();
  apply_filters();
  expect_golden("sample.fdb", save());
}

TEST_F(FdbTest, ReadsBackToTheSameChoices) {
  build_sample();
  apply_filters();
  std::string first = save();
  restart();
  // The program has to be there before the file is opened, or its names would become placeholders.
  build_sample();
  ASSERT_TRUE(open());
  EXPECT_TRUE(startup->excluded());
  EXPECT_TRUE(empty->excluded());
  EXPECT_TRUE(util->excluded());  // a path with blanks keeps them
  EXPECT_FALSE(shapes->excluded());
  EXPECT_TRUE(ring->excluded());
  EXPECT_TRUE(point->excluded());
  EXPECT_FALSE(circle->excluded());
  EXPECT_TRUE(helper->flags & kFnExcluded);
  EXPECT_TRUE(shape_area->flags & kFnExcluded);
  EXPECT_TRUE(main_function->flags & kFnStopEntry);
  EXPECT_FALSE(main_function->flags & kFnStopExit);
  EXPECT_TRUE(circle_area->flags & kFnStopExit);
  EXPECT_EQ(hidden_classes.size(), 2u);
  EXPECT_EQ(hidden_objects.size(), 2u);
  SourceStopList& stops = model().source_stops();
  ASSERT_EQ(stops.size(), 2u);
  // The reader adds each stop at the head: they come back reversed.
  EXPECT_EQ(stops.at(0)->entry->line, 12u);
  EXPECT_EQ(stops.at(1)->entry->line, 13u);
  // Saved again, the file differs only in the order of the source stops.
  std::string second = save("again.fdb");
  std::string a = "main.obj;main.cpp;13;\nmain.obj;main.cpp;12;\n";
  std::string b = "main.obj;main.cpp;12;\nmain.obj;main.cpp;13;\n";
  // Fatal on purpose: the position found is used in the replace below, which throws if there is
  // none.
  ASSERT_NE(first.find(a), std::string::npos);
  EXPECT_EQ(second, first.replace(first.find(a), a.size(), b));
  EXPECT_EQ(fault_log(), "");
}

TEST_F(FdbTest, UnknownNamesBecomePlaceholders) {
  build_sample();
  apply_filters();
  save();
  restart();
  // The only part of the sample that exists now, so the file's other names match nothing.
  Module* kept = module("main.obj");
  ASSERT_TRUE(open());
  ModuleTable& modules = model().modules();
  Module* placeholder = modules.find("C:\\Program Files\\lib\\util.obj");
  ASSERT_NE(placeholder, nullptr);
  EXPECT_TRUE(placeholder->flags & kModPlaceholder);
  EXPECT_FALSE(placeholder->excluded());
  // Placeholders join the module list as well as the name lookup, so clearing has to remove them
  // from both.
  EXPECT_EQ(model().module_list().last(), placeholder);  // after the real modules
  EXPECT_FALSE(kept->excluded());
  ClassDescriptor* point_placeholder = model().classes().find("Point");
  ASSERT_NE(point_placeholder, nullptr);
  EXPECT_TRUE(point_placeholder->flags & kClassPlaceholder);
  Function* area = model().functions().find("Shape::area@1012");
  ASSERT_NE(area, nullptr);
  EXPECT_TRUE(area->flags & kFnPlaceholder);
  EXPECT_FALSE(area->flags & kFnExcluded);
  ASSERT_NE(model().functions().find("main@1020"), nullptr);  // a stop's name
  EXPECT_FALSE(model().functions().find("main@1020")->stops());
  EXPECT_TRUE(model().source_stops().empty());  // main.cpp has no such lines here
  // Placeholders are not excluded: the next save keeps only the patterns.
  std::string again = save("again.fdb");
  // The file's choices for absent names are thus lost when it is saved again; patterns such as
  // "*STARTUP*" survive.
  EXPECT_EQ(again.find("util.obj"), std::string::npos);
  EXPECT_EQ(again.find("Shape::area"), std::string::npos);
  EXPECT_NE(again.find("*STARTUP*"), std::string::npos);
  // "fdb_clear" takes them away again.
  modules.clear_filters();
  model().classes().clear_filters();
  model().functions().clear_filters();
  EXPECT_EQ(modules.find("C:\\Program Files\\lib\\util.obj"), nullptr);
  // The real module stays and is the last one again.
  EXPECT_EQ(model().module_list().last(), kept);
  EXPECT_EQ(model().classes().find("Point"), nullptr);
  EXPECT_EQ(model().functions().find("Shape::area@1012"), nullptr);
  EXPECT_TRUE(modules.patterns().empty());
}

TEST_F(FdbTest, OldHeadersHaveNoPatternPart) {
  build_sample();
  // Headers without the trailing "1" are followed directly by names. Looking for patterns there
  // would take shapes.obj for one.
  write_text_file("old.fdb",
                  "#ModulesStart\nshapes.obj\n#ModulesEnd\n"
                  "#ClassesStart\nCircle\n#ClassesEnd\n"
                  "#FunctionsStart\nhelper@1021\n#FunctionsEnd\n"
                  "#FunctionSPsStart\nmain@1020;1;0\n#FunctionSPsEnd\n"
                  "#SourceStopStart\nmain.cpp;13;\n#SourceStopEnd\n");
  ASSERT_TRUE(open("old.fdb"));
  EXPECT_TRUE(shapes->excluded());
  EXPECT_TRUE(circle->excluded());
  EXPECT_TRUE(helper->flags & kFnExcluded);
  EXPECT_TRUE(model().modules().patterns().empty());
  EXPECT_TRUE(model().classes().patterns().empty());
  EXPECT_TRUE(main_function->flags & kFnStopEntry);
  ASSERT_EQ(model().source_stops().size(), 1u);  // two fields: searched in every module
  // The module is found by its source file and line, as the entry names none.
  EXPECT_EQ(model().source_stops().at(0)->module, main_module);
}

TEST_F(FdbTest, LinesOfAnyLengthAndShortLines) {
  build_sample();
  // Far longer than a usual line buffer, so a reader with a fixed buffer would cut the name and
  // miss the module.
  std::string long_name(5000, 'm');
  long_name += ".obj";
  Module* long_module = module(long_name.c_str());
  // The blanks before the name and the blank, tab and carriage return after it must be trimmed for
  // the name to match. In the stop lines the fields are name, entry and exit; a line without a
  // semicolon is skipped and does not end the reading.
  write_text_file("lines.fdb",
                  "#ModulesStart1\n#ModulesREsEnd\n  " + long_name + " \t\r\n#ModulesEnd\n"
                  "#ClassesStart1\n#ClassesREsEnd\n#ClassesEnd\n"
                  "#FunctionsStart1\n#FunctionsREsEnd\n#FunctionsEnd\n"
                  "#FunctionSPsStart\nmain@1020;1\nhelper@1021;\nShape::area@1012;0;1\nnosemicolon\n"
                  "#FunctionSPsEnd\n");
  // Starts with flags opposite to those in the file, so the checks prove that reading also clears
  // flags and does not just add them.
  main_function->set_stop(false, true);
  helper->set_stop(true, true);
  ASSERT_TRUE(open("lines.fdb"));
  EXPECT_TRUE(long_module->excluded());
  EXPECT_TRUE(main_function->flags & kFnStopEntry);
  EXPECT_FALSE(main_function->flags & kFnStopExit);  // a missing flag is clear
  EXPECT_FALSE(helper->stops());
  EXPECT_FALSE(shape_area->flags & kFnStopEntry);
  EXPECT_TRUE(shape_area->flags & kFnStopExit);
}

// The sections are read in a fixed order. While looking for the class header, which is not there,
// the reader runs through to the end of the file, so the functions and hidden classes below it are
// lost. Opening still counts as successful, and the modules already read are kept.
TEST_F(FdbTest, AMissingSectionEatsTheRest) {
  build_sample();
  write_text_file("partial.fdb",
                  "#ModulesStart1\n#ModulesREsEnd\nshapes.obj\n#ModulesEnd\n"
                  "#FunctionsStart1\n#FunctionsREsEnd\nhelper@1021\n#FunctionsEnd\n"
                  "\n#HiddenClassesStart\ntree;Shape;\n#HiddenClassesEnd");
  ASSERT_TRUE(open("partial.fdb"));
  EXPECT_TRUE(shapes->excluded());
  EXPECT_FALSE(helper->flags & kFnExcluded);
  EXPECT_EQ(hidden_classes.size(), 0u);
}

// A member that is only declared is not in the function table, so its name has to be found through
// the class Shape. Reading the entry then adds it to the table, where the exclusion can be kept.
TEST_F(FdbTest, DeclaredOnlyMembersResolveThroughTheirClass) {
  options |= kOptVirtualExclude;
  build_sample();
  write_text_file("virtual.fdb",
                  "#ModulesStart1\n#ModulesREsEnd\n#ModulesEnd\n#ClassesStart1\n#ClassesREsEnd\n#ClassesEnd\n"
                  "#FunctionsStart1\n#FunctionsREsEnd\nShape::draw@1013\n#FunctionsEnd\n");
  // Shows that the entry was not there beforehand; otherwise the check after opening would prove
  // nothing.
  ASSERT_FALSE(model().functions().contains(shape_draw));
  ASSERT_TRUE(open("virtual.fdb"));
  EXPECT_TRUE(model().functions().contains(shape_draw));
  EXPECT_TRUE(shape_draw->flags & kFnExcluded);
}

// A handle that kept the placeholder would point at a deleted class after clear_filters(). The
// class is therefore asked for both before and after the clearing, and must be null each time.
TEST_F(FdbTest, TypeHandlesNeverKeepAPlaceholderClass) {
  // A class the program names but does not define, excluded in a filter
  // database: its placeholder goes again with "fdb_clear".
  std::uint32_t impl = types().class_type("Impl", 8);
  write_text_file("impl.fdb",
                  "#ModulesStart1\n#ModulesREsEnd\n#ModulesEnd\n"
                  "#ClassesStart1\n#ClassesREsEnd\nImpl\n#ClassesEnd\n");
  ASSERT_TRUE(open("impl.fdb"));
  ASSERT_NE(model().classes().find("Impl"), nullptr);
  // Made while the placeholder exists, which is the moment at which a handle could pick it up.
  DType pointer(types().pointer_to(impl, "Impl *"));
  EXPECT_EQ(pointer.class_of_pointee(), nullptr);
  model().classes().clear_filters();
  EXPECT_EQ(pointer.class_of_pointee(), nullptr);
  EXPECT_EQ(pointer.pointee()->size(), 8u);  // the reader's answer
}

// Both directions fail with false and name the path in the fault log.
TEST_F(FdbTest, FilesThatCannotBeOpened) {
  build_sample();
  EXPECT_FALSE(open("missing.fdb"));
  EXPECT_FALSE(fdb_save("no/such/dir/x.fdb", hidden_classes, hidden_objects));
  std::string faults = fault_log();
  EXPECT_NE(faults.find("Failed to open missing.fdb"), std::string::npos);
  EXPECT_NE(faults.find("Failed to open no/such/dir/x.fdb"), std::string::npos);
}

// Needs no model, hence no fixture. The suffix is appended to the whole path, directory included,
// at any length.
TEST(FdbName, DefaultNameIsNotTruncated) {
  std::string base(300, 'p');
  EXPECT_EQ(fdb_default_name(base.c_str()), base + ".fdb");
  EXPECT_EQ(fdb_default_name("C:\\work\\prog"), "C:\\work\\prog.fdb");
}

}  // namespace

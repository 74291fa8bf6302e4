// Under Wine: a debuggee and its DLL read as one run through the executable
// reader and the reader's entry points, both with the debugging information
// behind the images and in ".tds" side files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "monitor/cvreader/cvstate.h"
#include "monitor/model/model.h"
#include "monitor/reader/reader.h"
#include "monitor/inferior/exeinfo.h"
#include "tests/model/fresh_model.h"

namespace {

const char* const kDir = "..\\debuggees\\";

bool exists(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f) std::fclose(f);
  return f != nullptr;
}

class WineLoad : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    cv_reset();
    model_ = fresh_model();
    exeinfos = &list_;
  }
  void TearDown() override {
    exeinfos = nullptr;
    set_current_exeinfo(nullptr);
    model_.reset();
    cv_reset();
  }
  ExeinfoList list_;
  std::unique_ptr<ProgramModel> model_;
};

TEST_P(WineLoad, ExecutableAndDllAsOneRun) {
  std::string variant = GetParam();
  std::string exe_path = std::string(kDir) + "dbg_dll." + variant + ".exe";
  std::string dll_path = std::string(kDir) + "dbg_shapes." + variant + ".dll";
  if (!exists(exe_path) || !exists(dll_path)) GTEST_SKIP() << "no fixtures at " << exe_path;

  exeinfo exe(false);
  exeinfo dll(true);
  set_current_exeinfo(&exe);
  ASSERT_EQ(exe.read_executable(exe_path.c_str()), 1);
  EXPECT_EQ(exe.debug_format, kCodeView);
  std::uint32_t exe_types = cv_state().types.count();
  std::size_t exe_modules = program_model()->module_list().size();
  ASSERT_GT(exe_modules, 0u);

  set_current_exeinfo(&dll);
  ASSERT_EQ(dll.read_executable(dll_path.c_str()), 1);
  if (variant == "cv") {
    EXPECT_NE(dll.debug_base, 0u);  // the DLL's own base
  }
  set_current_exeinfo(&exe);
  cv_post_process();

  ProgramModel& model = *program_model();
  ASSERT_GT(model.module_list().size(), exe_modules);
  Module* shapes = model.module_list().at(exe_modules);
  EXPECT_EQ(shapes->name, "shapes.obj");
  EXPECT_EQ(shapes->executable, &dll);
  EXPECT_EQ(model.module_list().at(0)->executable, &exe);
  EXPECT_EQ(shapes->number, exe_modules + 1);
  ASSERT_GT(shapes->functions.count(), 0u);

  // The DLL's classes, with their base, from type records that follow the
  // EXE's in the one table.
  ClassDescriptor* square = model.classes().find("Square");
  ClassDescriptor* shape = model.classes().find("Shape");
  ASSERT_NE(square, nullptr);
  ASSERT_NE(shape, nullptr);
  ASSERT_FALSE(square->bases.empty());
  EXPECT_EQ(square->bases[0]->cls, shape);
  bool from_dll = false;
  for (std::uint32_t index : {square->type_index, shape->type_index}) {
    if (index >= 0x1000 + exe_types) from_dll = true;
  }
  EXPECT_TRUE(from_dll);
  EXPECT_EQ(cv_type_ptype(square->type_index), 15);
  EXPECT_STREQ(cv_type_classname(square->type_index), "Square");

  // Every DLL function's stored name unmangles, and names a function of the
  // DLL's module.
  for (Function* f : shapes->functions) {
    char* shown = cv_unmangle_ident(f->name.c_str());
    ASSERT_NE(shown, nullptr);
    EXPECT_NE(shown[0], '\0') << f->name;
    std::free(shown);
    EXPECT_EQ(f->module, shapes);
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, WineLoad, ::testing::Values("cv", "tds"));

}  // namespace

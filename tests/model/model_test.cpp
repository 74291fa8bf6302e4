// The program model as one object: what two models in one process keep
// apart, and the current model's slot.
#include <gtest/gtest.h>

#include <memory>

#include "support.h"

namespace {

// One of each record that gets an id, built into model by hand.
struct Records {
  Module* module = nullptr;
  SourceFile* file = nullptr;
  Function* function = nullptr;
  Function* declared = nullptr;
  ClassDescriptor* cls = nullptr;
  MemberVariable* member = nullptr;
};

Records build(ProgramModel& model, const char* class_name) {
  Records r;
  r.module = model.adopt(new Module);
  r.module->name = "a.obj";
  EXPECT_EQ(model.modules().insert(r.module), 0);
  r.file = new SourceFile(r.module, "a.cpp", nullptr);
  r.module->add_source_file(r.file);
  r.function = new Function;
  r.function->name = "f@1000";
  EXPECT_EQ(model.functions().insert(r.function), 0);
  r.cls = new ClassDescriptor(class_name, 4, 0);
  EXPECT_EQ(model.classes().insert(r.cls), 0);
  r.member = new MemberVariable("x", 0, 0);
  r.cls->add_member_variable(r.member);
  r.declared = new Function;
  r.declared->name = "C::g@1001";
  r.declared->flags |= kFnDeclaredOnly;
  r.cls->add_member_function(r.declared);
  return r;
}

class TwoModels : public ::testing::Test {
 protected:
  void TearDown() override { set_program_model(nullptr); }
};

TEST_F(TwoModels, ShareNoIdsOrRecords) {
  auto a = fresh_model();
  auto b = std::make_unique<ProgramModel>();  // a stays the current one
  Records in_a = build(*a, "A");
  Records in_b = build(*b, "B");

  EXPECT_EQ(a->functions().find("f@1000"), in_a.function);
  EXPECT_EQ(b->functions().find("f@1000"), in_b.function);
  EXPECT_EQ(a->classes().find("B"), nullptr);
  EXPECT_EQ(b->classes().find("A"), nullptr);
  EXPECT_EQ(in_a.function->klass, a->classes().global_class());
  EXPECT_EQ(in_b.function->klass, b->classes().global_class());

  // Each registry holds its own model's records and no other's.
  EXPECT_EQ(a->function_ids().records(), (std::vector<Function*>{in_a.function, in_a.declared}));
  EXPECT_EQ(b->function_ids().records(), (std::vector<Function*>{in_b.function, in_b.declared}));
  EXPECT_EQ(a->module_ids().records(), std::vector<Module*>{in_a.module});
  EXPECT_EQ(b->module_ids().records(), std::vector<Module*>{in_b.module});
  EXPECT_EQ(a->file_ids().records(), std::vector<SourceFile*>{in_a.file});
  EXPECT_EQ(b->file_ids().records(), std::vector<SourceFile*>{in_b.file});
  EXPECT_EQ(a->member_ids().records(), std::vector<MemberVariable*>{in_a.member});
  EXPECT_EQ(b->member_ids().records(), std::vector<MemberVariable*>{in_b.member});
  EXPECT_EQ(b->module_list().size(), 1u);

  // A record of b that goes leaves a's registries alone, although its id
  // may be the same number as one of a's.
  std::uint32_t id = in_b.function->id();
  b->functions().remove(in_b.function);
  delete in_b.function;
  EXPECT_EQ(b->function_ids().find(id), nullptr);
  EXPECT_EQ(a->function_ids().find(in_a.function->id()), in_a.function);

  b.reset();
  EXPECT_EQ(program_model(), a.get());
  EXPECT_EQ(a->functions().find("f@1000"), in_a.function);
  EXPECT_EQ(a->module_list().size(), 1u);
  EXPECT_EQ(a->file_ids().find(in_a.file->id()), in_a.file);
}

TEST_F(TwoModels, KeepTheirOwnSettingsServicesAndRun) {
  std::uint32_t options_a = kOptVirtualExclude;
  std::uint32_t options_b = 0;
  ModelSettings settings_a;
  settings_a.options = &options_a;
  settings_a.nfunctions = 7;
  ModelSettings settings_b;
  settings_b.options = &options_b;
  FakeUplink uplink;
  auto a = fresh_model(settings_a, ModelServices{&uplink, nullptr, nullptr});
  auto b = std::make_unique<ProgramModel>(settings_b);

  EXPECT_TRUE(a->option(kOptVirtualExclude));
  EXPECT_FALSE(b->option(kOptVirtualExclude));
  EXPECT_EQ(a->functions().table().bucket_count(), 7u);
  EXPECT_EQ(a->services().uplink, &uplink);
  EXPECT_EQ(b->services().uplink, nullptr);
  EXPECT_NE(a->declaration_buffer(), b->declaration_buffer());

  BreakpointSet run(16);
  b->set_breakpoint_set(&run);
  EXPECT_EQ(current_breakpoint_set(), nullptr);  // a is current, and between runs
  EXPECT_EQ(b->breakpoint_set(), &run);
  b.reset();  // the run outlives the model it was b's run in
}

TEST_F(TwoModels, TheSlotFreesOnlyTheModelItMade) {
  ProgramModel& made = ensure_program_model();
  EXPECT_EQ(program_model(), &made);
  EXPECT_EQ(&ensure_program_model(), &made);
  auto kept = fresh_model();  // frees the one the slot made
  EXPECT_EQ(&ensure_program_model(), kept.get());
  destroy_program_model();  // kept is only no longer current
  EXPECT_EQ(program_model(), nullptr);
  Module* m = kept->adopt(new Module);
  EXPECT_EQ(kept->module_ids().find(m->id()), m);
  set_program_model(kept.get());
  kept.reset();
  EXPECT_EQ(program_model(), nullptr);
}

}  // namespace

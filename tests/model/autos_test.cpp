// Automatic variables, blocks and data symbols.
#include <gtest/gtest.h>

#include "monitor/model/reply.h"
#include "monitor/model/valuefmt.h"
#include "support.h"

namespace {

class AutosTest : public ModelTest {
 protected:
  // f at 0x100 (0x40 bytes): parameters a, b; outer block [0x100, 0x140]
  // with x and a; inner block [0x110, 0x120] with y and x.
  Function* scoped() {
    Module* m = module("a.obj");
    Function* f = function(m, "f", 0x1000, 0x100, 0x40);
    std::uint32_t i = types().int_type();
    f->add_auto(variable("a", i, 8));
    f->add_auto(variable("b", i, 12));
    auto* outer = new Block(0x100, 0x40);
    outer->add_auto(variable("x", i, -4));
    outer->add_auto(variable("a", i, -8));
    auto* inner = new Block(0x110, 0x10);
    inner->add_auto(variable("y", i, -12));
    inner->add_auto(variable("x", i, -16));
    outer->add_block(inner);
    f->set_block(outer);
    f->load(0, 0);
    return f;
  }

  // Name and frame offset together tell shadowed variables apart: the outer x is x@-4, the inner
  // one x@-16.
  static std::vector<std::string> names(AutoList* list) {
    std::vector<std::string> out;
    for (auto& a : *list) out.push_back(a->name + "@" + std::to_string(a->frame_offset));
    return out;
  }
};

// A block covers offset < address <= offset + length. Variables are listed from the innermost
// block outwards, and a name already seen hides the ones further out: the local a@-8 hides the
// parameter a@8, which shows at 0x100, before the outer block counts as entered.
TEST_F(AutosTest, VisibleByBlock) {
  Function* f = scoped();
  struct Case {
    std::uint32_t address;
    std::vector<std::string> visible;
  } cases[] = {
      // At an inner block's first address its locals are not visible yet.
      {0x110, {"x@-4", "a@-8", "b@12"}},
      {0x111, {"y@-12", "x@-16", "a@-8", "b@12"}},
      // At its last address (offset + length) they are.
      {0x120, {"y@-12", "x@-16", "a@-8", "b@12"}},
      {0x121, {"x@-4", "a@-8", "b@12"}},
      {0x100, {"a@8", "b@12"}},
  };
  for (const Case& c : cases) {
    std::unique_ptr<AutoList> list = f->visible_autos(c.address);
    ASSERT_TRUE(list) << std::hex << c.address;
    EXPECT_EQ(names(list.get()), c.visible) << std::hex << c.address;
  }
}

TEST_F(AutosTest, AddAutoSortsParametersFromLocals) {
  Module* m = module("a.obj");
  Function* f = function(m, "g", 0x1000, 0x100, 0x40);
  f->add_auto(variable("p", types().int_type(), 8));
  f->add_auto(variable("l", types().int_type(), -4));
  f->add_auto(variable("r", types().int_type(), 0));  // a register variable is a local
  // The positive offset makes p a parameter; -4 and 0 go to the locals.
  EXPECT_EQ(f->parameters.size(), 1u);
  // No block was set, so adding a local made an outermost one that spans the whole function.
  ASSERT_TRUE(f->outermost);
  EXPECT_EQ(f->outermost->autos.size(), 2u);
  EXPECT_EQ(f->outermost->offset, 0x100u);
  EXPECT_EQ(f->outermost->length, 0x40);
}

TEST_F(AutosTest, NameAtSkipsRegisterVariables) {
  AutoList list;
  // Its frame offset of 0 would put it at 0x8000, the frame pointer itself, so without the
  // register check the first lookup below would return it.
  Auto* in_register = variable("r", types().int_type(), 0);
  in_register->reg = kCvEbx;
  list.append(in_register);
  list.append(variable("local", types().int_type(), -8));
  std::string name;
  // The saved frame pointer lives at the frame pointer: no variable there.
  EXPECT_FALSE(list.name_at(0x8000, 0x8000, name));
  ASSERT_TRUE(list.name_at(0x8000, 0x7ff8, name));
  EXPECT_EQ(name, "local");
}

// The implicit this is left out of the text. types_equal needs the same number of types as well as
// matching ones, so one type against two parameters fails.
TEST_F(AutosTest, ParameterText) {
  AutoList only_this;
  only_this.append(variable("this", types().char_pointer(), 8, true));
  EXPECT_EQ(only_this.parameter_text(), "()");
  AutoList two;
  two.append(variable("a", types().int_type(), 8));
  two.append(variable("b", types().char_pointer(), 12));
  EXPECT_EQ(two.parameter_text(), "(int,char *)");
  DType i(types().int_type());
  DType c(types().char_pointer());
  EXPECT_TRUE(two.types_equal({&i, &c}));
  EXPECT_FALSE(two.types_equal({&i}));
}

TEST_F(AutosTest, FindThisNeedsExactlyOneCandidate) {
  ClassDescriptor* shape = klass("Shape", 8);
  std::uint32_t p = types().pointer_to(shape->type_index, "Shape *");
  AutoList one;
  one.append(variable("this", p, 8, true));
  one.append(variable("self", p, 12));
  // Both entries have type Shape *, yet the one added as this is passed over, which leaves self as
  // the single candidate.
  EXPECT_EQ(one.find_this(shape, 4), one.at(1));
  AutoList two;
  two.append(variable("a", p, 8));
  two.append(variable("b", p, 12));
  // Two equally good candidates give null, not the first one.
  EXPECT_EQ(two.find_this(shape, 4), nullptr);
  AutoList other;
  other.append(variable("n", types().int_type(), 8));
  EXPECT_EQ(other.find_this(shape, 4), nullptr);
}

TEST_F(AutosTest, RegisterAndFrameLocations) {
  NTFrame& frame = target.frame();
  frame.context().registers().ebx = 0x1234;
  Auto* in_register = variable("r", types().int_type(), 0);
  in_register->reg = kCvEbx;
  // With a register set, the frame pointer 0x8000 plays no part: the GPtr reads ebx from the
  // frame's context.
  GPtr g = in_register->gptr(frame, 0x8000);
  EXPECT_TRUE(g.is_local());
  EXPECT_EQ(g.read_long(), 0x1234u);
  Auto* on_stack = variable("s", types().int_type(), -8);
  GPtr s = on_stack->gptr(frame, 0x8000);
  EXPECT_EQ(s.rm_ptr(), 0x7ff8u);
  Auto* bad = variable("q", types().int_type(), 0);
  bad->reg = 99;
  EXPECT_TRUE(bad->gptr(frame, 0x8000).is_null());
  // These were not appended to a list, so the test frees them itself.
  delete in_register;
  delete on_stack;
  delete bad;
}

TEST_F(AutosTest, ValidateObjectPointers) {
  Module* m = module("a.obj");
  ClassDescriptor* shape = klass("Shape", 8);
  function(m, "Shape", 0x1000, 0x100, 0x10, shape, kFnConstructor);
  std::uint32_t p = types().pointer_to(shape->type_index, "Shape *");
  // Covers the 0x100 bytes below the frame pointer 0x8000: offset -8 is 0x7ff8, -12 is 0x7ff4 and
  // -16 is 0x7ff0.
  memory.map(0x7f00, 0x100);
  memory.put_word(0x7ff8, 0x5000);  // a known object
  memory.put_word(0x7ff4, 0x6000);  // an unknown one
  memory.put_word(0x7ff0, 0);       // a null pointer
  objects.objects[0x5000] = shape;
  AutoList list;
  list.append(variable("known", p, -8));
  list.append(variable("stray", p, -12));
  list.append(variable("null", p, -16));
  list.validate_object_pointers(target.frame(), 0x8000);
  // One warning for three pointers: the known object and the null pointer pass without a word.
  ASSERT_EQ(uplink.events.size(), 1u);
  EXPECT_EQ(uplink.events[0], "warning 0:Unrecognised object pointer passed: stray : 00006000");
}

TEST_F(AutosTest, DataSymbols) {
  Module* m = module("a.obj");
  auto* s = new StaticSymbol;
  s->name = "counter";
  s->address_ = 0x404000;
  s->type.set_index(types().int_type());
  m->add_data_symbol(s);
  auto* c = new ConstSymbol;
  c->name = "limit";
  c->value = 7;
  m->add_data_symbol(c);
  auto* g = new GlobalSymbol;
  g->name = "g";
  m->add_data_symbol(g);
  ReplyBuffer reply;
  m->data_symbols.write_declarations(reply.writer());
  // limit and g have no type set, so their type text is empty and just its separating space
  // remains, which makes two after const.
  EXPECT_STREQ(reply.str(), "static int counter;const  limit; g;");
  EXPECT_STREQ(m->data_symbols.name_at(0x404000), "counter");
  EXPECT_EQ(m->data_symbols.name_at(0x404004), nullptr);
  GPtr where = c->address();
  EXPECT_EQ(where.read_long(), 7u);
  GPtr found;
  DType* type = nullptr;
  ASSERT_TRUE(model().module_list().find_data_symbol("counter", found, type));
  EXPECT_EQ(found.rm_ptr(), 0x404000u);
  // A failed lookup resets type, which still held the result of the lookup before.
  EXPECT_FALSE(model().module_list().find_data_symbol("nothing", found, type));
  EXPECT_EQ(type, nullptr);
}

TEST_F(AutosTest, FormatValuesThroughTheFormatter) {
  // Writes one entry per object value and nothing for the other two calls, so the text shows which
  // variables reached format_object_value and with what address.
  struct Recorder : ValueFormatter {
    void format_object_value(ReplyWriter& out, const char* name, DType& type, GPtr& location) override {
      out.record("%s:%s@%lx;", name, type.text_or("?"), static_cast<unsigned long>(location.rm_ptr()));
    }
    void format_value(ReplyWriter&, DType&, GPtr&) override {}
    void format_data_list(ReplyWriter&, DataSymbolList&) override {}
  } recorder;
  AutoList list;
  list.append(variable("a", types().int_type(), 8));
  Auto* local = variable("l", types().char_pointer(), -4);
  local->is_parameter = 0;
  list.append(local);
  ReplyBuffer reply;
  // With 1 as the second argument, the entry whose is_parameter is 0 is skipped; a is at 0x8000 +
  // 8 = 0x8008.
  list.format_values(recorder, 1, target.frame(), 0x8000, reply.writer());
  EXPECT_STREQ(reply.str(), "a:int@8008;");
}

}  // namespace

// The value formatter kind by kind, its texts of class values, arguments,
// returned values and globals, and the room of the reply.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "monitor/model/function.h"
#include "tests/core/format_fixture.h"

namespace {

// Pins down the exact text that the value formatter writes for values of a debugged program. A
// test puts bytes or strings into the fixture's mapped memory, makes a type record for them and
// compares what value returns under given flags; kinds, pointers and arrays come first, then class
// values, whose items nest as "{type/name/value/}" between '$' and '#'. Derived fixtures add a
// class with bases and a function with a stack frame. The fixture's data and events formatters
// have separate option words, so a test has to use the one whose options it means. The tests with
// a limited ReplyBuffer check that a class value cut short still ends on a closed item.
struct KindCase {
  int kind;
  unsigned size;
  std::uint64_t bytes;  // little-endian at the value's address
  const char* expected;
};

// Character kinds add the character for 32 to 126 and give the bare number outside that range, as
// 10 and 127 show. Bytes beyond the kind's size are ignored: 0x4142 read as one byte is 0x42, so
// 66 'B'.
const KindCase kKinds[] = {
    {kKindLong, 4, 0xFFFFFFFF, "-1"},
    {kKindLong, 4, 0x80000000, "-2147483648"},
    {kKindUnsignedLong, 4, 0xFFFFFFFF, "4294967295"},
    {kKindInt, 4, 0x7FFFFFFF, "2147483647"},
    {kKindUnsignedInt, 4, 0, "0"},
    {kKindShort, 2, 0x8000, "-32768"},
    {kKindShort, 2, 0x12347FFF, "32767"},  // two bytes, not the word
    {kKindUnsignedShort, 2, 0xFFFF, "65535"},
    {kKindSignedChar, 1, 65, "65 'A'"},
    {kKindSignedChar, 1, 10, "10"},
    {kKindSignedChar, 1, 32, "32 ' '"},
    {kKindSignedChar, 1, 126, "126 '~'"},
    {kKindSignedChar, 1, 127, "127"},
    {kKindSignedChar, 1, 0xFF, "-1"},
    {kKindUnsignedChar, 1, 0xFF, "255"},
    {kKindUnsignedChar, 1, 0x4142, "66 'B'"},
    {kKindFloat, 4, 0xBFC00000, "-1.500000"},
    {kKindDouble, 8, 0xBFF8000000000000, "-1.500000"},
    {kKindVoid, 0, 0x1234, "0"},
    {kKindBlank, 0, 0x1234, "0"},
    {17, 4, 0x0001F00D, "0001F00D"},
    {kKindHugePointer, 4, 0xDEADBEEF, "DEADBEEF"},
};

TEST_F(FormatTest, EachKindReadsAndWritesItsValue) {
  for (const KindCase& c : kKinds) {
    std::uint32_t t = type(c.kind, c.size, "t");
    // Eight bytes are written for each case, whatever its size, so nothing of the case before is
    // left at the address.
    put(kData, &c.bytes, sizeof c.bytes);
    EXPECT_EQ(value(data, t, at(kData), 0), c.expected) << "kind " << c.kind;
  }
  EXPECT_EQ(value(data, 0, at(kData), 0), "0");  // no type: kind 23
}

TEST_F(FormatTest, ValuesInTheMonitorsMemoryAreReadThere) {
  std::uint32_t word = 0xFFFFFFFE;
  GPtr local;
  // Marks the address as one in the monitor's own process, so it must not be looked up in the
  // debugged program. The same word gives -2 as a long, and its low two bytes, 0xFFFE, give 65534.
  local.set_local(&word);
  EXPECT_EQ(value(data, type(kKindLong, 4, "long"), local, 0), "-2");
  EXPECT_EQ(value(data, type(kKindUnsignedShort, 2, "unsigned short"), local, 0), "65534");
  // The fake memory counts its reads; none may have happened.
  EXPECT_EQ(memory.reads(), 0);
}

TEST_F(FormatTest, KindsWithoutATextAreFaults) {
  // This pointer record has no type to point to. A kind that cannot be shown leaves the reply
  // empty and a line in the fault log, except the function, which is logged and still gives 0.
  EXPECT_EQ(value(data, type(kKindPointer, 4, "p"), at(kData), 0), "");
  EXPECT_EQ(value(data, type(16, 4, "x"), at(kData), 0), "");
  EXPECT_EQ(value(data, type(kKindProcedure, 0, "int ()"), at(kData), 0), "0");
  std::string log = fault_log();
  EXPECT_NE(log.find("Unexpected parameter type of 6"), std::string::npos) << log;
  EXPECT_NE(log.find("Unexpected parameter type of 16"), std::string::npos) << log;
  EXPECT_NE(log.find("formatting a function"), std::string::npos) << log;
}

TEST_F(FormatTest, EnumsByTheirEnumerator) {
  FakeType e;
  e.kind = kKindEnum;
  e.size = 4;
  e.decl = "Colour";
  // Values with gaps and a negative one: 1 lies between two enumerators and must not be taken for
  // either, and -1 has to match as a signed number.
  e.enums = {{0, "Red"}, {2, "Green"}, {-1, "None"}};
  std::uint32_t t = types().add(e);
  const std::pair<std::int32_t, const char*> cases[] = {
      {2, "Green"}, {-1, "None"}, {7, "[Invalid Enum Value]"}, {1, "[Invalid Enum Value]"}};
  for (auto& [v, expected] : cases) {
    put(kData, &v, sizeof v);
    EXPECT_EQ(value(data, t, at(kData), 0), expected) << v;
  }
}

TEST_F(FormatTest, BitFieldsCountTheirStartFromTheLeastSignificantBit) {
  // In bits from the low end the hex digits are F, 0, 0, F, 3, C, 5, A. Start 16 with 8 bits gives
  // C3, which is 195; start 30 with 4 bits has just the top two bits left, binary 10, so 2.
  const std::uint32_t word = 0xA5C3F00F;
  put(kData, &word, sizeof word);
  struct Field {
    int start, count;
    const char* expected;
  };
  const Field fields[] = {
      {0, 4, "15"},         {4, 8, "0"},   {12, 4, "15"}, {16, 8, "195"},
      {28, 4, "10"},        {31, 1, "1"},  {0, 1, "1"},   {30, 4, "2"},  // runs past the word
      {0, 32, "2781081615"}, {32, 1, "0"}, {3, 0, "0"},
  };
  for (const Field& f : fields) {
    FakeType b;
    b.kind = kKindBitField;
    b.size = static_cast<unsigned>(f.count);
    b.startbit = f.start;
    b.numberbits = f.count;
    EXPECT_EQ(value(data, types().add(b), at(kData), 0), f.expected) << f.start << "," << f.count;
  }
}

// --- char pointers and char arrays ---------------------------------------------------

TEST_F(FormatTest, CharPointersShowTheirTextAsAsked) {
  std::uint32_t p = types().char_pointer();
  put_text(kText, "hi");
  // Longer than the formatter shows: 127 characters are expected, with no mark that the text was
  // cut.
  put_text(kText + 0x100, std::string(200, 'x'));
  const std::string first127 = std::string(127, 'x');
  struct Case {
    std::uint32_t pointer;
    std::uint32_t flags;
    std::string expected;
  };
  // Without flags just the pointer is written and its target does not matter, so even address 1 is
  // no error. With a text flag the target is read, and address 1 becomes the invalid note.
  const Case cases[] = {
      {kText, 0, "00011000"},
      {kText, kFmtTextOnly, "  \"hi\""},
      {kText, kFmtAddressAndText, "00011000  \"hi\""},
      {kText + 0x100, kFmtTextOnly, "  \"" + first127 + "\""},
      {1, kFmtTextOnly, "  <Invalid Pointer>"},
      {1, kFmtAddressAndText, "00000001  <Invalid Pointer>"},
      {1, 0, "00000001"},
  };
  for (const Case& c : cases) {
    // The pointer itself is stored at kData and the text it leads to lies in the read-only region,
    // so the value takes two reads.
    put(kData, &c.pointer, 4);
    EXPECT_EQ(value(data, p, at(kData), c.flags), c.expected) << c.pointer << " " << c.flags;
  }
}

TEST_F(FormatTest, CharArraysShowAtMostTheArray) {
  std::uint32_t c = types().char_type();
  std::uint32_t hello = array_of(c, 6, "char [6]");
  std::uint32_t four = array_of(c, 4, "char [4]");
  std::uint32_t ints = array_of(types().int_type(), 8, "int [2]");
  put_text(kText, "hello");
  // The bytes after "abcd" are not NUL, so only the array's size can end the text.
  put_text(kText + 0x10, "abcdXYZ");  // char[4] holds "abcd", no NUL
  struct Case {
    std::uint32_t type;
    std::uint32_t address;
    std::uint32_t flags;
    const char* expected;
  };
  // An array's text lies at the value's own address. Alone it has no leading spaces, unlike a char
  // pointer's, and an array of int gives its address even when text is asked for.
  const Case cases[] = {
      {hello, kText, kFmtAddressAndText, "00011000  \"hello\""},
      {hello, kText, kFmtTextOnly, "\"hello\""},
      {hello, kText, 0, "00011000"},
      {four, kText + 0x10, kFmtAddressAndText, "00011010  \"abcd\""},
      {four, kText + 0x10, kFmtTextOnly, "\"abcd\""},
      {four, kText + 0x10, 0, "00011010"},
      {hello, kUnmapped, kFmtAddressAndText, "00000500  <Invalid String>"},
      {hello, kUnmapped, kFmtTextOnly, "<Invalid String>"},
      {ints, kText, kFmtAddressAndText, "00011000"},
  };
  for (const Case& k : cases)
    EXPECT_EQ(value(data, k.type, at(k.address), k.flags), k.expected) << k.address << " " << k.flags;
}

// --- other pointers ----------------------------------------------------------------

class NamedObjects : public ObjectNames {
 public:
  // Knows one object and returns null for other addresses, in which case the formatter falls back
  // to the address. The class it was asked with is kept for the test.
  const char* object_name(std::uint32_t address, const ClassDescriptor* cls) override {
    asked = cls;
    return address == 0x20000 ? "shape_1" : nullptr;
  }
  const ClassDescriptor* asked = nullptr;
};

TEST_F(FormatTest, PointersByTheObjectsNameUnderAutoGeneralise) {
  ClassDescriptor* shape = klass("Shape", 8);
  std::uint32_t p = types().pointer_to(shape->type_index, "Shape *");
  NamedObjects names;
  std::uint32_t control = 0;
  data.set_object_names(&names);
  // The formatter is given the address of the option word, so the assignment below takes effect
  // without another call.
  data.set_control_options(&control);
  const std::uint32_t known = 0x20000, unknown = 0x20010;
  put(kData, &known, 4);
  put(kData + 4, &unknown, 4);
  EXPECT_EQ(value(data, p, at(kData), 0), "00020000");
  control = kOptAutoGeneralise;
  EXPECT_EQ(value(data, p, at(kData), 0), "shape_1");
  // The lookup gets the class that the pointer leads to, found through its type index.
  EXPECT_EQ(names.asked, shape);
  EXPECT_EQ(value(data, p, at(kData + 4), 0), "00020010");
}

TEST_F(FormatTest, NearPointersAre32BitsOnceTheProcessRuns) {
  std::uint32_t near = types().pointer_to(types().int_type(), "int near *", kKindNearPointer);
  const std::uint32_t word = 0x12345678;
  put(kData, &word, 4);
  // Before the 32-bit mode is set only the low 16 bits count, still written with eight digits:
  // 0x12345678 gives 00005678.
  EXPECT_EQ(value(data, near, at(kData), 0), "00005678");
  data.set_mode_32(true);
  EXPECT_EQ(value(data, near, at(kData), 0), "12345678");
}

// --- class values ------------------------------------------------------------------

// Derived { int x @0; Point pt @4; } with the base Base @8 and the virtual
// base VBase @12, at 0x10100.
class AggregateTest : public FormatTest {
 protected:
  // The words 1 to 4 lie at offsets 0, 4, 8 and 12, one for each of x, pt.y, Base::b and VBase::v.
  // A number in an expected text therefore tells which part of the object was read.
  void SetUp() override {
    FormatTest::SetUp();
    std::uint32_t i = types().int_type();
    point = klass("Point", 4);
    member(point, "y", i, 0);
    base_class = klass("Base", 4);
    member(base_class, "b", i, 0);
    vbase = klass("VBase", 4);
    member(vbase, "v", i, 0);
    derived = klass("Derived", 16);
    member(derived, "x", i, 0);
    member(derived, "pt", point->type_index, 4);
    base(derived, base_class, 8);
    base(derived, vbase, -1, true);
    // The virtual base is added with offset -1, and its place in the object is set here: 0x10100 +
    // 12 is the 0001010C in the expected texts.
    derived->virtual_bases[0]->offset = 12;
    const std::uint32_t values[] = {1, 2, 3, 4};
    put(kObject, values, sizeof values);
  }

  std::string object(std::uint32_t flags) { return value(data, derived->type_index, at(kObject), flags); }

  static constexpr std::uint32_t kObject = 0x10100;
  ClassDescriptor* point = nullptr;
  ClassDescriptor* base_class = nullptr;
  ClassDescriptor* vbase = nullptr;
  ClassDescriptor* derived = nullptr;
};

TEST_F(AggregateTest, FlagsChooseWhatIsExpanded) {
  struct Case {
    std::uint32_t flags;
    const char* expected;
  };
  // 0x4 opens the object itself, 0x8 also its members of class type, 0x10 its bases, and 0x40
  // leaves the virtual bases out. What is not opened shows its address. Inner items are indented,
  // with members named through the object, as pt.y, and those of a base through its class, as
  // Base::b.
  const Case cases[] = {
      {0, "00010100"},
      {0x4, "${int/x/1/}{Point/pt/00010104/}{  Base/Base/00010108/}{  VBase/VBase/0001010C/}#"},
      {0x4 | 0x8,
       "${int/x/1/}{Point/pt/${    int/pt.y/2/}#/}{  Base/Base/00010108/}{  VBase/VBase/0001010C/}#"},
      {0x4 | 0x10,
       "${int/x/1/}{Point/pt/00010104/}{  Base/Base/${    int/Base::b/3/}#/}"
       "{  VBase/VBase/${    int/VBase::v/4/}#/}#"},
      {0x4 | 0x40, "${int/x/1/}{Point/pt/00010104/}{  Base/Base/00010108/}#"},
  };
  for (const Case& c : cases) EXPECT_EQ(object(c.flags), c.expected) << c.flags;
}

TEST_F(AggregateTest, VirtualBasesOnlyAtTheTop) {
  // Outer { Derived d @0; } : the Derived inside shows no virtual base.
  ClassDescriptor* outer = klass("Outer", 16);
  member(outer, "d", derived->type_index, 0);
  // Each level indents by four more spaces and a base by two beyond its level. The inner Derived
  // lists Base but no VBase, though 0x40 is not set.
  EXPECT_EQ(value(data, outer->type_index, at(kObject), 0x4 | 0x8),
            "${Derived/d/${    int/d.x/1/}{    Point/d.pt/${        int/d.pt.y/2/}#/}"
            "{      Base/d.Base/00010108/}#/}#");
}

TEST_F(AggregateTest, AClassWithoutDebuggingInformation) {
  std::uint32_t missing = types().class_type("Missing", 4);
  // The note appears only when the class has to be opened; the plain address needs no description
  // of the class.
  EXPECT_EQ(value(data, missing, at(kObject), 0x4),
            "debugging information defining class Missing not included in this .exe");
  EXPECT_EQ(value(data, missing, at(kObject), 0), "00010100");
}

TEST_F(FormatTest, ASelfTypedStaticMemberIsDataRecursion) {
  ClassDescriptor* node = klass("Node", 4);
  member(node, "n", types().int_type(), 0);
  Module* m = module("globals.obj");
  auto* storage = new StaticSymbol;
  storage->name = "Node::instance";
  // The static instance lies apart from the object formatted first, so the test can tell the two
  // by their n: 1 at kData + 0x100 and 9 here.
  storage->address_ = kData + 0x200;
  storage->type.set_index(node->type_index);
  m->add_data_symbol(storage);
  auto* instance = new MemberVariable("instance", 0, 0);
  instance->type.set_index(node->type_index);
  instance->set_storage(storage);
  node->add_member_variable(instance);
  // A static member without storage has no address to read, and none of the expected texts
  // mentions it.
  auto* unstored = new MemberVariable("count", 0, 1);  // static, no storage
  unstored->type.set_index(types().int_type());
  node->add_member_variable(unstored);
  const std::uint32_t one = 1, nine = 9;
  put(kData + 0x100, &one, 4);
  put(kData + 0x200, &nine, 4);

  // The object at 0x10100 opens its static member at 0x10200, whose own static member is that same
  // object again. Without a stop at an address already being opened this would never end.
  EXPECT_EQ(value(data, node->type_index, at(kData + 0x100), 0x4 | 0x8),
            "${int/n/1/}{static Node/instance/${    int/instance.n/9/}"
            "{    static Node/instance.instance/* data recursion */}#/}#");
  // Starting at the static object itself meets the repeat one level earlier.
  EXPECT_EQ(value(data, node->type_index, at(kData + 0x200), 0x4 | 0x8),
            "${int/n/9/}{static Node/instance/* data recursion */}#");
  // Without 0x8 the static member is not opened, so its address is written and no recursion
  // arises.
  EXPECT_EQ(value(data, node->type_index, at(kData + 0x200), 0x4),
            "${int/n/9/}{static Node/instance/00010200/}#");
}

// --- the room of the reply -----------------------------------------------------------

// Every "{" item closed, in order.
bool balanced(const std::string& text) {
  int open = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '{') ++open;
    // The count drops only on a "/}" match, and a close without an open fails at once. At the last
    // character compare sees just what is left, so the loop needs no special end.
    if (text.compare(i, 2, "/}") == 0 && --open < 0) return false;
  }
  return open == 0;
}

TEST_F(FormatTest, ARunOutOfRoomEndsOnAWholeItem) {
  ClassDescriptor* wide = klass("Wide", 400);
  std::vector<std::string> names;
  for (int i = 0; i < 100; ++i) {
    names.push_back("m" + std::to_string(i));
    member(wide, names.back().c_str(), types().int_type(), static_cast<std::uint32_t>(4 * i));
  }
  for (std::size_t limit : {60u, 100u, 101u, 257u, 1000u}) {
    ReplyBuffer buffer(kReplyCapacity, limit);
    DType t(wide->type_index);
    GPtr where = at(kData);
    // Flags 0 still opens the object here, unlike in value, where 0 gives the address.
    data.format_object_value("w", t, where, buffer.writer(), 0);
    std::string text = buffer.str();
    EXPECT_LE(text.size(), limit) << text;
    EXPECT_TRUE(balanced(text)) << text;
    // The text must end by closing the last member, then the list and the object. The bare object
    // without members would fail this.
    ASSERT_EQ(text.rfind("/}#/}"), text.size() - 5) << text;
    // The members that fit, in order, and nothing after the last.
    std::string expected = "{Wide/w/$";
    for (const std::string& n : names) {
      std::string item = "{int/" + n + "/0/}";
      // The 3 keeps room for the closing "#/}". With limit 60 the head takes 9 characters and each
      // early member 11: four members make 53, or 56 when closed, while a fifth would need 67.
      if (expected.size() + item.size() + 3 > limit) break;
      expected += item;
    }
    EXPECT_EQ(text, expected + "#/}") << limit;
    EXPECT_EQ(text.find("Maximum Data Size Exceeded!"), std::string::npos);
  }
}

TEST_F(FormatTest, AValueWithNoRoomLeftIsTheNote) {
  ReplyBuffer buffer(kReplyCapacity, 5);
  // Uses up the whole limit of 5, so the value finds no room at all. The note is then written
  // beyond the limit, which is why the result is longer than 5.
  buffer.writer().record("12345");
  DType t(types().int_type());
  GPtr where = at(kData);
  data.format_value_at(t, where, buffer.writer(), 0);
  EXPECT_STREQ(buffer.str(), "12345Maximum Data Size Exceeded!");
}

// --- arguments, returned values, globals ---------------------------------------------

class CallTextTest : public FormatTest {
 protected:
  void SetUp() override {
    FormatTest::SetUp();
    f = function(module("calls.obj"), "call", 0x10, 0x1000, 0x20);
    f->parameters.append(variable("a", types().int_type(), 8));
    f->parameters.append(variable("s", types().char_pointer(), 12));
    // The final true marks a hidden argument, which is listed only under kFmtHiddenArguments.
    f->parameters.append(variable("this", types().pointer_to(types().int_type(), "int *"), 16, true));
    Auto* in_register = variable("r", types().int_type(), 0);
    in_register->reg = 17;  // EAX
    f->parameters.append(in_register);
    // The register argument must come from here; its offset 0 would otherwise lead to the first
    // word of the frame, which is 0.
    target.frame().context().registers().eax = 77;
    // The first two words are the places of the saved frame pointer and the return address, so the
    // arguments begin at offset 8: a is 5 there, s follows at 12 and this at 16.
    const std::uint32_t frame[] = {0, 0, 5, kText, 0x10200};
    put(kFrame, frame, sizeof frame);
    put_text(kText, "hi");
  }

  std::string arguments() {
    ReplyBuffer buffer;
    events.format_arguments(buffer.writer(), *f, target.frame(), kFrame);
    return buffer.str();
  }

  static constexpr std::uint32_t kFrame = 0x10400;
  Function* f = nullptr;
};

TEST_F(CallTextTest, ArgumentsUnderTheEventOptions) {
  struct Case {
    std::uint32_t options;
    const char* expected;
  };
  // By default a string argument is just its address, and this is left out. Each option changes
  // one of these and leaves the other items as they were.
  const Case cases[] = {
      {0, "${int/a/5/}{char */s/00011000/}{int/r/77/}#"},
      {kFmtHiddenArguments, "${int/a/5/}{char */s/00011000/}{int */this/00010200/}{int/r/77/}#"},
      {kFmtStringArgExpand, "${int/a/5/}{char */s/  \"hi\"/}{int/r/77/}#"},
  };
  for (const Case& c : cases) {
    *events.option_word() = c.options;
    EXPECT_EQ(arguments(), c.expected) << c.options;
  }
}

TEST_F(CallTextTest, ReturnedValues) {
  auto returned = [&](std::uint32_t return_type, std::uint32_t eax) {
    f->return_type.set_index(return_type);
    target.frame().context().registers().eax = eax;
    ReturnValue scratch;
    GPtr value;
    bool has = f->return_value(value, target.frame(), scratch);
    ReplyBuffer buffer;
    // A null pointer tells the formatter that the value could not be had, which it writes as
    // <Unknown Value>.
    events.format_return_value(buffer.writer(), *f, has ? &value : nullptr);
    return std::string(buffer.str());
  };
  ClassDescriptor* point = klass("Point", 4);
  member(point, "y", types().int_type(), 0);
  EXPECT_EQ(returned(types().int_type(), 0xFFFFFFF0), "${int//-16/}#");
  // Only the type's own size is taken from EAX: the low half of 0x1234FFFF is -1 as a short, and
  // the low byte of 0x141 is 65 as a char.
  EXPECT_EQ(returned(type(kKindShort, 2, "short"), 0x1234FFFF), "${short//-1/}#");
  EXPECT_EQ(returned(types().char_type(), 0x141), "${char//65 'A'/}#");
  // For a class result EAX holds the object's address, and the event options show that address
  // without opening the object.
  EXPECT_EQ(returned(point->type_index, 0x10200), "${Point//00010200/}#");
  EXPECT_EQ(returned(type(kKindDouble, 8, "double"), 0), "${double//<Unknown Value>/}#");
  EXPECT_EQ(returned(type(kKindFloat, 4, "float"), 0), "${float//<Unknown Value>/}#");
  EXPECT_EQ(returned(types().char_pointer(), kText), "${char *//00011000/}#");
  *events.option_word() = kFmtStringArgExpand;
  EXPECT_EQ(returned(types().char_pointer(), kText), "${char *//  \"hi\"/}#");
}

// A float or double result is read from ST(0), which the thread's debug
// port gives only when asked.
TEST_F(CallTextTest, FloatingResultsComeFromTheTopOfTheFloatingPointStack) {
  struct St0Port : ThreadRegisters {
    bool get_registers(std::uint32_t, X86Registers& r) override {
      // Hands out zeroed registers, so an EAX of 77 further down can come only from the values
      // already held in the context.
      r = X86Registers{};
      return true;
    }
    bool set_registers(std::uint32_t, const X86Registers&) override { return true; }
    bool get_st0(std::uint32_t, double& value) override {
      ++asked;
      value = st0;
      return has;
    }
    double st0 = -1.5;
    bool has = true;
    int asked = 0;
  } port;
  target.frame().context().attach(&port, 1);
  auto returned = [&](std::uint32_t return_type) {
    f->return_type.set_index(return_type);
    ReturnValue scratch;
    GPtr value;
    bool has = f->return_value(value, target.frame(), scratch);
    ReplyBuffer buffer;
    events.format_return_value(buffer.writer(), *f, has ? &value : nullptr);
    return std::string(buffer.str());
  };
  const std::uint32_t float_type = type(kKindFloat, 4, "float"), double_type = type(kKindDouble, 8, "double");
  EXPECT_EQ(returned(double_type), "${double//-1.500000/}#");
  EXPECT_EQ(returned(float_type), "${float//-1.500000/}#");
  // Far above the largest float, about 3.4e38, so the narrowed value is expected as inf.
  port.st0 = 1e300;
  EXPECT_EQ(returned(float_type), "${float//inf/}#");
  EXPECT_EQ(returned(types().int_type()), "${int//77/}#");  // EAX, as the fixture left it
  // One request for the double and one for each of the two floats; the int result did not ask for
  // ST(0).
  EXPECT_EQ(port.asked, 3);
  // The port still fills in a value but reports failure, and the report must win.
  port.has = false;
  EXPECT_EQ(returned(double_type), "${double//<Unknown Value>/}#");
  // The port is a local of this test while the target belongs to the fixture, so the context must
  // let go of it before the test returns.
  target.frame().context().attach(nullptr, 0);
}

TEST_F(FormatTest, GlobalsOfAModule) {
  Module* m = module("globals.obj");
  auto global = [&](DataSymbol* s, const char* name, std::uint32_t t, std::uint32_t address) {
    s->name = name;
    s->type.set_index(t);
    s->address_ = address;
    m->add_data_symbol(s);
    return s;
  };
  const std::uint32_t number = 12, text = kText;
  put(kData, &number, 4);
  put(kData + 4, &text, 4);
  put_text(kText, "hi");
  global(new GlobalSymbol, "g_number", types().int_type(), kData);
  global(new GlobalSymbol, "@internal", types().int_type(), kData);
  global(new StaticSymbol, "no_storage", types().int_type(), 0);
  global(new GlobalSymbol, "g_text", types().char_pointer(), kData + 4);
  // A constant has no address, and its value is kept in the symbol. That is why it is listed while
  // no_storage, also at address 0, is left out.
  global(new ConstSymbol, "K", types().int_type(), 0)->value = 7;
  ReplyBuffer buffer;
  DataValueFormatter adapter(data);
  adapter.format_data_list(buffer.writer(), m->data_symbols);
  // The symbols keep their order, and the name that starts with '@' is skipped. The adapter uses
  // the data options, under which a char pointer shows both address and text.
  EXPECT_STREQ(buffer.str(), "{int/g_number/12/}{char */g_text/00011000  \"hi\"/}{const int/K/7/}");
}

TEST_F(AggregateTest, TheModelsWritersUseTheDataOptions) {
  DataValueFormatter adapter(data);
  ReplyBuffer object;
  DType t(derived->type_index);
  GPtr where = at(kObject);
  // No flags are passed: the data formatter's initial options open members as well as bases,
  // virtual ones included.
  adapter.format_object_value(object.writer(), "d", t, where);
  EXPECT_STREQ(object.str(),
               "{Derived/d/${int/x/1/}{Point/pt/${    int/pt.y/2/}#/}"
               "{  Base/Base/${    int/Base::b/3/}#/}{  VBase/VBase/${    int/VBase::v/4/}#/}#/}");
  ReplyBuffer member_text;
  // Given the object's address, the member adds its own offset 4 and so reads 2. This form parts
  // type, name and value by ';', and names inside start afresh, as y instead of pt.y.
  derived->members[1]->format_value(member_text.writer(), where, adapter);
  EXPECT_STREQ(member_text.str(), "Point;pt;${int/y/2/}#;");
}

}  // namespace

namespace {

TEST_F(AggregateTest, EveryLimitGivesClosedWholeItems) {
  ReplyBuffer whole;
  DType t(derived->type_index);
  GPtr where = at(kObject);
  // Written once without a small limit to learn the full length, so the loop can try each cut from
  // one character to the complete text.
  data.format_object_value("d", t, where, whole.writer(), 0);
  const std::string full = whole.str();
  for (std::size_t limit = 1; limit <= full.size(); ++limit) {
    ReplyBuffer buffer(kReplyCapacity, limit);
    data.format_object_value("d", t, where, buffer.writer(), 0);
    std::string text = buffer.str();
    EXPECT_LE(text.size(), limit) << text;
    EXPECT_TRUE(balanced(text)) << text;
    EXPECT_EQ(text.find("Maximum"), std::string::npos) << text;
    // A limit too small for even the shortest closed form may leave the reply empty; otherwise the
    // text has to end with the object closed.
    if (!text.empty()) {
      EXPECT_EQ(text.substr(text.size() - 3), "#/}") << text;
    }
  }
}

}  // namespace

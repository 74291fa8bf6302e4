// The data-view commands' comma texts against a small program: any mix of
// expand, expand_query_response, update_dataview, replace_value,
// free_dataview and free_all_dataviews answers within the reply, writes
// nothing outside the program's data, and never reads a freed view.
//
// Input: lines; each line's first byte picks the command, the rest is its
// text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "monitor/core/control.h"
#include "monitor/core/dataview.h"
#include "monitor/core/xdata.h"
#include "monitor/inferior/target_access.h"
#include "monitor/model/autos.h"
#include "monitor/model/classes.h"
#include "monitor/model/model.h"
#include "monitor/model/modules.h"
#include "monitor/reader/reader.h"
#include "tests/core/fake_link.h"
#include "tests/inferior/fake_memory.h"

namespace {

// The program's types: int, class Point {int x; Point* next;}, Point*,
// int[30], char*, char, void*.
enum : std::uint32_t { kInt = 0x1000, kPoint, kPointPtr, kArray, kText, kChar, kVoidPtr };
// One type of the small program: row() finds it by index and the cv_ functions below answer from
// it. next is the index of the type pointed at or held as an element, 0 where there is none.
struct TypeRow {
  int kind;
  unsigned size;
  const char* decl;
  std::uint32_t next;
};
// The rows stand in the order of the enum above, because row() uses index - kInt as the position:
// kArray is 0x1003 and so takes row 3, 120 bytes of int. A type added to one needs its place in
// the other.
const TypeRow kTypes[] = {
    {kKindInt, 4, "int", 0},          {kKindClass, 8, "Point", 0},        {kKindFarPointer, 4, "Point *", kPoint},
    {kKindArray, 120, "int [30]", kInt}, {kKindFarPointer, 4, "char *", kChar}, {kKindSignedChar, 1, "char", 0},
    {kKindFarPointer, 4, "void *", 0},
};
// Null for an index outside the table, 0 included, so a chain of next ends without a special case.
// The callers below turn null into size 0, an empty declaration or kKindNone.
const TypeRow* row(std::uint32_t index) {
  return index >= kInt && index < kInt + std::size(kTypes) ? &kTypes[index - kInt] : nullptr;
}

constexpr std::uint32_t kBase = 0x10000, kSize = 0x400;
// The guards lie directly against the data on both sides, 0x0F000 to 0x0FFFF and 0x10400 to
// 0x113FF, so that a write one byte too low or too high lands in one of them.
constexpr std::uint32_t kGuardLow = 0x0F000, kGuardHigh = kBase + kSize;
constexpr std::uint8_t kSentinel = 0xEE;

// A line's first byte modulo 6 picks the entry: '0' is 48 and gives expand, '3' gives
// replace_value, 'e' is 101 and gives free_all_dataviews. Reordering the names changes what saved
// inputs do.
const char* const kCommands[] = {"expand", "expand_query_response", "update_dataview",
                                 "replace_value", "free_dataview", "free_all_dataviews"};

// Built once and kept for the inputs that follow; reset() restores the data between them. The
// members' order matters: target points to memory, xdata refers to link and control to xdata, so
// each is declared after what it uses and destroyed before it.
struct Program {
  Program() {
    std::uint8_t* low = memory.map(kGuardLow, kBase - kGuardLow);
    std::memset(low, kSentinel, kBase - kGuardLow);
    std::uint8_t* high = memory.map(kGuardHigh, 0x1000);
    std::memset(high, kSentinel, 0x1000);
    data = memory.map(kBase, kSize);
    set_current_target(&target);
    model = std::make_unique<ProgramModel>();
    set_program_model(model.get());
    auto* point = new ClassDescriptor("Point", 8, kPoint);
    point->non_virtual_size = 8;
    point->base_size = 0;
    model->classes().insert(point);
    auto* x = new MemberVariable("x", 0, 0);
    x->type.set_index(kInt);
    point->add_member_variable(x);
    auto* next = new MemberVariable("next", 4, 0);
    next->type.set_index(kPointPtr);
    point->add_member_variable(next);
    Module* m = model->adopt(new Module);
    m->name = "globals.obj";
    model->modules().insert(m);
    const std::pair<const char*, std::uint32_t> globals[] = {
        {"g_int", kInt}, {"g_point", kPoint}, {"g_ptr", kPointPtr}, {"g_array", kArray},
        {"g_text", kText}, {"g_void", kVoidPtr}};
    // The globals lie 0x80 bytes apart, room enough for the largest, the 120-byte array: g_int at
    // 0x10000, g_point at 0x10080, g_ptr at 0x10100, g_array at 0x10180, g_text at 0x10200, g_void
    // at 0x10280. reset() writes to these addresses by number.
    std::uint32_t address = kBase;
    for (auto& [name, type] : globals) {
      auto* s = new GlobalSymbol;
      s->name = name;
      s->type.set_index(type);
      s->address_ = address;
      m->add_data_symbol(s);
      address += 0x80;
    }
    link.attach(&xdata);
    xdata.connect_window();
    control = std::make_unique<Control>(0, xdata);
    char program[] = "monitor_cv.exe", topic[] = "topic", unused[] = "x";
    char* argv[] = {program, topic, unused, nullptr};
    control->connect(3, argv);
  }
  // g_point {1, &g_point}, g_ptr -> g_point, g_text -> "text", g_void -> g_point.
  void reset() {
    // Clearing first removes what replace_value wrote for the input before. The pointers set below
    // lead back into the data, and g_point's next leads to g_point itself, so expanding can go
    // round without end.
    std::memset(data, 0, kSize);
    auto word = [&](std::uint32_t at, std::uint32_t value) { std::memcpy(data + (at - kBase), &value, 4); };
    word(kBase + 0x80, 1);
    word(kBase + 0x84, kBase + 0x80);
    word(kBase + 0x100, kBase + 0x80);
    word(kBase + 0x200, kBase + 0x380);
    std::memcpy(data + 0x380, "text", 5);
    word(kBase + 0x280, kBase + 0x80);
    control->renew_dataviews();
    control->set_stopped_at_break(true);
  }

  FakeTargetMemory memory;
  TargetAccess target{&memory};
  std::uint8_t* data = nullptr;
  std::unique_ptr<ProgramModel> model;
  FakeLink link;
  Xdata xdata{link};
  std::unique_ptr<Control> control;
};

}  // namespace

// The reader's type questions, answered from kTypes. They stand outside the unnamed namespace so
// that the linker finds them.
int cv_load(std::FILE*, std::uint32_t) { return 1; }
void cv_post_process() {}
void cv_types_print() {}
unsigned cv_type_size(std::uint32_t index) { return row(index) ? row(index)->size : 0; }
int cv_type_startbit(std::uint32_t) { return -1; }
int cv_type_numberbits(std::uint32_t) { return -1; }
// Returns the end of the written text, where a caller can append. An unknown type leaves an empty
// string, so the result is then buffer itself.
char* cv_type_decl(std::uint32_t index, char* buffer, std::size_t size) {
  std::snprintf(buffer, size, "%s", row(index) ? row(index)->decl : "");
  return buffer + std::strlen(buffer);
}
std::uint32_t cv_type_next_type_index(std::uint32_t index) { return row(index) ? row(index)->next : 0; }
const char* cv_type_classname(std::uint32_t index) { return index == kPoint ? "Point" : nullptr; }
const char* cv_type_enum_name(std::uint32_t, std::int32_t) { return nullptr; }
int cv_type_ptype(std::uint32_t index) { return row(index) ? row(index)->kind : kKindNone; }
char* cv_unmangle_ident(const char* stored_name) { return strdup(stored_name); }
const ReaderBuild& reader_build() {
  static const ReaderBuild build{false, 0};
  return build;
}

// A line "0g_ptr" sends expand with the text g_ptr. Empty lines are skipped, a line of one byte
// sends an empty text, and the last line needs no newline.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  static Program program;
  program.reset();
  std::string input(reinterpret_cast<const char*>(bytes), size);
  std::size_t start = 0;
  while (start < input.size()) {
    std::size_t end = input.find('\n', start);
    if (end == std::string::npos) end = input.size();
    if (end > start) {
      const char* name = kCommands[static_cast<unsigned char>(input[start]) % std::size(kCommands)];
      std::string text = input.substr(start + 1, end - start - 1);
      text = text.c_str();  // a command's text ends at its NUL
      // Emptied for each command, so that the size check below sees just this command's replies. A
      // length equal to kReplyCapacity already fails, since the closing NUL needs room too.
      program.link.sent.clear();
      program.xdata.receive_message(name, text.c_str());
      for (const SentReply& r : program.link.sent)
        if (r.text.size() >= kReplyCapacity) std::abort();
    }
    start = end + 1;
  }
  // The guards were filled once, in the constructor, and are compared after each input, so a
  // changed byte is the work of the input that has just run.
  for (std::uint32_t a = kGuardLow; a < kBase; ++a)
    if (program.memory.byte_at(a) != kSentinel) std::abort();
  for (std::uint32_t a = kGuardHigh; a < kGuardHigh + 0x1000; ++a)
    if (program.memory.byte_at(a) != kSentinel) std::abort();
  return 0;
}

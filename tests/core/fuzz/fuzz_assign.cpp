// Replacement texts against every kind and destination size: no write ever
// passes its destination, and the answer is whole-item text or nothing.
//
// Input: kind, destination size, pointee kind, then the text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "monitor/core/zoutdef.h"
#include "monitor/inferior/target_access.h"
#include "monitor/model/reply.h"
#include "monitor/reader/reader.h"
#include "tests/inferior/fake_memory.h"

namespace {

// Type 0x1000 is the item's, 0x1001 what it points at or holds.
struct Types {
  int kind = kKindNone;
  unsigned size = 0;
  int pointee = kKindSignedChar;
} types;

constexpr std::uint32_t kItem = 0x1000, kElement = 0x1001;
constexpr std::uint32_t kBase = 0x10000, kValue = kBase, kDest = kBase + 0x80, kEnd = kBase + 0x100;
constexpr std::uint8_t kSentinel = 0xEE;  // what no write leaves

}  // namespace

// The reader's type questions, answered from the table above.
int cv_load(std::FILE*, std::uint32_t) { return 1; }
void cv_post_process() {}
void cv_types_print() {}
unsigned cv_type_size(std::uint32_t index) { return index == kItem ? types.size : 1; }
int cv_type_startbit(std::uint32_t) { return 3; }
int cv_type_numberbits(std::uint32_t) { return 5; }
char* cv_type_decl(std::uint32_t, char* buffer, std::size_t size) {
  std::snprintf(buffer, size, "t");
  return buffer + std::strlen(buffer);
}
std::uint32_t cv_type_next_type_index(std::uint32_t index) { return index == kItem ? kElement : 0; }
const char* cv_type_classname(std::uint32_t index) { return index == kItem ? "C" : nullptr; }
const char* cv_type_enum_name(std::uint32_t, std::int32_t value) { return value == 1 ? "one" : nullptr; }
int cv_type_ptype(std::uint32_t index) { return index == kItem ? types.kind : types.pointee; }
char* cv_unmangle_ident(const char* stored_name) { return strdup(stored_name); }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  types.kind = data[0] % 25;
  types.size = data[1] % 0x41;
  types.pointee = (data[2] & 1) ? kKindSignedChar : kKindInt;
  std::string text(reinterpret_cast<const char*>(data + 3), size - 3);
  text = text.c_str();  // the command's text ends at its NUL

  FakeTargetMemory memory;
  std::uint8_t* bytes = memory.map(kBase, kEnd - kBase);
  std::memset(bytes, kSentinel, kEnd - kBase);
  // The item holds a pointer to a text of types.size characters at kDest
  // (or is the array there).
  const std::uint32_t pointer = kDest;
  std::memcpy(bytes, &pointer, 4);
  std::memset(bytes + (kDest - kBase), 'x', types.size);
  bytes[kDest - kBase + types.size] = 0;
  const std::string before(reinterpret_cast<const char*>(bytes), kEnd - kBase);
  TargetAccess target(&memory);
  set_current_target(&target);

  Formatter formatter(kDataFormatInitial);
  DType type(kItem);
  GPtr where;
  bool array = types.kind == kKindArray;
  where.set_address(array ? kDest : kValue);
  ReplyBuffer reply;
  bool accepted = formatter.assign_value(type, where, text.c_str(), reply.writer());
  if (!accepted && reply.str()[0] != '\0') std::abort();

  // Written at most: the item's own 8 bytes, and the text's room (the
  // array, or the text there now and its NUL).
  const std::uint32_t dest_end = kDest + types.size + (array ? 0 : 1);
  for (std::uint32_t a = kBase; a < kEnd; ++a) {
    bool allowed = (!array && a < kValue + 8) || (a >= kDest && a < dest_end);
    if (!allowed && memory.byte_at(a) != static_cast<std::uint8_t>(before[a - kBase])) std::abort();
  }
  set_current_target(nullptr);
  return 0;
}

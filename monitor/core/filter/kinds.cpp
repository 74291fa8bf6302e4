/*
 * Drops a call from the report when it matches any kind whose bit is set in a shared word. The
 * function's kind and the target's creation type are tested separately, and the first matching row
 * clears keep. With 0x18 set, a call is dropped if its function is not a member or if its target
 * is on the heap.
 */
#include "monitor/core/filter/kinds.h"

#include "monitor/core/objects.h"
#include "monitor/model/function.h"

namespace {

struct KindRow {
  std::uint32_t bit;
  bool (*matches)(const Function* f, std::int32_t creation_type);
};

bool member(const Function* f) { return f != nullptr && (f->flags & kFnMethod) != 0; }

// Constructors and destructors are excluded from the members row, so the members bit alone keeps
// them. A null function matches none of the function rows, though the creation rows can still
// match.
constexpr KindRow kKinds[] = {
    {kExConstructors, [](const Function* f, std::int32_t) { return f != nullptr && f->is_constructor(); }},
    {kExDestructors, [](const Function* f, std::int32_t) { return f != nullptr && f->is_destructor(); }},
    {kExMembers,
     [](const Function* f, std::int32_t) { return member(f) && !f->is_constructor() && !f->is_destructor(); }},
    {kExGlobals, [](const Function* f, std::int32_t) { return f != nullptr && !member(f); }},
    {kExHeap, [](const Function*, std::int32_t t) { return t == kCreationHeap; }},
    {kExAutomatic, [](const Function*, std::int32_t t) { return t == kCreationAutomatic; }},
    {kExStatic, [](const Function*, std::int32_t t) { return t == kCreationStatic; }},
    {kExTemporary, [](const Function*, std::int32_t t) { return t == kCreationTemporary; }},
    {kExBaseParts, [](const Function*, std::int32_t t) { return t == kCreationBasePart; }},
    {kExAggregates, [](const Function*, std::int32_t t) { return t == kCreationMember; }},
};

}  // namespace

void MessageKindFilter::apply(const mdesc& message, CallDecision& decision) const {
  // Read through the pointer on each call, so a changed setting takes effect at the next one.
  const std::uint32_t word = *word_;
  if (word == 0) return;
  const std::int32_t creation = message.target != nullptr ? message.target->naming().creation_type : kCreationUnknown;
  for (const KindRow& row : kKinds) {
    if ((word & row.bit) != 0 && row.matches(message.function, creation)) {
      decision.keep = false;
      return;
    }
  }
}

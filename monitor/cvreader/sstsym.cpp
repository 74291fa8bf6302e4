/*
 * Walks length-prefixed symbol records and builds functions, variables, blocks and data symbols
 * from them. The kind selects an entry of kSymbols, whose handler reads the record into a small
 * struct and then calls its process. The order of records matters, because SymbolState carries the
 * context: a procedure start sets the current function and the number of parameters to expect,
 * variables then attach to it or to the innermost open block, and block starts and ends push and
 * pop that stack. The state's module and the context's types must be set before the walk.
 */
#include "monitor/cvreader/sstsym.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>

#include "monitor/cvreader/cvformat.h"
#include "monitor/cvreader/cvstate.h"
#include "monitor/cvreader/sstnames.h"
#include "monitor/cvreader/ssttype.h"
#include "util/fault.h"

namespace {

constexpr const char* kFaultSource = "sstsym";
constexpr FaultRecord kFaultUnknownKind{301, "Unexpected symbol record type of %x"};
constexpr FaultRecord kFaultOverrun{148, "symbol record at %lx of length %u overruns its subsection"};
constexpr FaultRecord kFaultGlobalSize{117, "global symbols of %lu bytes in a subsection of %lu"};

// Whether a name begins with a literal prefix (checked a character at a
// time: the walk asks this of every name it reads).
template <std::size_t N>
bool starts_with(const char* text, const char (&prefix)[N]) {
  // N counts the literal's terminator, so for "__" N is 3 and two characters are compared.
  for (std::size_t i = 0; i + 1 < N; ++i)
    if (text[i] != prefix[i]) return false;  // a shorter text stops at its end
  return true;
}
template <std::size_t N>
bool starts_with(const std::string& text, const char (&prefix)[N]) {
  return starts_with(text.c_str(), prefix);
}

std::uint32_t read_offset(ByteCursor& body, unsigned width) {
  // Narrow and wide forms of a record share one struct; the width from the kind's table entry says
  // which one is being read.
  return width == 2 ? body.get_u16() : body.get_u32();
}

std::uint32_t read_type(ByteCursor& body, const SymbolContext& context) {
  TypeReadContext types;
  types.table = context.types;
  return types.read_index(body);
}

void clear_current_function(SymbolState& state) {
  state.function = nullptr;
  state.remaining = 0;
}

// --- one struct per record kind ---------------------------------------------------

struct CompileFlagsSym {
  std::uint8_t language = 0;
  std::uint8_t flags[2] = {};

  static CompileFlagsSym read(ByteCursor& body, unsigned, const SymbolContext&) {
    CompileFlagsSym s;
    body.skip(1);
    s.language = body.get_u8();
    s.flags[0] = body.get_u8();
    s.flags[1] = body.get_u8();
    return s;
  }
  void process(SymbolContext& context) const {
    if (language == 1) context.state->module->flags |= 0x1;
  }
};

// A variable on the frame or in a register: parameter, local or dropped.
void process_variable(SymbolContext& context, std::uint32_t type, std::uint32_t name_index,
                      std::int32_t frame_offset, std::uint8_t reg, bool count_typeless) {
  SymbolState& state = *context.state;
  const char* name = lookup_name(context.names, name_index);
  // Special names never use up an expected parameter, while "this" is hidden but does count as
  // one. name[4] is read only once four characters have matched, so it is at worst the terminator.
  bool special = starts_with(name, "__") || starts_with(name, "$");
  bool hidden = special || (starts_with(name, "this") && name[4] == '\0');

  // A typeless automatic variable makes no object but still takes its parameter's place: with 2
  // expected it leaves 1, so a later local is not mistaken for a parameter.
  if (count_typeless && type == 0) {
    if (state.remaining > 0 && !special) --state.remaining;
    return;
  }
  // Nothing could own the variable. An open block is enough, since an orphan block collects
  // variables without a function.
  if (state.function == nullptr && state.open_blocks.empty()) return;

  auto variable = std::make_unique<Auto>();
  variable->name = name;
  variable->hidden = hidden ? 1 : 0;
  variable->frame_offset = frame_offset;
  variable->reg = reg;
  variable->type.set_index(type);

  if (state.remaining > 0 && state.function != nullptr) {
    // Parameters are prepended, so the list ends up in the reverse of record order. A special name
    // joins the list without lowering remaining; one that begins with "__$Return" also sets
    // kFnReturnsHidden.
    state.function->parameters.prepend(variable.release());
    if (!special) {
      --state.remaining;
    } else if (starts_with(name, "__$Return")) {
      state.function->flags |= kFnReturnsHidden;
    }
    return;
  }
  if (!state.open_blocks.empty()) {
    state.open_blocks.back()->add_auto(variable.release());
  } else {
    state.function->add_auto(variable.release());
  }
}

struct RegisterVariableSym {
  std::uint32_t type = 0;
  std::uint16_t reg = 0;
  std::uint32_t name = 0;

  static RegisterVariableSym read(ByteCursor& body, unsigned, const SymbolContext& context) {
    RegisterVariableSym s;
    s.type = read_type(body, context);
    s.reg = body.get_u16();
    s.name = body.get_u32();
    return s;
  }
  void process(SymbolContext& context) const {
    // Unlike a typeless automatic variable, this one does not lower remaining.
    if (type == 0) return;
    process_variable(context, type, name, 0, static_cast<std::uint8_t>(reg & 0xff), false);
  }
};

struct AutomaticVariableSym {
  std::uint32_t frame_offset = 0;
  std::uint32_t type = 0;
  std::uint32_t name = 0;

  static AutomaticVariableSym read(ByteCursor& body, unsigned width, const SymbolContext& context) {
    AutomaticVariableSym s;
    s.frame_offset = read_offset(body, width);
    s.type = read_type(body, context);
    s.name = body.get_u32();
    return s;
  }
  void process(SymbolContext& context) const {
    process_variable(context, type, name, static_cast<std::int32_t>(frame_offset), 0, true);
  }
};

struct BlockEndSym {
  static BlockEndSym read(ByteCursor&, unsigned, const SymbolContext&) { return {}; }
  void process(SymbolContext& context) const {
    // Procedure starts push nothing on this stack, so an end record with no block open is ignored
    // and the current function stays set.
    if (!context.state->open_blocks.empty()) context.state->open_blocks.pop_back();
  }
};

struct StaticSym {
  std::uint32_t offset = 0;
  std::uint16_t segment = 0;
  std::uint32_t type = 0;
  std::uint32_t name = 0;

  static StaticSym read(ByteCursor& body, unsigned width, const SymbolContext& context) {
    StaticSym s;
    s.offset = read_offset(body, width);
    s.segment = body.get_u16();
    body.skip(2);
    s.type = read_type(body, context);
    s.name = body.get_u32();
    return s;
  }
  void process(SymbolContext& context) const {
    std::string text = lookup_name(context.names, name);
    if (starts_with(text, "??")) return;
    auto symbol = std::make_unique<StaticSymbol>();
    symbol->segment_index = segment;
    symbol->address_ = offset;
    symbol->type.set_index(type);
    symbol->name = std::move(text);
    // The same object is listed globally and in the module. The release comes last, so the
    // unique_ptr still frees it if the insert throws.
    model_globals().insert(symbol.get());
    context.state->module->add_data_symbol(symbol.release());
  }
};

struct FunctionStartSym {
  std::uint32_t length = 0;
  std::uint32_t debug_start = 0;
  std::uint32_t debug_end = 0;
  std::uint32_t offset = 0;
  std::uint16_t segment = 0;
  std::uint32_t type = 0;
  std::uint32_t name = 0;

  static FunctionStartSym read(ByteCursor& body, unsigned width, const SymbolContext& context) {
    FunctionStartSym s;
    body.skip(12);  // parent, end, next
    s.length = read_offset(body, width);
    s.debug_start = read_offset(body, width);
    s.debug_end = read_offset(body, width);
    s.offset = read_offset(body, width);
    s.segment = body.get_u16();
    body.skip(2);  // flags
    s.type = read_type(body, context);
    s.name = body.get_u32();
    return s;
  }

  void process(SymbolContext& context) const {
    SymbolState& state = *context.state;
    const char* raw = lookup_name(context.names, name);
    std::size_t raw_length = std::strlen(raw);
    std::string stored;
    stored.reserve(raw_length + 5);
    stored.append(raw, raw_length);
    // The name tests and the insert below see the name with its suffix, so the length of 4 counts
    // the suffix too.
    append_type_suffix(stored, type);
    // Done before any return, so that blocks left open by the previous procedure cannot take this
    // one's variables.
    state.open_blocks.clear();

    // A procedure that makes no function takes its variables with it.
    if (starts_with(stored, "?") || starts_with(stored, "$") ||
        (stored.size() == 4 && starts_with(stored, "_a"))) {
      clear_current_function(state);
      return;
    }
    auto function = std::make_unique<Function>();
    function->name = std::move(stored);
    function->section = segment;
    function->segment = 0;
    function->offset = offset;
    function->length = static_cast<std::uint16_t>(length);
    function->fixed_entry_offset = debug_start & 0xffff;
    function->code_end = debug_end & 0xffff;
    // For now this is the procedure's own type, and return_size is taken from it. The last step
    // then swaps in what next_type_index gives, which for a ProcedureType is its return type; 0
    // leaves this value in place.
    function->return_type.set_index(type & 0xffff);
    if (model_functions().insert(function.get()) != 0) {
      clear_current_function(state);
      return;
    }
    Function* f = function.release();
    f->set_module(state.module);
    f->return_size = f->return_type.size();
    // A function with this prefix is absent only from the module's list: it is still inserted
    // above and still collects its variables.
    if (!starts_with(f->name, "AfxIsValidAddress")) state.module->functions.append(f);

    state.function = f;
    // For a member function the count includes "this". A type index with no record gives 0, and
    // the variables that follow then become locals.
    state.remaining = context.types->num_params(type);
    // The parameters and "this" follow; a count from a bad file must not
    // make every function reserve room for thousands.
    f->parameters.reserve(std::min<std::size_t>(static_cast<std::size_t>(state.remaining) + 1, 8));
    if (std::uint32_t next = context.types->next_type_index(type, 0)) f->return_type.set_index(next);
  }
};

struct BlockStartSym {
  std::uint32_t length = 0;
  std::uint32_t offset = 0;
  std::uint16_t segment = 0;

  static BlockStartSym read(ByteCursor& body, unsigned width, const SymbolContext&) {
    BlockStartSym s;
    body.skip(8);  // parent, end
    s.length = body.get_u32();
    s.offset = read_offset(body, width);
    s.segment = body.get_u16();
    return s;
  }
  void process(SymbolContext& context) const {
    SymbolState& state = *context.state;
    Block* block = new Block(offset, static_cast<std::uint16_t>(length));
    // Nesting follows the stack: an open block takes the new one, else the function's outermost
    // block does if it is set. After a procedure that was turned away the function is null, so its
    // blocks are orphans too and still collect variables.
    if (!state.open_blocks.empty()) {
      state.open_blocks.back()->add_block(block);
    } else if (state.function != nullptr && state.function->outermost) {
      state.function->outermost->add_block(block);
    } else if (state.function != nullptr) {
      state.function->set_block(block);
    } else {
      // Before any procedure: it belongs to nobody but still scopes what
      // follows until its end.
      keep_orphan_block(block);
    }
    state.open_blocks.push_back(block);
  }
};

// --- dispatch -----------------------------------------------------------------------

using Handler = void (*)(ByteCursor&, unsigned, SymbolContext&);

template <class T>
void handle(ByteCursor& body, unsigned width, SymbolContext& context) {
  T::read(body, width, context).process(context);
}

struct SymbolEntry {
  std::uint16_t kind;
  Handler handler;  // null: read over
  unsigned width;
};

// The table below pastes each class name of CV_SYMBOL_KINDS onto this prefix, so a class without a
// line here does not compile.
#define CV_SYMBOL_HANDLER_Skip nullptr
#define CV_SYMBOL_HANDLER_CompileFlagsSym &handle<CompileFlagsSym>
#define CV_SYMBOL_HANDLER_RegisterVariableSym &handle<RegisterVariableSym>
#define CV_SYMBOL_HANDLER_BlockEndSym &handle<BlockEndSym>
#define CV_SYMBOL_HANDLER_AutomaticVariableSym &handle<AutomaticVariableSym>
#define CV_SYMBOL_HANDLER_StaticSym &handle<StaticSym>
#define CV_SYMBOL_HANDLER_FunctionStartSym &handle<FunctionStartSym>
#define CV_SYMBOL_HANDLER_BlockStartSym &handle<BlockStartSym>

constexpr SymbolEntry kSymbols[] = {
#define CV_SYMBOL_ENTRY(value, name, cls, width) {value, CV_SYMBOL_HANDLER_##cls, width},
    CV_SYMBOL_KINDS(CV_SYMBOL_ENTRY)
#undef CV_SYMBOL_ENTRY
};

// The table above by kind, for the walk's one look-up per record.
constexpr std::size_t kKindSlots = 0x500;
// Without this check a kind of 0x500 or more would make symbols_by_kind write past its array.
static_assert([] {
  for (const SymbolEntry& entry : kSymbols)
    if (entry.kind >= kKindSlots) return false;
  return true;
}(), "a symbol kind lies outside the slots");

const std::array<const SymbolEntry*, kKindSlots>& symbols_by_kind() {
  static const std::array<const SymbolEntry*, kKindSlots> slots = [] {
    // Value-initialised, so kinds without an entry stay null and the walk can report them. Built
    // once, at the first look-up.
    std::array<const SymbolEntry*, kKindSlots> table{};
    for (const SymbolEntry& entry : kSymbols) table[entry.kind] = &entry;
    return table;
  }();
  return slots;
}

const SymbolEntry* symbol_entry(std::uint16_t kind) {
  return kind < kKindSlots ? symbols_by_kind()[kind] : nullptr;
}

}  // namespace

void process_symbol_records(ByteCursor records, SymbolContext& context) {
  while (records.remaining() >= 2) {
    std::size_t at = records.offset();
    // The length leaves out its own two bytes but includes the kind: with 6, two bytes of kind and
    // four of body follow, and the next record starts 8 bytes after this one.
    std::uint16_t length = records.get_u16();
    if (length == 0) break;  // padding up to the end
    if (length < 2 || length > records.remaining()) {
      FAULT(kFaultOverrun, static_cast<unsigned long>(at), unsigned{length});
      break;
    }
    // The handler gets only this record's bytes, so whatever it reads or leaves unread, the walk
    // goes on at the next record. That is also why an unknown kind can be skipped without ending
    // the walk.
    ByteCursor body = records.take(length);
    std::uint16_t kind = body.get_u16();
    const SymbolEntry* entry = symbol_entry(kind);
    if (entry == nullptr) {
      FAULT(kFaultUnknownKind, unsigned{kind});
      continue;
    }
    if (entry->handler != nullptr) entry->handler(body, entry->width, context);
  }
}

void process_module_symbols(const DataArea& area, SymbolContext& context) {
  ByteCursor cursor = area.cursor();
  cursor.skip(4);  // signature
  process_symbol_records(cursor.take(cursor.remaining()), context);
}

void process_global_symbols(const DataArea& area, SymbolContext& context) {
  ByteCursor cursor = area.cursor();
  cursor.skip(4);  // symhash, addrhash
  std::uint32_t count = cursor.get_u32();
  cursor.skip(24);
  // The count is in bytes. If it is too large, the bytes present are still walked: 500 claimed
  // with 300 left gives a fault and 300.
  if (cursor.error() || count > cursor.remaining()) {
    FAULT(kFaultGlobalSize, static_cast<unsigned long>(count), static_cast<unsigned long>(area.size()));
    count = static_cast<std::uint32_t>(cursor.remaining());
  }
  process_symbol_records(cursor.take(count), context);
}

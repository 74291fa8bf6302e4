// The symbol records of one module: read when the module is read (functions,
// variables, static data and blocks are made then), processed at reformat
// time against the walk's current module, function and open blocks.
#include <cstring>
#include <memory>
#include <string>

#include "monitor/inferior/exeinfo.h"
#include "monitor/model/model.h"
#include "monitor/pdbreader/nb10.h"
#include "util/bytes.h"
#include "util/fault.h"

namespace {

constexpr const char* kFaultSource = "nb10msym";
constexpr FaultRecord kFaultSize{58, "Size is greater than 0xFFFF"};
constexpr FaultRecord kFaultOverrun{91, "symbol record at %lx of length %u overruns its block of %lu"};
constexpr FaultRecord kFaultNoBlock{412, "block == 0"};

enum class SymKind : std::uint8_t { kCompileFlags, kRegister, kAutomatic, kStatic, kFunctionStart, kBlockEnd, kBlockStart };

struct SymbolEntry {
  std::uint16_t kind;
  SymKind sym;
  unsigned offset_width;  // of the frame offset of an automatic variable
};

// The width matters for automatic variables, whose offset is two bytes in kind 0x0100 and four in
// 0x0200. Kinds missing from the table are passed over by the constructor.
constexpr SymbolEntry kSymbols[] = {
    {0x0001, SymKind::kCompileFlags, 0},  {0x0002, SymKind::kRegister, 0},
    {0x0006, SymKind::kBlockEnd, 0},      {0x0100, SymKind::kAutomatic, 2},
    {0x0200, SymKind::kAutomatic, 4},     {0x0101, SymKind::kStatic, 0},
    {0x0102, SymKind::kStatic, 0},        {0x0201, SymKind::kStatic, 0},
    {0x0202, SymKind::kStatic, 0},        {0x0104, SymKind::kFunctionStart, 0},
    {0x0105, SymKind::kFunctionStart, 0}, {0x0204, SymKind::kFunctionStart, 0},
    {0x0205, SymKind::kFunctionStart, 0}, {0x0107, SymKind::kBlockStart, 0},
    {0x0207, SymKind::kBlockStart, 0},
};

const SymbolEntry* entry_of(std::uint16_t kind) {
  for (const SymbolEntry& e : kSymbols)
    if (e.kind == kind) return &e;
  return nullptr;
}

bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// A count larger than what is left is cut down to it, so a damaged length gives a shorter name and
// not an error.
std::string counted_name(ByteCursor& c) {
  std::size_t n = c.get_u8();
  return c.get_string(std::min(n, c.remaining()));
}

bool is_hidden(const std::string& name) { return name == "this" || starts_with(name, "__") || starts_with(name, "$"); }
// Leaves out "this", which is hidden but still counts as one of a function's expected parameters
// in process_variable.
bool is_special(const std::string& name) { return starts_with(name, "__") || starts_with(name, "$"); }

// The name cut at the first '(' outside '<' '>'.
std::string without_parameters(const std::string& name) {
  // Parentheses inside template arguments do not end the name: "Map<int(*)(int)>::find(int)"
  // becomes "Map<int(*)(int)>::find".
  int nesting = 0;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '<') ++nesting;
    else if (name[i] == '>' && nesting > 0) --nesting;
    else if (name[i] == '(' && nesting == 0) return name.substr(0, i);
  }
  return name;
}

bool makes_no_function(const std::string& name) {
  return starts_with(name, "$") || starts_with(name, "?") || (name.size() == 4 && starts_with(name, "_a"));
}

// Near and far code and data as the executable's memory model.
std::uint16_t memory_model(std::uint8_t first, std::uint8_t second) {
  // Far data shows in bits 5-7 of the first byte and far code in bits 0-2 of the second. Bytes
  // 0x20 and 0x00 mean far data with near code, model 4; two zero bytes give model 2.
  bool far_data = ((first >> 5) & 0x7) != 0;
  bool far_code = (second & 0x7) != 0;
  if (far_code) return far_data ? 1 : 3;
  return far_data ? 4 : 2;
}

// Uses the current database, so the one that owns the records must be selected while they are
// processed; NB10infoList::add sees to that.
std::uint32_t handle_of(std::uint32_t type) { return nb10_infos().current()->types().handle(type); }

}  // namespace

std::string typed_name(const char* name, std::uint16_t type) {
  // Four digits are enough for 16 bits. They come out lowest first and are appended in reverse:
  // 0x1a2 is stored as 2, a, 1 and becomes "@1a2". The do loop makes type 0 give "@0" and not a
  // bare "@".
  char digits[4];
  int n = 0;
  do {
    digits[n++] = "0123456789abcdef"[type & 0xf];
    type = static_cast<std::uint16_t>(type >> 4);
  } while (type != 0);
  std::string text = name;
  text += '@';
  while (n > 0) text += digits[--n];
  return text;
}

std::string member_name(const char* class_name, const char* name) {
  std::string text = class_name;
  text += "::";
  text += name;
  return text;
}

// Holds what one record made until process hands it on. The unique pointers own their objects up
// to that point and free them if no one takes them; function does not own, having been released
// after its insert into the function table.
struct NB10msym::Record {
  SymKind kind;
  std::uint32_t type = 0;
  std::uint8_t language = 0;
  std::uint8_t flags[2] = {};
  std::unique_ptr<Auto> variable;
  std::unique_ptr<StaticSymbol> symbol;
  std::unique_ptr<Block> block;  // until it is placed
  Block* placed = nullptr;
  Function* function = nullptr;

  void process(SymbolWalk& walk);
  void process_variable(SymbolWalk& walk);
  void process_function(SymbolWalk& walk);
  void process_block(SymbolWalk& walk);
};

NB10msym::NB10msym(const std::uint8_t* block, std::size_t size) {
  // Reported, but the block is still read.
  if (size > 0xFFFF) FAULT(kFaultSize);
  ByteCursor all(block, size);
  all.skip(4);  // signature
  while (!all.at_end()) {
    std::size_t at = all.offset();
    std::uint16_t length = all.get_u16();
    // The length leaves out its own two bytes but includes the kind, so anything below 2 is
    // damaged. Since the next record cannot be found without a good length, reading stops here and
    // keeps the records made so far.
    if (all.error() || length < 2 || length > all.remaining()) {
      FAULT(kFaultOverrun, static_cast<unsigned long>(at), unsigned{length}, static_cast<unsigned long>(size));
      break;
    }
    // The record gets a cursor of its own, so fields that a case leaves unread do not shift the
    // start of the next record.
    ByteCursor body = all.take(length);
    std::uint16_t kind = body.get_u16();
    const SymbolEntry* entry = entry_of(kind);
    if (entry == nullptr) continue;
    auto r = std::make_unique<Record>();
    r->kind = entry->sym;
    switch (entry->sym) {
      case SymKind::kCompileFlags:
        body.skip(1);
        r->language = body.get_u8();
        r->flags[0] = body.get_u8();
        r->flags[1] = body.get_u8();
        break;
      case SymKind::kRegister: {
        r->type = body.get_u16();
        std::uint16_t reg = body.get_u16();
        std::string name = counted_name(body);
        // Drops the record altogether, unlike an automatic variable of type 0, which is kept
        // because it still uses up a parameter in process_variable.
        if (r->type == 0) continue;
        r->variable = std::make_unique<Auto>();
        r->variable->name = name;
        r->variable->reg = static_cast<std::uint8_t>(reg & 0xff);
        r->variable->frame_offset = 0;
        r->variable->hidden = is_hidden(name) ? 1 : 0;
        break;
      }
      case SymKind::kAutomatic: {
        std::uint32_t offset = entry->offset_width == 2 ? body.get_u16() : body.get_u32();
        r->type = body.get_u16();
        std::string name = counted_name(body);
        r->variable = std::make_unique<Auto>();
        r->variable->name = name;
        r->variable->frame_offset = static_cast<std::int32_t>(offset);
        r->variable->hidden = is_hidden(name) ? 1 : 0;
        break;
      }
      case SymKind::kStatic: {
        std::uint32_t offset = body.get_u32();
        std::uint16_t segment = body.get_u16();
        r->type = body.get_u16();
        std::string name = counted_name(body);
        if (starts_with(name, "??")) continue;
        r->symbol = std::make_unique<StaticSymbol>();
        r->symbol->address_ = offset;
        r->symbol->segment_index = segment;
        r->symbol->name = name;
        // Entered by name at reading time so that static class members can find their storage
        // later. The record still owns the symbol until process gives it to the module.
        ensure_program_model().globals().insert(r->symbol.get());
        break;
      }
      case SymKind::kFunctionStart: {
        body.skip(12);  // parent, end, next
        std::uint32_t code_length = body.get_u32();
        std::uint32_t debug_start = body.get_u32();
        std::uint32_t debug_end = body.get_u32();
        std::uint32_t offset = body.get_u32();
        std::uint16_t segment = body.get_u16();
        r->type = body.get_u16();
        body.skip(1);  // flags
        std::string name = counted_name(body);
        // Leaves the switch and not the loop: the record is kept without a function, so that
        // processing it still ends the previous function. Otherwise the variables that follow
        // would land in that one.
        if (makes_no_function(name)) break;
        auto f = std::make_unique<Function>();
        // "run(int)" with type 0x1003 is stored as "run@1003", the form add_method looks up for
        // class members.
        f->name = typed_name(without_parameters(name).c_str(), r->type);
        f->offset = offset;
        f->section = segment;
        f->length = static_cast<std::uint16_t>(code_length);
        f->fixed_entry_offset = debug_start & 0xffff;
        f->code_end = debug_end & 0xffff;
        FunctionTable& functions = ensure_program_model().functions();
        // A nonzero result means that name and type are already in the table. The new function is
        // freed and the record stays without one, so the duplicate's variables are not added to
        // the first.
        if (functions.insert(f.get()) != 0) break;
        r->function = f.release();
        // A starting value; add_method replaces it when a class claims the function.
        r->function->klass = ensure_program_model().classes().global_class();
        break;
      }
      case SymKind::kBlockStart: {
        body.skip(8);  // parent, end
        std::uint32_t block_length = body.get_u32();
        std::uint32_t offset = body.get_u32();
        r->block = std::make_unique<Block>(offset, static_cast<std::uint16_t>(block_length));
        break;
      }
      case SymKind::kBlockEnd:
        break;
    }
    records_.push_back(std::move(r));
  }
}

NB10msym::~NB10msym() = default;

void NB10msym::process(Module* module) {
  SymbolWalk& walk = symbol_walk();
  walk.module = module;
  for (auto& r : records_) r->process(walk);
}

void NB10msym::Record::process(SymbolWalk& walk) {
  switch (kind) {
    case SymKind::kCompileFlags:
      if (language == 1 && walk.module != nullptr) walk.module->flags |= 0x1;
      // The first compile record processed decides the model; later ones leave it alone until the
      // walk is reset. The mark is set even when there is no current executable.
      if (!walk.memory_model_set) {
        walk.memory_model_set = true;
        if (exeinfo* executable = current_exeinfo()) executable->borland_model = memory_model(flags[0], flags[1]);
      }
      return;
    case SymKind::kRegister:
    case SymKind::kAutomatic: process_variable(walk); return;
    case SymKind::kStatic:
      if (!symbol || walk.module == nullptr) return;
      symbol->type.set_index(handle_of(type));
      // Ownership goes from the record to the module here.
      walk.module->add_data_symbol(symbol.release());
      return;
    case SymKind::kFunctionStart: process_function(walk); return;
    case SymKind::kBlockStart: process_block(walk); return;
    case SymKind::kBlockEnd:
      // The same end record closes blocks and procedures. A procedure opens no entry in the list,
      // so its own end finds the list empty and is ignored.
      if (!walk.open_blocks.empty()) walk.open_blocks.pop_back();
      return;
  }
}

void NB10msym::Record::process_variable(SymbolWalk& walk) {
  if (!variable) return;
  const std::string& name = variable->name;
  bool special = variable->hidden && is_special(name);
  // A variable without a type is not added anywhere, but it still takes the place of one expected
  // parameter, so the variables after it are sorted correctly.
  if (kind == SymKind::kAutomatic && type == 0) {
    if (walk.remaining > 0 && !special) --walk.remaining;
    return;
  }
  variable->type.set_index(handle_of(type));
  // The first variables after a function start are its parameters, as many as its type says; later
  // ones are locals. With two parameters and three plain variables a, b and c, the parameter list
  // becomes b, a through prepending, and c becomes a local.
  if (walk.remaining > 0 && walk.function != nullptr) {
    // Names beginning with "__" or "$" join the parameters without using up the count, since the
    // function's type does not list them.
    if (!special) {
      --walk.remaining;
    } else if (starts_with(name, "__$Return")) {
      walk.function->flags |= kFnReturnsHidden;
    }
    walk.function->parameters.prepend(variable.release());
    return;
  }
  // Locals go to the innermost open block, else to the function. With neither, the record keeps
  // the variable.
  if (!walk.open_blocks.empty()) {
    walk.open_blocks.back()->add_auto(variable.release());
  } else if (walk.function != nullptr) {
    walk.function->add_auto(variable.release());
  }
}

void NB10msym::Record::process_function(SymbolWalk& walk) {
  // Blocks left open by the previous procedure must not collect this one's variables.
  walk.open_blocks.clear();
  // A procedure that makes no function takes its variables with it.
  walk.function = nullptr;
  walk.remaining = 0;
  if (function == nullptr || walk.module == nullptr) return;
  Function* f = function;
  TypeTable& types = nb10_infos().current()->types();
  f->set_module(walk.module);
  // Left out of the module's list, yet still made the walk's function, so its variables and blocks
  // are attached as usual.
  if (!starts_with(f->name, "AfxIsValidAddress")) walk.module->functions.append(f);
  walk.function = f;
  walk.remaining = types.num_params(type);
  std::uint32_t next = types.next_type_index(type);
  // When the type leads to no further type, the function's own type serves as the return type.
  f->return_type.set_index(next != 0 ? next : types.handle(type));
  f->return_size = types.size(type);
}

void NB10msym::Record::process_block(SymbolWalk& walk) {
  if (!block) return;
  // The plain pointer outlives the release below and is needed for the push at the end.
  Block* b = block.get();
  if (!walk.open_blocks.empty()) {
    walk.open_blocks.back()->add_block(block.release());
  } else {
    FAULT(kFaultNoBlock);
    // With no block open, the function's outermost block takes this one in; if there is none yet,
    // this block becomes the outermost. Two blocks side by side at the top of a function thus end
    // up one inside the other.
    if (walk.function != nullptr && walk.function->outermost) {
      walk.function->outermost->add_block(block.release());
    } else if (walk.function != nullptr) {
      walk.function->set_block(block.release());
    }
  }
  // A block before any procedure belongs to no function but still scopes
  // what follows until its end; this record keeps it.
  walk.open_blocks.push_back(b);
}

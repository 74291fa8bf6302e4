/*
 * Holds what the monitor knows about one function of the debugged program, and the table of such
 * functions. Names are worked out on first request and cached; load computes run-time addresses
 * and plants the entry breakpoint unless a filter or the constructor rule holds it back; later
 * queries use a stopped frame to find variables, the this pointer and the return value. Exclusions
 * and stops are bits in each function's flags, which is_excluded combines with the state of module
 * and class. The table answers name lookups from an index at once, but fills the hash table used
 * for walking only when a walk or a removal needs it.
 */
#include "monitor/model/function.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "monitor/model/bpset.h"
#include "monitor/model/classes.h"
#include "monitor/model/model.h"
#include "monitor/model/modules.h"
#include "monitor/model/namecon.h"
#include "monitor/model/reply.h"
#include "monitor/model/services.h"
#include "monitor/model/srcfile.h"
#include "monitor/reader/reader.h"
#include "monitor/inferior/exeinfo.h"
#include "monitor/inferior/ntframe.h"
#include "monitor/inferior/target_access.h"
#include "util/fault.h"
#include "util/format.h"
#include "util/zfile.h"

namespace {

constexpr const char* kFaultSource = "function";
constexpr FaultRecord kFaultDbxUnmangle{252, "dbx unmangle"};
constexpr FaultRecord kFaultUmName{261, "um_name == 0 for compiler %d"};
constexpr FaultRecord kFaultFullName{298, "debug format %d; compiler %d"};
constexpr FaultRecord kFaultNoSet{377, "no breakpoint set for %s"};
constexpr FaultRecord kFaultUnexpectedStatus{
    392, "Unexpected status of %d when loading at %s in function %s"};
constexpr FaultRecord kFaultUnexpectedStatusPdb{
    392, "Unexpected status of %d when loading at %s in function %s, module %s, body %d, defn %d"};
constexpr FaultRecord kFaultTbp{398, "tbp == 0"};
constexpr FaultRecord kFaultAbsAddress{526, "%s: abs_addressD %lx abs_address %lx lengthD %x"};
constexpr FaultRecord kFaultMre{688, "mre %s not found"};
constexpr FaultRecord kFaultTranslate{731, "Unable to translate %s"};

// A heap text of the reader (malloc'd) as a string; null gives none.
bool take_text(char* text, std::string& out) {
  // An empty text is freed like any other but reported as false, so the callers fall back to the
  // stored name.
  if (text == nullptr) return false;
  out = text;
  std::free(text);
  return !out.empty();
}

}  // namespace

// Needs no Function record: the debug format comes from the current executable, or is CodeView
// when there is none. When the unmangler gives null or an empty text, the stored name is returned
// unchanged.
std::string display_name_of_stored(const char* stored_name) {
  exeinfo* current = current_exeinfo();
  int format = current != nullptr ? current->debug_format : static_cast<int>(kCodeView);
  std::string out;
  if (format == kCodeView) {
    if (take_text(cv_unmangle_ident(stored_name), out)) return out;
  } else if ((format == kBorlandOld || format == kBorlandOldV4) && !model_settings().pdb_build) {
    if (take_text(bor_unmangle_ident(stored_name, 0), out)) return out;
  }
  return stored_name;
}

// --- Function -----------------------------------------------------------------

Function::Function() = default;

// The record has no module or class, and its flag makes um_name and full_name return the stored
// name without unmangling. The caller owns it until FunctionTable::insert accepts it.
Function* Function::placeholder(const char* stored_name) {
  Function* f = new Function;
  f->name = stored_name;
  f->flags |= kFnPlaceholder;
  return f;
}

Function::~Function() {
  if (model_ != nullptr) {
    model_->function_ids().remove(id_);
    // The id is given back even during teardown, but the table, module, class and breakpoints are
    // then left alone.
    if (model_->tearing_down()) return;
    model_->functions().remove(this);
  }
  if (module != nullptr) module->functions.remove(this);
  if (klass != nullptr) klass->remove_member_function(this);
  // The breakpoints live on after the function; they only lose the mark of being one of its set
  // points.
  for (Breakpoint* bp : setpoints_) bp->flags &= ~kBpSetPoint;
}

int Function::debug_format() const {
  // The executable the function came from decides; the current one is only a fallback for
  // functions without a module or executable.
  if (module != nullptr && module->executable != nullptr) return module->executable->debug_format;
  exeinfo* current = current_exeinfo();
  return current != nullptr ? current->debug_format : static_cast<int>(kCodeView);
}

void Function::add_auto(Auto* a) {
  // In an EBP frame the arguments lie above the frame pointer and the locals below it: offset 8
  // goes to the parameters, offset -4 to the outermost block.
  if (a->frame_offset > 0) {
    parameters.append(a);
    return;
  }
  // The block is made for the first local and spans the whole function. A function without locals
  // may have none, so users of outermost have to allow for null.
  if (!outermost) outermost = std::make_unique<Block>(offset, length);
  outermost->add_auto(a);
}

// The pointer returned refers to text held by this function, so it must not be used after the
// function is deleted.
const char* Function::um_name() {
  if (display_name_) return display_name_->c_str();
  if (flags & kFnPlaceholder) return name.c_str();
  std::string out;
  bool named = false;
  int compiler = module != nullptr ? module->compiler_kind : 0;
  switch (debug_format()) {
    case kBorlandOld:
    case kBorlandOldV4:
      if (!model_settings().pdb_build) named = take_text(bor_unmangle_ident(name.c_str(), 0), out);
      break;
    case 3:
      FAULT(kFaultDbxUnmangle);
      break;
    case kCodeView:
      named = take_text(cv_unmangle_ident(name.c_str()), out);
      break;
    default:
      FAULT(kFaultUmName, compiler);
      break;
  }
  // The fallback is cached like a real result, so an unsupported format raises its fault once per
  // function and not on each call.
  display_name_ = std::make_unique<std::string>(named ? out : name);
  return display_name_->c_str();
}

const char* Function::full_name() {
  if (full_name_) return full_name_->c_str();
  if (flags & kFnPlaceholder) return name.c_str();
  std::string out;
  bool named = false;
  int format = debug_format();
  int compiler = module != nullptr ? module->compiler_kind : 0;
  switch (format) {
    case kBorlandOld:
    case kBorlandOldV4:
      if (!model_settings().pdb_build) named = take_text(bor_unmangle_ident(name.c_str(), 1), out);
      break;
    case 3:
      FAULT(kFaultDbxUnmangle);
      break;
    case kCodeView:
      // The parameter text is frozen into the cached name, so the parameters have to be complete
      // before the first call; one added later would not appear.
      out = std::string(um_name()) + parameters.parameter_text();
      named = true;
      break;
    default:
      FAULT(kFaultFullName, format, compiler);
      break;
  }
  full_name_ = std::make_unique<std::string>(named ? out : name);
  return full_name_->c_str();
}

Auto* Function::this_auto() {
  // The separate flag tells "not looked yet" from "looked and found none". Asking has a lasting
  // effect: without a "this" parameter the function is marked static, which affects
  // should_plant_entry and the listings, so the parameters must be filled in first.
  if (!this_param_asked_) {
    this_param_asked_ = true;
    this_param_ = parameters.find("this");
    if (this_param_ == nullptr) flags |= kFnStatic;
  }
  return this_param_;
}

// --- load and entry breakpoints ---------------------------------------------

std::uint32_t Function::effective_fixed_offset() const {
  // A fixed entry offset at or past the end of the code would plant the
  // entry outside the function: the prologue rule applies instead.
  return fixed_entry_offset != 0 && fixed_entry_offset < length ? fixed_entry_offset : 0;
}

void Function::load(std::uint16_t segment_number, std::uint32_t base) {
  absolute_start = base + offset;
  // With base 0x400000, offset 0x1000, length 0x40 and a fixed offset of 6, absolute_start is
  // 0x401000 and entry 0x401006. Without a usable fixed offset entry equals absolute_start,
  // although the breakpoint itself goes where entry_address puts it.
  entry = base + offset + effective_fixed_offset();
  flags |= kFnLoaded;
  setpoints_.clear();  // the previous run's set is gone
  // The eight-character comparison accepts decorated names such as "WinMain@16". The flag has to
  // be set before should_plant_entry is asked, because it overrides every exclusion in
  // is_excluded.
  const std::string& n = name;
  if (n == "WinMain" || n == "WINMAIN" || n.compare(0, 8, "WinMain@") == 0 || n == "LIBMAIN" ||
      n == "LibMain" || n.compare(0, 8, "LibMain@") == 0)
    flags |= kFnWinMain;
  if (should_plant_entry()) plant_entry_breakpoint(segment_number, base);
}

bool Function::should_plant_entry() {
  if (is_excluded()) return false;
  if (!model_option(kOptConstructorLoading)) return true;
  // These do not wait for a followed object: a constructor creates it, a static function has none,
  // and a stop was asked for explicitly.
  if (is_constructor() || stops() || (flags & kFnStatic)) return true;
  // Without a class, or with constructors that have no code, no constructor call could release the
  // waiting function, so it is planted now.
  if (klass == nullptr || !klass->constructors_have_code()) return true;
  // Every object of the class comes from a followed constructor: the other
  // member functions wait for the first one.
  klass->first_object_mark = 1;
  return false;
}

std::uint32_t Function::entry_address(std::uint16_t, std::uint32_t base) {
  std::uint32_t fixed = effective_fixed_offset();
  // A usable fixed offset decides alone. Otherwise the module's naming convention, or the default
  // one, says where the prologue ends.
  if (fixed != 0) return base + offset + fixed;
  NameConvention* convention = module != nullptr && module->convention != nullptr
                                   ? module->convention
                                   : default_convention();
  return convention->prologue_end(base + offset, length);
}

// Without a usable fixed offset, a length of 3 gives false and a length of 4 true. With a fixed
// offset of 1, a length of 3 is enough.
bool Function::has_entry_breakpoint() const { return !(effective_fixed_offset() == 0 && length <= 3); }

Breakpoint* Function::plant_entry_breakpoint(std::uint16_t segment_number, std::uint32_t base) {
  // Set before the outcome is known: a function that is too short or whose planting fails is not
  // tried again by plant_if_needed until clear_entry_flags.
  flags |= kFnEntryPlanted;
  std::uint32_t address = entry_address(segment_number, base);
  if (!has_entry_breakpoint()) return nullptr;
  return plant_breakpoint(kBpEntry, address);
}

Breakpoint* Function::plant_breakpoint(int type, std::uint32_t address) {
  if (type == 0) return nullptr;
  BreakpointSet* set = current_breakpoint_set();
  if (set == nullptr) {
    FAULT(kFaultNoSet, name.c_str());
    return nullptr;
  }
  Breakpoint* bp = new Breakpoint(this, type, address);
  int status = set->insert(bp);
  // Armed only once the set has accepted it; a refused breakpoint never touches the target.
  if (status == 0) {
    bp->arm();
    return bp;
  }
  delete bp;
  // The refused object is gone, and the breakpoint already at this address serves in its place.
  // The caller gets that one and is not told the difference.
  Breakpoint* existing = set->find(address);
  if (existing == nullptr) {
    FAULT(kFaultTbp);
    return nullptr;
  }
  if (existing->flags & kBpDeleteAfter) {
    // The existing breakpoint was due to be deleted after use. It is needed again, so the mark is
    // cleared and no fault is raised.
    existing->flags &= ~kBpDeleteAfter;
  } else if (!(module != nullptr && module->compiler_kind == 1 && status == 2)) {
    // Sharing an address is reported except for compiler_kind 1 with status 2. The report changes
    // nothing: the existing breakpoint is still returned.
    std::string where = format_pointer(static_cast<std::uintptr_t>(address));
    if (model_settings().pdb_build)
      FAULT(kFaultUnexpectedStatusPdb, status, where.c_str(), name.c_str(),
            module != nullptr ? module->name.c_str() : "", 0, (flags & kFnDeclaredOnly) ? 1 : 0);
    else
      FAULT(kFaultUnexpectedStatus, status, where.c_str(), name.c_str());
  }
  // A user stop placed first at the entry address takes the entry role, so
  // that the order of planting does not matter.
  if (type == kBpEntry && existing->type == kBpLine && existing->function == nullptr &&
      existing->stop_action() != nullptr) {
    // Changed in place, so the stop action stays attached and the address keeps a single
    // breakpoint.
    existing->type = kBpEntry;
    existing->function = this;
  }
  return existing;
}

void Function::plant_if_needed() {
  // Asks is_excluded and not should_plant_entry, so it also plants functions that load left
  // waiting for the first constructor.
  if (!(flags & kFnEntryPlanted) && !is_excluded()) plant_entry_breakpoint(0, 0);
}

void Function::plant_if_not_constructor() {
  if (!is_constructor()) plant_if_needed();
}

void Function::finish() {
  // Needs klass, the parameters and the constructor flag to be in place. For other functions the
  // holder is reset to null.
  object_holder = is_constructor() ? parameters.find_this(klass, debug_format()) : nullptr;
}

// --- exclusion and stops -------------------------------------------------------

bool Function::is_excluded() const {
  // Tested first, so the main function and any function with a stop stay active whatever filter
  // covers them.
  if ((flags & kFnWinMain) || stops()) return false;
  if (flags & (kFnExcluded | kFnOverrideExcluded | kFnDeclaredOnly | kFnStaticInit)) return true;
  if (module != nullptr && module->excluded()) return true;
  if (klass != nullptr && (klass->flags & kClassWhollyExcluded)) return true;
  // A class that is excluded but not wholly excluded still lets its constructors and destructors
  // through.
  if (klass != nullptr && (klass->flags & kClassExcluded) && !is_constructor() && !is_destructor())
    return true;
  return false;
}

// Reports the user's filters alone. A function with a stop can be filtered here and yet not
// excluded, and the constructors of an excluded class count as filtered.
bool Function::is_filtered() const {
  return (flags & kFnExcluded) || (klass != nullptr && klass->excluded()) ||
         (module != nullptr && module->excluded());
}

void Function::set_stop(bool at_entry, bool on) {
  std::uint32_t bit = at_entry ? kFnStopEntry : kFnStopExit;
  if (on)
    flags |= bit;
  else
    flags &= ~bit;
}

void Function::clear_setpoints() {
  // Moved out before the loop, so that a forget_setpoint call arriving meanwhile cannot erase from
  // the list being walked. The clear puts the moved-from vector into a defined empty state.
  std::vector<Breakpoint*> list = std::move(setpoints_);
  setpoints_.clear();
  for (Breakpoint* bp : list) bp->drop_setpoint();
}

void Function::add_setpoint(Breakpoint* bp) { setpoints_.push_back(bp); }

void Function::forget_setpoint(Breakpoint* bp) {
  setpoints_.erase(std::remove(setpoints_.begin(), setpoints_.end(), bp), setpoints_.end());
}

// --- source and frames -----------------------------------------------------------

bool Function::contains_offset(std::uint32_t address) const {
  // The sum is made in 64 bits because it can pass 32: offset 0xFFFFFFF0 with length 0x20 ends at
  // 0x100000010, where a 32-bit sum would wrap to 0x10. The end is exclusive, so a length of 0
  // contains nothing.
  return offset <= address && static_cast<std::uint64_t>(address) < static_cast<std::uint64_t>(offset) + length;
}

bool Function::source_location(SourceFile*& file, LineEntry*& line) {
  file = nullptr;
  line = nullptr;
  if (module == nullptr) return false;
  SourceFile* f = nullptr;
  LineEntry* e = nullptr;
  std::uint32_t at = entry != 0 ? entry : offset;
  if (!find_source_line(module->source_files, segment, at, offset, offset + length, f, e)) return false;
  // A line is no use without its source text: when the file cannot be located, both results stay
  // null although a line was found.
  if (!f->locate()) return false;
  file = f;
  line = e;
  return true;
}

bool Function::find_class_in_source(std::string& file, int& line) {
  file.clear();
  line = 0;
  SourceScanner* scanner = model_services().scanner;
  if (module == nullptr || module->source_files.empty() || klass == nullptr || scanner == nullptr)
    return false;
  SourceFile* first = module->source_files.front().get();
  if (!first->locate()) return false;
  std::string found;
  int found_line = 0;
  if (!scanner->classname_search(first->found_path.c_str(), klass->name.c_str(), found, found_line))
    return false;
  file = found;
  line = found_line;
  return true;
}

std::unique_ptr<AutoList> Function::visible_autos(std::uint32_t code_address) {
  // The unsigned difference checks both bounds at once: with a start of 0x401000, the address
  // 0x400FFF gives 0xFFFFFFFF and is refused. An address exactly length bytes on is accepted.
  if (code_address - absolute_start > length) {
    FAULT(kFaultAbsAddress, um_name(), static_cast<unsigned long>(absolute_start),
          static_cast<unsigned long>(code_address), static_cast<unsigned>(length));
    return nullptr;
  }
  auto list = std::make_unique<AutoList>();
  if (outermost) {
    std::vector<Block*> blocks;
    outermost->collect_containing(blocks, code_address);
    for (Block* b : blocks) list->append_copies(b->autos);
  }
  // Parameters go behind the block variables, so a search from the front meets a local before a
  // parameter of the same name.
  list->append_copies(parameters);
  return list;
}

bool Function::variable_name_at(std::uint32_t code_address, std::uint32_t target, NTFrame& frame,
                                std::string& out) {
  // Tested here because visible_autos would raise a fault for such an address; for this query it
  // simply means that there is no name.
  if (code_address - absolute_start > length) return false;
  std::unique_ptr<AutoList> visible = visible_autos(code_address);
  return visible && visible->name_at(frame.ebp(), target, out);
}

std::uint32_t Function::this_value(std::uint32_t frame_pointer, NTFrame& frame) {
  Auto* t = this_auto();
  if (t == nullptr) return 0;
  GPtr where = t->gptr(frame, frame_pointer);
  // A local GPtr points into the monitor's own memory and is read directly; any other holds an
  // address in the debugged program and has to be read through the target.
  if (where.is_local()) return where.is_null() ? 0 : where.read_long();
  return current_target().read_word(where.rm_ptr());
}

std::uint32_t Function::this_value_at(NTFrame& frame, std::uint16_t) { return this_value(frame.ebp(), frame); }

std::uint32_t Function::body_this_value(NTFrame& frame, std::uint16_t segment_number) {
  if (!outermost) return this_value_at(frame, segment_number);
  // The answer is kept, even when it is null. It depends on entry, so load has to run before the
  // first call.
  if (!body_this_asked_) {
    body_this_asked_ = true;
    std::vector<Block*> blocks;
    outermost->collect_containing(blocks, entry);
    for (Block* b : blocks) {
      // The first containing block that declares "this" wins; the parameter is used only when no
      // block has one.
      if ((body_this_ = b->autos.find("this")) != nullptr) break;
    }
    if (body_this_ == nullptr) body_this_ = parameters.find("this");
  }
  if (body_this_ == nullptr) return 0;
  GPtr where = body_this_->gptr(frame, frame.ebp());
  if (where.is_null()) return 0;
  return body_this_->type.ptype() == kKindFarPointer ? where.read_long() : where.read_short();
}

bool Function::return_value(GPtr& out, NTFrame& frame, ReturnValue& buffer) {
  std::uint32_t eax = frame.context().registers().eax;
  // Cleared first, so that a narrow value is followed by zero bytes: EAX 0xFFFF8001 as a short
  // leaves 01 80 and then zeros.
  std::memset(buffer.bytes, 0, sizeof buffer.bytes);
  switch (return_type.ptype()) {
    case kKindShort:
    case kKindUnsignedShort: {
      std::uint16_t v = static_cast<std::uint16_t>(eax);
      std::memcpy(buffer.bytes, &v, sizeof v);
      break;
    }
    case kKindSignedChar:
    case kKindUnsignedChar:
      buffer.bytes[0] = static_cast<unsigned char>(eax);
      break;
    case kKindClass:
      // For a class EAX holds the address of the object in the debugged program, so out refers
      // there and the buffer stays unused.
      out.set_address(eax);
      return true;
    case kKindFloat:
    case kKindDouble: {
      // Floating results come back on top of the x87 stack, not in EAX. The value is read as a
      // double and narrowed for a float, so the buffer holds the bytes of the declared type.
      double st0 = 0;
      if (!frame.context().read_st0(st0)) {
        out = GPtr();
        return false;
      }
      if (return_type.ptype() == kKindFloat) {
        const float f = static_cast<float>(st0);
        std::memcpy(buffer.bytes, &f, sizeof f);
      } else {
        std::memcpy(buffer.bytes, &st0, sizeof st0);
      }
      break;
    }
    default:
      std::memcpy(buffer.bytes, &eax, sizeof eax);
      break;
  }
  // out points into the caller's buffer, which therefore has to live as long as out is read.
  out.set_local(buffer.bytes);
  return true;
}

// --- lists ---------------------------------------------------------------------

void Function::format_list_entry(ReplyWriter& out) {
  std::string type_text;
  if (!is_constructor() && !is_destructor()) {
    // The text is followed by a blank even when the reader gave an empty
    // one (the Borland formats); a function without a return type has none.
    const char* decl = return_type.decl();
    if (decl != nullptr) {
      // At most 127 characters of the type are copied; the blank comes on top of them.
      type_text.assign(decl, std::min<std::size_t>(std::strlen(decl), 127));
      type_text += ' ';
    }
  }
  // The last field is inverted: 1 means included and 0 excluded. An included static function with
  // id 0x1a starts its record with "1a;static " and ends it with ";1;".
  out.record("%lx;%s%s%s%s;%d;%d;", static_cast<unsigned long>(id_), (flags & kFnStatic) ? "static " : "",
             (flags & kFnVirtual) ? "virtual " : "", type_text.c_str(), full_name(),
             static_cast<int>(protection), (flags & kFnExcluded) ? 0 : 1);
}

// Printing has a side effect: full_name fills its cache, which for CodeView fixes the parameter
// text as it is at that moment.
void Function::print() {
  const char* kind = near_far == 1 ? "Near" : near_far == 0 ? "Far" : "???";
  winout_printf("\n\n%s %s (%s)(%s)", kind, full_name(), name.c_str(), format_pointer(this).c_str());
  const char* type_text = return_type.text_or("");
  winout_printf("\n\tseg %-4x offset %-4lx Type:%s (%lx)(size:%d)",
                model_settings().pdb_build ? section : segment, static_cast<unsigned long>(offset),
                type_text, static_cast<unsigned long>(return_type.index()), static_cast<int>(return_size));
  winout_printf("\n\tLength %-4x (Code Start %-4lx Code End %-4lx)", static_cast<unsigned>(length),
                static_cast<unsigned long>(fixed_entry_offset), static_cast<unsigned long>(code_end));
  static const struct {
    std::uint32_t bit;
    const char* text;
  } names[] = {{kFnMethod, "method"}, {kFnStatic, "stat"},      {kFnConstructor, "ct"},
               {kFnDestructor, "dt"}, {kFnExported, "exp"},     {kFnStaticInit, "statinit"},
               {kFnVirtual, "v"},     {kFnDeclaredOnly, "defn"}, {kFnReturnsHidden, "rsp"},
               {kFnLeaf, "leaf"}};
  winout_printf("\n\t");
  for (const auto& n : names)
    if (flags & n.bit) winout_printf("%s ", n.text);
  winout_printf("\nModule: %s %d class %s", module ? module->name.c_str() : "", module ? module->number : 0,
                klass ? klass->name.c_str() : "");
  winout_printf("\nParameters: %s", format_pointer(&parameters).c_str());
  parameters.print("\t");
  if (outermost) outermost->print("\t");
}

// --- FunctionList ------------------------------------------------------------------

void FunctionList::remove(Function* f) {
  functions_.erase(std::remove(functions_.begin(), functions_.end(), f), functions_.end());
}

void FunctionList::list(ReplyWriter& out, std::size_t limit, bool all) const {
  std::size_t old = out.narrow_limit(limit);
  for (Function* f : functions_) {
    // Leaves the loop instead of returning, because the caller's limit has to be restored below.
    if (out.full()) break;
    if (all || !(f->flags & kFnDeclaredOnly)) f->format_list_entry(out);
  }
  out.restore_limit(old);
}

void FunctionList::list_globals(ReplyWriter& out) const {
  ProgramModel* model = program_model();
  ClassDescriptor* global = model ? model->classes().global_class() : nullptr;
  for (Function* f : functions_) {
    if (out.full()) break;
    // A ':' in the stored name shows a scope, so such a function is left out even when its class
    // link equals the global class. Without a model the comparison is with null and picks
    // functions that have no class.
    if (f->klass != global || f->name.find(':') != std::string::npos) continue;
    out.record("%lx%c%s%c%d%c%d%c", static_cast<unsigned long>(f->id()), ';', f->full_name(), ';', 0, ';',
               (f->flags & kFnExcluded) ? 0 : 1, ';');
  }
}

// --- FunctionTable -------------------------------------------------------------------

FunctionTable::FunctionTable(ProgramModel& model, std::int32_t buckets)
    : model_(model), table_(compare_name_keys, buckets, hash_name_key) {}

// Returns 0 when the function was taken, 1 for null and 2 when the stored name is already present.
// Only after 0 does the model own the record; otherwise it stays with the caller.
int FunctionTable::insert(Function* f) {
  if (f == nullptr) return 1;
  if (!index_.insert(f)) return 2;
  // Queued for table(), so a long run of inserts does not pay for the walking table until someone
  // needs it.
  unwalked_.push_back(f);
  model_.adopt(f);
  return 0;
}

Function* FunctionTable::find(const char* stored_name) {
  return index_.find(stored_name);
}

// Compares the record and not just the name: another function may hold the same stored name in the
// index.
bool FunctionTable::contains(Function* f) { return f != nullptr && find(f->name.c_str()) == f; }

void FunctionTable::remove(Function* f) {
  // Without this test, destroying a function that insert refused as a duplicate would take out the
  // other record of that name.
  if (!contains(f)) return;
  index_.erase(f->name);
  // table() first moves the queued functions over, so no pointer to f can stay behind in
  // unwalked_.
  HashTable& walks = table();
  // remove_found acts on the entry that find has just located, so nothing may come between the two
  // calls.
  if (walks.find(static_cast<NameKey*>(f)) != nullptr) walks.remove_found();
}

HashTable& FunctionTable::table() {
  for (Function* f : unwalked_) table_.insert(static_cast<NameKey*>(f));  // appended, as insert_unique would
  unwalked_.clear();
  return table_;
}

std::vector<Function*> FunctionTable::all() { return items_of<Function, NameKey>(table()); }

void FunctionTable::filter_list_match(ReplyWriter& out, Function* f) {
  out.record("%lx;%s;", static_cast<unsigned long>(f->id()), f->um_name());
}

std::vector<std::string> FunctionTable::filter_names(const std::vector<std::string>& ids) {
  std::vector<std::string> names;
  for (const std::string& id : ids) {
    Function* f = model_.function_ids().parse(id.c_str());
    if (f == nullptr) {
      // An unknown id is reported and skipped, so the result can be shorter than the list of ids.
      FAULT(kFaultTranslate, id.c_str());
      continue;
    }
    names.emplace_back(f->um_name());
  }
  return names;
}

void FunctionTable::filter_missing(const char* text) { FAULT(kFaultMre, text); }

void FunctionTable::exclude(Function* f, bool ex) {
  if (ex)
    f->flags |= kFnExcluded;
  else
    f->flags &= ~kFnExcluded;
  // Overriders follow in both directions, when the function is excluded and when it is included
  // again.
  if (model_.option(kOptVirtualExclude) && (f->flags & kFnVirtual)) model_.classes().exclude_overriders(f, ex);
}

void FunctionTable::set_excluded(const std::vector<std::string>& ids, bool ex) {
  for (const std::string& id : ids) {
    Function* f = model_.function_ids().parse(id.c_str());
    if (f == nullptr) {
      FAULT(kFaultTranslate, id.c_str());
      continue;
    }
    // A declared-only virtual function may be known by id alone. It joins the table first, since
    // the listings and the save walk only the table.
    if (model_.option(kOptVirtualExclude) && (f->flags & kFnDeclaredOnly) && (f->flags & kFnVirtual) &&
        !contains(f))
      insert(f);
    exclude(f, ex);
  }
}

void FunctionTable::set_all_excluded(bool ex) {
  for (Function* f : all()) {
    // Constructors and destructors keep their present state. The bits are set directly and not
    // through exclude, so overriders outside the table are not touched.
    if (f->is_constructor() || f->is_destructor()) continue;
    if (ex)
      f->flags |= kFnExcluded;
    else
      f->flags &= ~kFnExcluded;
  }
}

bool FunctionTable::has_stops() {
  for (Function* f : all())
    if (f->stops()) return true;
  return false;
}

bool FunctionTable::global_has_excluded() {
  ClassDescriptor* global = model_.classes().global_class();
  for (Function* f : all())
    if ((f->flags & kFnExcluded) && f->klass == global) return true;
  return false;
}

long FunctionTable::count_matching(const char* text) {
  NamePattern pattern(text);
  long n = 0;
  for (Function* f : all())
    if (pattern.matches(f->um_name())) ++n;
  return n;
}

void FunctionTable::write_list(std::FILE* stream, const char* text) {
  NamePattern pattern(text);
  // "%lx;%s;%d;%d;\n" per function, made in memory and written in large
  // pieces: a record at a time through the C library costs more than
  // making it.
  constexpr std::size_t kPiece = 64 * 1024;
  std::string list;
  list.reserve(kPiece + 1024);
  // Sixteen characters hold even a 64-bit id in hex, and an int needs at most 11 with its sign, so
  // to_chars cannot run out of room.
  char number[16];
  for (Function* f : all()) {
    const char* name = f->full_name();
    if (!pattern.matches_every_name() && !pattern.matches(name)) continue;
    list.append(number, std::to_chars(number, number + sizeof number, f->id(), 16).ptr);
    list += ';';
    list += name;
    list += ';';
    list.append(number, std::to_chars(number, number + sizeof number, static_cast<int>(f->protection)).ptr);
    list += (f->flags & kFnExcluded) ? ";0;\n" : ";1;\n";
    // Checked after a whole record, so a piece can exceed 64 KiB by part of a record; the extra
    // 1024 bytes reserved usually absorb that without a reallocation.
    if (list.size() >= kPiece) {
      std::fwrite(list.data(), 1, list.size(), stream);
      list.clear();
    }
  }
  std::fwrite(list.data(), 1, list.size(), stream);
}

void FunctionTable::list_stops(ReplyWriter& out) {
  for (Function* f : all()) {
    if (out.full()) break;
    // A function with both stops gives two records, told apart by the last field: 1 for entry, 0
    // for exit.
    if (f->flags & kFnStopEntry) out.record("%lx;%s;1;", static_cast<unsigned long>(f->id()), f->full_name());
    if (f->flags & kFnStopExit) out.record("%lx;%s;0;", static_cast<unsigned long>(f->id()), f->full_name());
  }
  out.tail("0");
}

void FunctionTable::list_excluded(ReplyWriter& out, int mode) {
  for (Function* f : all()) {
    if (out.full()) break;
    if (!(f->flags & kFnExcluded) || (f->flags & kFnStaticInit)) continue;
    bool covered = patterns_.first_matching(f->um_name()) != nullptr;
    // Mode 2 keeps the exclusions that no pattern covers, mode 3 only the covered ones; other
    // modes list both kinds.
    if ((mode == 2 && covered) || (mode == 3 && !covered)) continue;
    out.record("%lx;%s%s;%s;", static_cast<unsigned long>(f->id()), (f->flags & kFnVirtual) ? "virtual " : "",
               f->full_name(), f->klass ? f->klass->name.c_str() : "");
  }
  out.tail("0");
}

void FunctionTable::clear_entry_flags() {
  // After this plant_if_needed can plant the entries again.
  for (Function* f : all()) f->flags &= ~kFnEntryPlanted;
}

void FunctionTable::filter_drop(Function* f) {
  // Once removed here, the function is no longer in the index, so the remove call in its
  // destructor finds nothing to do.
  remove(f);
  delete f;
}

// Stops are cleared along with the exclusions, so none is left over when a filter file is read
// into the model afterwards.
void FunctionTable::filter_clear_exclusions() {
  // Every function, not only those in the table: declared-only functions
  // can be excluded by id and as overriders too.
  for (Function* f : model_.function_ids().records())
    f->flags &= ~(kFnExcluded | kFnStopEntry | kFnStopExit | kFnOverrideExcluded);
}

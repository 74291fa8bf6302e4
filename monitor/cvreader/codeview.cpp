// The reader's entry points: loading, the post-load passes, the type queries
// and the display names of stored function names; and the stubs of the older
// Borland layout, which this reader does not read.
#include <cstdlib>
#include <cstring>
#include <string>

#include "monitor/cvreader/borunma.h"
#include "monitor/cvreader/cvstate.h"
#include "monitor/cvreader/ssdir.h"
#include "monitor/reader/reader.h"
#include "monitor/reader/typekind.h"
#include "monitor/inferior/exeinfo.h"
#include "util/fault.h"
#include "util/zfile.h"

namespace {

// Serves the engine's calls into the CodeView reader on top of one shared CvState, made on first
// use and dropped by cv_reset. cv_load reads one executable into that state and the program model,
// and cv_post_process then builds and links the classes, so it has to follow the loads. Type
// queries cut the index to 16 bits and pass it to the type table. Names come back as heap copies,
// and the older layout's entry points report an error or a fault and return a neutral value.
constexpr const char* kFaultSource = "codeview";
constexpr FaultRecord kFaultNoAt{171, "ptr == 0"};
constexpr FaultRecord kFaultNoColon{180, "ptr == 0"};
// The older layout's entry points name themselves in their records.
constexpr FaultRecord kFaultBorlandModel{231, "%s"};
constexpr FaultRecord kFaultBorlandPostProcess{237, "%s"};
constexpr FaultRecord kFaultBorlandTypeSize{243, "%s"};
constexpr FaultRecord kFaultBorlandTypeStartbit{249, "%s"};
constexpr FaultRecord kFaultBorlandTypeNumberbits{255, "%s"};
constexpr FaultRecord kFaultBorlandTypeDecl{261, "%s"};
constexpr FaultRecord kFaultBorlandTypeNextTypeIndex{267, "%s"};
constexpr FaultRecord kFaultBorlandTypeClassname{273, "%s"};
constexpr FaultRecord kFaultBorlandTypeEnumName{279, "%s"};
constexpr FaultRecord kFaultBorlandTypePtype{285, "%s"};

// Null until cv_state() is first called, and again after cv_reset().
CvState* state_ = nullptr;

std::uint32_t low16(std::uint32_t index) { return index & 0xffff; }

// The copy comes from malloc and belongs to the caller, who must release it with free, not delete.
// The extra byte carries the terminator.
char* heap_copy(const std::string& text) {
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy == nullptr) out_of_memory();
  std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

// Returns the position of the terminator, so a caller can go on writing there. Text that is too
// long is cut: "int*" with size 4 leaves "int". With size 0 nothing is written, not even a
// terminator.
char* write_decl(const std::string& text, char* buffer, std::size_t size) {
  if (size == 0) return buffer;
  std::size_t n = text.size() < size - 1 ? text.size() : size - 1;
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return buffer + n;
}

}  // namespace

// References handed out here, and what they lead to in the state, end with cv_reset(); the next
// call starts with an empty state.
CvState& cv_state() {
  if (state_ == nullptr) state_ = new CvState;
  return *state_;
}

void cv_reset() {
  delete state_;
  state_ = nullptr;
}

const ReaderBuild& reader_build() {
  static constexpr ReaderBuild kBuild{false, 0xFFFFFFFBu};
  return kBuild;
}

// The CodeView build reads executables, images and frames the engine's own way.
void reader_install() {}

// --- loading -----------------------------------------------------------------------

int cv_load(std::FILE* stream, std::uint32_t base) {
  ensure_program_model();
  CvState& state = cv_state();
  // Has to come before directory.process(), as the state is shared by all loads and this file's
  // types are about to be added to it.
  state.types.mark_base();
  SsDir directory(stream, base);
  if (ExeinfoHost* host = exeinfo_host()) host->information("reformatting");
  directory.process();
  return 1;
}

void cv_post_process() {
  ProgramModel& model = ensure_program_model();
  // The order matters: virtual bases can be placed and derivation computed only when the classes
  // and their base lists exist, and the functions are finished last, after the methods have been
  // tied to their classes.
  cv_state().types.build_classes();
  model.classes().place_virtual_bases();
  model.classes().compute_derivation();
  model.module_list().finish_functions();
}

void cv_types_print() {
  winout_printf("\n\nTYPES\n");
  cv_state().types.print();
}

// --- type queries ------------------------------------------------------------------

unsigned cv_type_size(std::uint32_t index) { return cv_state().types.size(low16(index), 0); }
int cv_type_startbit(std::uint32_t index) { return cv_state().types.startbit(low16(index)); }
int cv_type_numberbits(std::uint32_t index) { return cv_state().types.numberbits(low16(index)); }

// Returns the end of the written text, not its start; see write_decl.
char* cv_type_decl(std::uint32_t index, char* buffer, std::size_t size) {
  std::string text;
  cv_state().types.decl(low16(index), text, 0);
  return write_decl(text, buffer, size);
}

std::uint32_t cv_type_next_type_index(std::uint32_t index) {
  return cv_state().types.next_type_index(low16(index), 0);
}

const char* cv_type_classname(std::uint32_t index) {
  return cv_state().types.classname(low16(index), 0);
}

const char* cv_type_enum_name(std::uint32_t index, std::int32_t value) {
  return cv_state().types.enum_name(low16(index), value);
}

int cv_type_ptype(std::uint32_t index) { return cv_state().types.ptype(low16(index), 0); }

// --- names ---------------------------------------------------------------------------

char* cv_unmangle_ident(const char* stored_name) {
  std::string text = stored_name;
  // The last '@' starts the type suffix; earlier ones belong to the class path.
  // "@Outer@Inner@::run@4097" becomes "@Outer@Inner@::run", and in the end "Outer::Inner::run".
  std::size_t at = text.rfind('@');
  if (at == std::string::npos) {
    FAULT(kFaultNoAt);
  } else {
    text.resize(at);
  }
  // A name without a leading '@' is not encoded and needs only its type suffix removed.
  if (text.empty() || text[0] != '@') return heap_copy(text);

  // '@', the class path with '@' after each class name, "::" and the member.
  std::size_t colon = text.find(':');
  if (colon == std::string::npos) {
    FAULT(kFaultNoColon);
    // Falls back to the full stored name, type suffix included.
    return heap_copy(stored_name);
  }
  std::string class_part = bor_unmangle_class(text.substr(0, colon));
  // Skips the two colons. The size test keeps substr from throwing when the text ends right after
  // a single colon.
  std::string member = colon + 2 <= text.size() ? text.substr(colon + 2) : std::string();
  if (!member.empty() && member[0] == '@') {
    member = bor_unmangle_class(member);
  } else if (member.size() >= 2 && member[0] == '~' && member[1] == '@') {
    // The '~' is set aside because bor_unmangle_class expects the path to begin with '@'; it is
    // put back before the result.
    member = std::string("~").append(bor_unmangle_class(member.substr(1)));
  }
  return heap_copy(class_part + "::" + member);
}

char* bor_unmangle_ident(const char* name, int mode) {
  // The explicit string_view selects the overload that does the decoding; passing name as it is
  // would call this function again.
  return heap_copy(bor_unmangle_ident(std::string_view(name), mode));
}

// --- the older Borland layout ----------------------------------------------------------

int borland_load(std::FILE*, std::uint32_t) {
  // The refusal is passed on through the host's set_error, not through the result, which is 1 as
  // in cv_load. Without a host nothing is reported.
  if (ExeinfoHost* host = exeinfo_host()) {
    host->set_error("Cannot handle borland debugging information");
  }
  return 1;
}

// Like the stubs below, it passes its own name to the "%s" of its fault record; the value returned
// after that is only a filler.
int borland_model() {
  FAULT(kFaultBorlandModel, "borland_model");
  return 0;
}

void borland_post_process() { FAULT(kFaultBorlandPostProcess, "borland_post_process"); }

unsigned borland_type_size(std::uint32_t) {
  FAULT(kFaultBorlandTypeSize, "borland_type_size");
  return 0;
}

int borland_type_startbit(std::uint32_t) {
  FAULT(kFaultBorlandTypeStartbit, "borland_type_startbit");
  return 0;
}

int borland_type_numberbits(std::uint32_t) {
  FAULT(kFaultBorlandTypeNumberbits, "borland_type_numberbits");
  return 0;
}

char* borland_type_decl(std::uint32_t, char* buffer, std::size_t) {
  FAULT(kFaultBorlandTypeDecl, "borland_type_decl");
  // The buffer is handed back untouched, so it holds no declaration and no terminator from here.
  return buffer;
}

std::uint32_t borland_type_next_type_index(std::uint32_t) {
  FAULT(kFaultBorlandTypeNextTypeIndex, "borland_type_next_type_index");
  return 0;
}

const char* borland_type_classname(std::uint32_t) {
  FAULT(kFaultBorlandTypeClassname, "borland_type_classname");
  return nullptr;
}

const char* borland_type_enum_name(std::uint32_t, std::int32_t) {
  FAULT(kFaultBorlandTypeEnumName, "borland_type_enum_name");
  return nullptr;
}

int borland_type_ptype(std::uint32_t) {
  FAULT(kFaultBorlandTypePtype, "borland_type_ptype");
  // Uses the type kind for "none", so a caller does not take the answer for a real type.
  return kKindNone;
}

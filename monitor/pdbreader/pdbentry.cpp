// The reader's entry points in the program-database build: loading through
// the databases that executables name, the type queries by handle, the
// display names of stored function names, and the install of the build's
// executable reader, image records and frame checks.
#include <cstdlib>
#include <cstring>
#include <string>

#include "monitor/inferior/exeinfo.h"
#include "monitor/inferior/ntframe.h"
#include "monitor/inferior/ntinfer.h"
#include "monitor/model/model.h"
#include "monitor/pdbreader/nb10.h"
#include "monitor/reader/reader.h"
#include "monitor/reader/typekind.h"
#include "util/fault.h"
#include "util/zfile.h"

namespace {

constexpr const char* kFaultSource = "nb10info";
constexpr FaultRecord kFaultNoAt{412, "ptr == 0"};

char* heap_copy(const std::string& text) {
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy == nullptr) out_of_memory();
  std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

// Makes the handle's database current; its table, or null before any.
TypeTable* table_of(std::uint32_t handle) {
  NB10infoList& infos = nb10_infos();
  infos.select(handle >> 24);
  NB10info* info = infos.current();
  return info ? &info->types() : nullptr;
}

std::uint32_t index_of(std::uint32_t handle) { return handle & 0xffffff; }

}  // namespace

// --- loading -------------------------------------------------------------------------

int cv_load_pdb(std::FILE* file, const char* path) {
  ProgramModel& model = ensure_program_model();
  model.settings().pdb_build = true;
  nb10_infos().add(file, path);
  return 1;
}

int cv_load(std::FILE*, std::uint32_t) { return 0; }

// Classes are built per database as each is read.
void cv_post_process() {}

void cv_types_print() {
  winout_printf("\n\nTYPES\n");
  if (NB10info* info = nb10_infos().current()) info->types().print();
}

// --- type queries --------------------------------------------------------------------

unsigned cv_type_size(std::uint32_t handle) {
  TypeTable* t = table_of(handle);
  return t ? t->size(index_of(handle)) : 0;
}

int cv_type_startbit(std::uint32_t handle) {
  TypeTable* t = table_of(handle);
  return t ? t->startbit(index_of(handle)) : -1;
}

int cv_type_numberbits(std::uint32_t handle) {
  TypeTable* t = table_of(handle);
  return t ? t->numberbits(index_of(handle)) : -1;
}

char* cv_type_decl(std::uint32_t handle, char* buffer, std::size_t size) {
  std::string text;
  if (TypeTable* t = table_of(handle)) t->decl(index_of(handle), text);
  if (size == 0) return buffer;
  std::size_t n = text.size() < size - 1 ? text.size() : size - 1;
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return buffer + n;
}

std::uint32_t cv_type_next_type_index(std::uint32_t handle) {
  TypeTable* t = table_of(handle);
  return t ? t->next_type_index(index_of(handle)) : 0;
}

const char* cv_type_classname(std::uint32_t handle) {
  TypeTable* t = table_of(handle);
  return t ? t->classname(index_of(handle)) : nullptr;
}

// This build knows no enumerator names.
const char* cv_type_enum_name(std::uint32_t handle, std::int32_t) {
  table_of(handle);
  return nullptr;
}

int cv_type_ptype(std::uint32_t handle) {
  TypeTable* t = table_of(handle);
  return t ? t->ptype(index_of(handle)) : kKindNone;
}

// --- names ---------------------------------------------------------------------------

char* cv_unmangle_ident(const char* stored_name) {
  std::string text = stored_name;
  std::size_t at = text.find('@');
  if (at == std::string::npos)
    FAULT(kFaultNoAt);
  else
    text.resize(at);
  return heap_copy(text);
}

// --- the build -----------------------------------------------------------------------

const ReaderBuild& reader_build() {
  static constexpr ReaderBuild kBuild{true, 0xFFFFFFFFu};
  return kBuild;
}

void reader_install() {
  if (exeinfos == nullptr) exeinfos = new ExeinfoList;
  exeinfos->set_reader(pdb_read_executable);
  NTInferior::set_image_factory([](DebugPort& port, const DebugEvent& event, const char* module_name,
                                   const char*) {
    // The event's file is not used: every header comes from memory.
    port.take_image_file(event);
    TargetAccess memory(&port);
    return NTHeader::from_memory(memory, event.image_base, module_name);
  });
  NTFrame::set_stack_check(false);
}

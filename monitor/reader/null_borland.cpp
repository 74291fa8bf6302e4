// The older-layout entry points of a reader that reads nothing: every
// executable loads without symbols and every type question gets the answer
// for "no type". Both the reader that reads nothing and the tests' fake
// readers, which answer the CodeView questions themselves, take these.
#include "monitor/reader/reader.h"
#include "monitor/reader/typekind.h"

char* bor_unmangle_ident(const char*, int) { return nullptr; }

int borland_load(std::FILE*, std::uint32_t) { return 1; }
int borland_model() { return 0; }
void borland_post_process() {}
unsigned borland_type_size(std::uint32_t) { return 0; }
int borland_type_startbit(std::uint32_t) { return 0; }
int borland_type_numberbits(std::uint32_t) { return 0; }
char* borland_type_decl(std::uint32_t, char* buffer, std::size_t) { return buffer; }
std::uint32_t borland_type_next_type_index(std::uint32_t) { return 0; }
const char* borland_type_classname(std::uint32_t) { return nullptr; }
const char* borland_type_enum_name(std::uint32_t, std::int32_t) { return nullptr; }
int borland_type_ptype(std::uint32_t) { return kKindNone; }

// The type records of one database, every question on every index (and
// some past them) before and after class building.
#include <string>

#include "tests/pdbreader/fuzz/fuzz_common.h"

namespace {

void ask_everything(const TypeTable& table) {
  for (std::uint32_t i = 0; i < table.count() + 4; ++i) {
    std::uint32_t index = 0x1000 + i;
    std::string text;
    table.size(index);
    table.ptype(index);
    table.decl(index, text);
    table.next_type_index(index);
    table.classname(index);
    table.startbit(index);
    table.numberbits(index);
    table.num_params(index);
    table.classp(index);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::fresh_run();
  ensure_program_model();
  TypeTable& table = fuzz::current_types();
  fuzz::add_records(table, data, size);
  ask_everything(table);
  table.build_classes();
  ask_everything(table);
  fuzz::fresh_run();
  return 0;
}

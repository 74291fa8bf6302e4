// One module's symbol block and source-line block, read and processed. The
// first two bytes give the symbol block's length, the next two the length
// of type records that precede the blocks.
#include <vector>

#include "monitor/inferior/exeinfo.h"
#include "tests/pdbreader/fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  std::size_t symbols_size = (data[0] | data[1] << 8) % (size - 3);
  std::size_t types_size = (data[2] | data[3] << 8) % (size - 3 - symbols_size);
  data += 4;
  size -= 4;
  fuzz::fresh_run();
  exeinfo executable(false);
  set_current_exeinfo(&executable);
  ProgramModel& model = ensure_program_model();
  TypeTable& table = fuzz::current_types();
  fuzz::add_records(table, data, types_size);
  Module* module = model.adopt(new Module);
  module->name = "fuzz.obj";
  model.modules().insert(module);
  {
    NB10msym symbols(data + types_size, symbols_size);
    symbols.process(module);
    std::size_t lines_at = types_size + symbols_size;
    NB10srcfiles lines(size - lines_at, std::vector<std::uint8_t>(data + lines_at, data + size));
    lines.reformat(module);
    table.build_classes();
  }
  set_current_exeinfo(nullptr);
  fuzz::fresh_run();
  return 0;
}

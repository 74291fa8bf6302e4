// The global-types subsection, every query on its records, and class
// building. The first two bytes give the length of a names subsection that
// precedes the types.
#include "monitor/cvreader/sstnames.h"
#include "tests/cvreader/fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  std::size_t names_size = (data[0] | (data[1] << 8)) % (size - 1);
  data += 2;
  size -= 2;
  fuzz::fresh_run();
  ensure_program_model();
  DataArea names_area;
  names_area.assign(data, names_size);
  CvState& state = cv_state();
  state.all_names.push_back(std::make_unique<SstNames>(std::move(names_area)));
  DataArea types;
  types.assign(data + names_size, size - names_size);
  state.types.read_subsection(types, state.all_names.back().get());
  fuzz::ask_every_query(state.types.count());
  cv_post_process();
  fuzz::ask_every_query(state.types.count());
  fuzz::fresh_run();
  return 0;
}

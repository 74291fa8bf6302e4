// The symbol walk over bare records, against a module and a few type
// records that make procedures with parameters.
#include "monitor/cvreader/sstnames.h"
#include "tests/cvreader/cvbuild.h"
#include "tests/cvreader/fuzz/fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::fresh_run();
  ensure_program_model();
  CvState& state = cv_state();

  cvbuild::Bytes proc;
  // Becomes type 0x1000: a procedure returning 0x0074 with 2 parameters.
  proc.u32(0x0074).u8(0).u8(0).u16(2).u32(0);
  cvbuild::Bytes mfunc;
  // Becomes type 0x1001: a member function with 1 parameter whose return type is the procedure
  // 0x1000, so the records must keep this order.
  mfunc.u32(0x1000).u32(0).u32(0).u8(0).u8(0).u16(1).u32(0).u32(0);
  DataArea types;
  cvbuild::Bytes type_bytes = cvbuild::types_subsection(
      {cvbuild::type_record(0x0008, proc), cvbuild::type_record(0x0009, mfunc)});
  types.assign(type_bytes.data(), type_bytes.size());
  cvbuild::Bytes name_bytes = cvbuild::names_subsection(
      {"m.obj", "f", "this", "a", "__$ReturnUdt", "?x", "$y", "??_C", "_a"});
  DataArea names;
  names.assign(name_bytes.data(), name_bytes.size());
  // The list owns the names; state.names and the context only point to them, so they must stay in
  // the list during the walk.
  state.all_names.push_back(std::make_unique<SstNames>(std::move(names)));
  state.names = state.all_names.back().get();
  state.types.read_subsection(types, state.names);

  Module* module = ensure_program_model().adopt(new Module);
  state.symbols.module = module;
  SymbolContext context;
  context.state = &state.symbols;
  context.types = &state.types;
  context.names = state.names;
  // The input starts directly with the first record, without the subsection's leading word.
  process_symbol_records(ByteCursor(data, size), context);
  cv_post_process();
  fuzz::fresh_run();
  return 0;
}

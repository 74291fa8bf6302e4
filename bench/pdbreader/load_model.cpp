// One timed load of a program's whole model, by the reader this program is
// linked with (monitor_pdb's or monitor_cv's), the way a run loads it: the
// executable list reads the file and hands it to the reader, which runs its
// passes. The seconds go to the result file.
//
//   pdbreader_load_pdb PROGRAM RESULT-FILE
//   pdbreader_load_cv PROGRAM RESULT-FILE
#include <windows.h>

#include <cstdio>

#include "bench/common/bench_host.h"
#include "bench/pdbreader/timing.h"
#include "monitor/inferior/exeinfo.h"
#include "monitor/model/model.h"
#include "monitor/reader/reader.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s PROGRAM RESULT-FILE\n", argv[0]);
    return 2;
  }
  benchdata::BenchHost host;
  ExeinfoList list;
  list.set_host(&host);
  exeinfos = &list;
  reader_install();
  const double seconds = benchtime::seconds([&] { return list.read_all(argv[1]) == 1; });
  // A reader that could not open what the program names says so through the
  // host, and loads nothing.
  ProgramModel* model = program_model();
  if (seconds < 0 || !host.error.empty() || model == nullptr || model->module_list().size() == 0) {
    std::fprintf(stderr, "cannot load %s: %s\n", argv[1], host.error.c_str());
    return 1;
  }
  std::printf("%s: %zu modules\n", argv[1], model->module_list().size());
  return benchtime::write_result(argv[2], seconds) ? 0 : 1;
}

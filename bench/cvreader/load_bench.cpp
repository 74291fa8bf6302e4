// Time to load a large program into the model, against a plain read and
// byte sum of the same debugging-information bytes (the floor), and how the
// time grows from half the program to the whole.
//
//   cvreader_load_bench [--skip-missing] WHOLE.exe HALF.exe [repeats]
//       two builds of the large generated program (the whole one and one of
//       half its classes and files), each with its CodeView block behind the
//       image or in a ".tds" side file (default 30 repeats); with
//       --skip-missing, missing files end the run with code 77;
//   cvreader_load_bench [modules] [repeats]
//       a program generated here instead (default 2000 modules; the smoke
//       run uses a few).
//
// A program is loaded the way a run loads it: the executable list reads the
// file (headers, the trailer or the side file), hands the stream to the
// reader, and runs the reader's post-load passes. Each load is timed twice
// over: in a fresh process (a monitor's first "load", paying for the fresh
// memory it takes), and again in a process that has loaded the program
// before (a later "load" of the same program, on the memory the previous
// one gave back). Each figure is the best of its rounds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench/common/bench_host.h"
#include "bench/common/debug_bytes.h"
#include "monitor/cvreader/cvstate.h"
#include "monitor/model/model.h"
#include "monitor/reader/reader.h"
#include "monitor/inferior/exeinfo.h"
#include "tests/cvreader/cvbuild.h"
#include "util/zfile.h"

using cvbuild::Bytes;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

using benchdata::DebugBytes;
using benchdata::file_size;
using benchdata::locate_debug_bytes;

// modules × (a class with 4 members and 4 methods, 8 functions with 2
// parameters, 3 locals and a block, a data symbol, 40 source lines).
Bytes generate(int modules) {
  std::vector<std::string> names;
  auto name = [&names](const std::string& text) {
    names.push_back(text);
    return static_cast<std::uint32_t>(names.size());
  };
  std::vector<Bytes> types;
  auto type = [&types](std::uint16_t leaf, const Bytes& body) {
    types.push_back(cvbuild::type_record(leaf, body));
    return static_cast<std::uint32_t>(0x1000 + types.size() - 1);
  };
  std::vector<cvbuild::Entry> module_entries, symbol_entries;
  std::vector<Bytes> globals;
  std::uint32_t a = name("a"), b = name("b"), x = name("x"), y = name("y"), z = name("z");
  for (int m = 0; m < modules; ++m) {
    std::string cls = "C" + std::to_string(m);
    std::uint32_t cls_name = name(cls);
    Bytes args;
    args.u16(2).u32(0x0074).u32(0x0074);
    std::uint32_t arglist = type(0x0201, args);
    Bytes mfunc;
    mfunc.u32(0x0074).u32(0).u32(0).u8(0).u8(0).u16(2).u32(arglist).u32(0);
    std::uint32_t method_type = type(0x0009, mfunc);
    Bytes methods;
    methods.u16(3).u32(method_type).u32(0);
    std::uint32_t mlist = type(0x0207, methods);
    Bytes fields;
    for (int i = 0; i < 4; ++i) {
      fields.u16(0x0406).u32(0x0074).u16(3).u32(name("m" + std::to_string(i))).u32(0).u16(4 * i);
    }
    std::vector<std::uint32_t> method_names;
    for (int i = 0; i < 4; ++i) {
      method_names.push_back(name("f" + std::to_string(i)));
      fields.u16(0x0408).u16(1).u32(mlist).u32(method_names.back());
    }
    std::uint32_t field_list = type(0x0204, fields);
    Bytes class_body;
    class_body.u16(8).u32(field_list).u16(0).u32(0).u32(0).u32(0).u32(cls_name).u16(16);
    type(0x0004, class_body);

    std::vector<Bytes> symbols = {cvbuild::compile_sym(1)};
    std::uint32_t base = static_cast<std::uint32_t>(m) * 0x1000;
    for (int f = 0; f < 8; ++f) {
      std::string fn = f < 4 ? cls + "::f" + std::to_string(f) : cls + "_free" + std::to_string(f);
      std::uint32_t offset = base + static_cast<std::uint32_t>(f) * 0x100;
      symbols.push_back(cvbuild::gproc32(name(fn), method_type, offset, 0x80, 1, 6, 0x7c));
      symbols.push_back(cvbuild::bprel32(-4, 0x0474, name("this")));
      symbols.push_back(cvbuild::bprel32(8, 0x0074, a));
      symbols.push_back(cvbuild::bprel32(12, 0x0074, b));
      symbols.push_back(cvbuild::bprel32(-8, 0x0074, x));
      symbols.push_back(cvbuild::bprel32(-12, 0x0074, y));
      symbols.push_back(cvbuild::block32(offset + 0x10, 0x20));
      symbols.push_back(cvbuild::bprel32(-16, 0x0074, z));
      symbols.push_back(cvbuild::end_sym());
      symbols.push_back(cvbuild::end_sym());
    }
    symbols.push_back(cvbuild::data32(0x0201, static_cast<std::uint32_t>(m) * 4, 2, 0x0074,
                                      name("s" + std::to_string(m))));
    globals.push_back(cvbuild::data32(0x0202, static_cast<std::uint32_t>(m) * 4 + 0x8000, 2, 0x0074,
                                      name("g" + std::to_string(m))));
    cvbuild::LineTable lines{1, {}, base, base + 0x800};
    for (int l = 0; l < 40; ++l) {
      lines.pairs.push_back({base + static_cast<std::uint32_t>(l) * 0x20, static_cast<std::uint16_t>(10 + l)});
    }
    std::uint32_t file = name("c:\\src\\" + cls + ".cpp");
    std::uint16_t index = static_cast<std::uint16_t>(m + 1);
    module_entries.push_back({0x120, index, cvbuild::module_subsection(name(cls + ".obj"), {{1, base, 0x800}})});
    symbol_entries.push_back({0x125, index, cvbuild::module_symbols(symbols)});
    symbol_entries.push_back({0x127, index, cvbuild::source_module({{file, {lines}}})});
  }
  std::vector<cvbuild::Entry> entries = module_entries;
  entries.insert(entries.end(), symbol_entries.begin(), symbol_entries.end());
  entries.push_back({0x129, 0xFFFF, cvbuild::global_symbols(globals)});
  entries.push_back({0x12b, 0xFFFF, cvbuild::types_subsection(types)});
  entries.push_back({0x12d, 0xFFFF, cvbuild::segment_map({{1, 0}, {2, 0}})});
  entries.push_back({0x130, 0xFFFF, cvbuild::names_subsection(names)});
  std::uint32_t directory = 0;
  return cvbuild::debug_info(entries, &directory);
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}


// The floor: read the block and add up its bytes.
double read_and_sum(const DebugBytes& bytes, std::vector<unsigned char>& buffer, unsigned long& sum) {
  Clock::time_point start = Clock::now();
  std::FILE* f = std::fopen(bytes.file.c_str(), "rb");
  if (f == nullptr) return -1;
  buffer.resize(static_cast<std::size_t>(bytes.size));
  std::fseek(f, bytes.offset, SEEK_SET);
  std::size_t n = std::fread(buffer.data(), 1, buffer.size(), f);
  std::fclose(f);
  unsigned long total = 0;
  for (std::size_t i = 0; i < n; ++i) total += buffer[i];
  sum += total;
  return n == buffer.size() ? seconds_since(start) : -1;
}

using benchdata::BenchHost;

void forget_program() {
  destroy_program_model();
  cv_reset();
}

struct LoadResult {
  double seconds = -1;  // -1: the program could not be read
  std::size_t modules = 0;
  std::size_t functions = 0;
};

// One load as a run makes it.
LoadResult load_here(const std::string& executable) {
  forget_program();
  BenchHost host;
  ExeinfoList list;
  list.set_host(&host);
  exeinfos = &list;
  Clock::time_point start = Clock::now();
  int read = list.read_all(executable.c_str());
  double seconds = seconds_since(start);
  LoadResult result;
  if (ProgramModel* model = program_model()) {
    result.modules = model->module_list().size();
    for (Module* m : model->module_list()) result.functions += m->functions.count();
  }
  exeinfos = nullptr;
  set_current_exeinfo(nullptr);
  list.set_host(nullptr);
  forget_program();
  if (read != 1) {
    std::fprintf(stderr, "cannot load %s: %s\n", executable.c_str(), host.error.c_str());
    return result;
  }
  result.seconds = seconds;
  return result;
}

// Loads in a process of their own. A monitor's first "load" meets a heap
// that has held no program yet (the blocks an earlier load freed would make
// the next one cheaper or dearer by how they lie): with again = 0 the child
// makes that one load. With again = n it loads the program n times more,
// each time after dropping the last, and gives the best of those (a later
// "load" of the same program). The child is this program again with
// "--load PATH N"; it writes its LoadResult to the pipe it has for standard
// output.
LoadResult load_in_child(const std::string& executable, int again) {
  int ends[2];
  if (pipe(ends) != 0) return LoadResult{};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, ends[0]);
  posix_spawn_file_actions_addclose(&actions, ends[1]);
  std::string self = fs::read_symlink("/proc/self/exe").string();
  std::string count = std::to_string(again);
  char option[] = "--load";
  char* args[] = {self.data(), option, const_cast<char*>(executable.c_str()), count.data(), nullptr};
  pid_t child = 0;
  int spawned = posix_spawn(&child, self.c_str(), &actions, nullptr, args, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(ends[1]);
  LoadResult result;
  std::size_t got = 0;
  auto* bytes = reinterpret_cast<unsigned char*>(&result);
  while (spawned == 0 && got < sizeof result) {
    ssize_t n = read(ends[0], bytes + got, sizeof result - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  close(ends[0]);
  int status = 0;
  bool ended = spawned == 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
               WEXITSTATUS(status) == 0;
  return ended && got == sizeof result ? result : LoadResult{};
}

// The child's side: the loads, the result on standard output.
int load_in_this_process(const char* executable, int again) {
  LoadResult result = load_here(executable);
  for (int i = 0; i < again && result.seconds >= 0; ++i) {
    LoadResult next = load_here(executable);
    if (next.seconds < 0) {
      result = next;
      break;
    }
    if (i == 0 || next.seconds < result.seconds) result = next;
  }
  winout_close();
  return std::fwrite(&result, sizeof result, 1, stdout) == 1 && std::fflush(stdout) == 0 ? 0 : 1;
}

struct Figures {
  std::string name;
  DebugBytes bytes;
  double floor = 1e30;
  double warm = 1e30;   // loads in this process, one after another
  double fresh = 1e30;  // loads in a process of their own
  std::size_t modules = 0;
  std::size_t functions = 0;

  bool take(const LoadResult& load, double& best) {
    if (load.seconds < 0) {
      std::fprintf(stderr, "cannot load %s\n", name.c_str());
      return false;
    }
    best = std::min(best, load.seconds);
    modules = load.modules;
    functions = load.functions;
    return true;
  }
};

// The floors and the loads: the rounds of the two programs alternate, so
// that both meet the same conditions of the machine (a shared machine's
// speed drifts over seconds). A round of later loads is a process of its
// own that loads its program a few times.
bool measure(const std::string& half, const std::string& whole, int repeats, Figures& h, Figures& w) {
  h.name = half;
  w.name = whole;
  for (Figures* f : {&h, &w}) {
    if (!locate_debug_bytes(f->name, f->bytes)) {
      std::fprintf(stderr, "no debugging information in %s\n", f->name.c_str());
      return false;
    }
  }
  std::vector<unsigned char> buffer;
  unsigned long sum = 0;
  constexpr int kLoadsAgainPerRound = 3;
  for (int r = 0; r < repeats; ++r) {
    for (Figures* f : {&h, &w}) {
      double floor = read_and_sum(f->bytes, buffer, sum);
      if (floor < 0) return false;
      f->floor = std::min(f->floor, floor);
      if (!f->take(load_in_child(f->name, 0), f->fresh)) return false;
      if (r % kLoadsAgainPerRound == 0 && !f->take(load_in_child(f->name, kLoadsAgainPerRound), f->warm))
        return false;
    }
  }
  for (const Figures* f : {&h, &w}) {
    std::printf("%s: %ld bytes of debugging information, %zu modules, %zu functions\n", f->name.c_str(),
                f->bytes.size, f->modules, f->functions);
  }
  std::printf("(byte sum of all rounds %lu)\n", sum);
  return true;
}

// A generated program as a run finds it: an executable without debugging
// information of its own and the ".tds" side file beside it.
std::string write_generated(const fs::path& dir, const char* stem, int modules) {
  Bytes bytes = generate(modules);
  fs::path exe = dir / (std::string(stem) + ".exe");
  fs::path tds = dir / (std::string(stem) + ".tds");
  std::FILE* f = std::fopen(exe.string().c_str(), "wb");
  if (f == nullptr) return {};
  std::fputs("not an image", f);
  std::fclose(f);
  f = std::fopen(tds.string().c_str(), "wb");
  if (f == nullptr) return {};
  bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  written = std::fclose(f) == 0 && written;
  return written ? exe.string() : std::string();
}

// The exit code of a run skipped for want of its files (the smoke test's
// "skipped").
constexpr int kSkipped = 77;

bool is_number(const char* text) { return *text != '\0' && std::strspn(text, "0123456789") == std::strlen(text); }

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--load") == 0) return load_in_this_process(argv[2], std::atoi(argv[3]));
  std::string whole, half;
  int repeats = 0;
  int modules = 0;
  bool skip_missing = argc > 1 && std::strcmp(argv[1], "--skip-missing") == 0;
  if (skip_missing) {
    --argc;
    ++argv;
  }
  if (argc >= 3 && !is_number(argv[1])) {
    std::error_code error;
    whole = fs::absolute(argv[1], error).string();
    half = fs::absolute(argv[2], error).string();
    if (skip_missing && (!fs::exists(whole, error) || !fs::exists(half, error))) {
      std::printf("no %s or %s: skipped\n", whole.c_str(), half.c_str());
      return kSkipped;
    }
    if (argc > 3) repeats = std::atoi(argv[3]);
    if (repeats <= 0) repeats = 30;
  } else {
    modules = argc > 1 ? std::atoi(argv[1]) : 2000;
    if (modules < 2) modules = 2;
    if (argc > 2) repeats = std::atoi(argv[2]);
    if (repeats <= 0) repeats = modules <= 100 ? 2 : 5;
  }

  // The reader's debug output goes to the working folder: a temporary one,
  // which also holds the generated program.
  std::error_code error;
  fs::path temp = fs::temp_directory_path(error) /
                  ("cvreader_bench_" + std::to_string(Clock::now().time_since_epoch().count()));
  fs::path previous = fs::current_path(error);
  if (!error) fs::create_directories(temp, error);
  if (!error) fs::current_path(temp, error);
  if (error) {
    std::fprintf(stderr, "cannot make a temporary folder\n");
    return 1;
  }
  if (modules > 0) {
    whole = write_generated(temp, "whole", modules);
    half = write_generated(temp, "half", modules / 2);
    std::printf("generated program of %d modules (and of %d)\n", modules, modules / 2);
  }

  Figures w, h;
  bool ok = !whole.empty() && !half.empty() && measure(half, whole, repeats, h, w);
  winout_close();
  fs::current_path(previous, error);
  fs::remove_all(temp, error);
  if (!ok) return 1;

  std::printf("best of %d runs\n", repeats);
  std::printf("floor (read + byte sum):   half %.4f s, whole %.4f s\n", h.floor, w.floor);
  std::printf("load in a fresh process:   half %.4f s, whole %.4f s\n", h.fresh, w.fresh);
  std::printf("load again in one process: half %.4f s, whole %.4f s\n", h.warm, w.warm);
  std::printf("whole / half debug bytes:  %.2f\n",
              static_cast<double>(w.bytes.size) / static_cast<double>(h.bytes.size));
  std::printf("load / floor (whole):      fresh %.2f, again %.2f (target at most 5)\n", w.fresh / w.floor,
              w.warm / w.floor);
  std::printf("load / floor (half):       fresh %.2f, again %.2f\n", h.fresh / h.floor, h.warm / h.floor);
  std::printf("whole / half load time:    fresh %.2f, again %.2f (target at most 2.2)\n", w.fresh / h.fresh,
              w.warm / h.warm);
  // The ratios again, in the form scripts/bench collects.
  std::printf("figure cvreader.load_floor.fresh %.2f\n", w.fresh / w.floor);
  std::printf("figure cvreader.load_floor.again %.2f\n", w.warm / w.floor);
  std::printf("figure cvreader.growth.fresh %.2f\n", w.fresh / h.fresh);
  std::printf("figure cvreader.growth.again %.2f\n", w.warm / h.warm);
  return 0;
}

// Time to load a large generated program into the model, against a plain
// read and byte sum of the same debugging-information bytes (the floor), and
// how the time grows from half the program to the whole.
//   cvreader_load_bench [modules]      (default 2000; the smoke run uses 50)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "monitor/cvreader/cvstate.h"
#include "monitor/model/model.h"
#include "monitor/reader/reader.h"
#include "tests/cvreader/cvbuild.h"

using cvbuild::Bytes;
using Clock = std::chrono::steady_clock;

namespace {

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

// Best of a few runs of both: the floor and the load.
struct Timing {
  double floor = 1e30;
  double load = 1e30;
};

Timing measure(const Bytes& bytes, int repeats) {
  std::FILE* f = std::tmpfile();
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fflush(f);
  std::uint32_t directory = bytes.data()[4] | (bytes.data()[5] << 8) | (bytes.data()[6] << 16) |
                            (static_cast<std::uint32_t>(bytes.data()[7]) << 24);
  Timing t;
  std::vector<unsigned char> buffer(bytes.size());
  volatile unsigned long sink = 0;
  for (int r = 0; r < repeats; ++r) {
    Clock::time_point start = Clock::now();
    std::rewind(f);
    std::size_t n = std::fread(buffer.data(), 1, buffer.size(), f);
    unsigned long sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += buffer[i];
    sink = sink + sum;
    t.floor = std::min(t.floor, seconds_since(start));

    destroy_program_model();
    cv_reset();
    start = Clock::now();
    std::fseek(f, static_cast<long>(directory), SEEK_SET);
    cv_load(f, 0);
    cv_post_process();
    t.load = std::min(t.load, seconds_since(start));
  }
  destroy_program_model();
  cv_reset();
  std::fclose(f);
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  int modules = argc > 1 ? std::atoi(argv[1]) : 2000;
  if (modules < 2) modules = 2;
  int repeats = modules <= 100 ? 2 : 3;
  Bytes half = generate(modules / 2);
  Bytes whole = generate(modules);
  Timing h = measure(half, repeats);
  Timing w = measure(whole, repeats);
  std::printf("program: %d modules, %zu bytes of debugging information\n", modules, whole.size());
  std::printf("floor (read + byte sum): half %.4f s, whole %.4f s\n", h.floor, w.floor);
  std::printf("load into the model:     half %.4f s, whole %.4f s\n", h.load, w.load);
  std::printf("load / floor (whole): %.2f (target at most 5)\n", w.load / w.floor);
  std::printf("whole / half load time: %.2f (target at most 2.2)\n", w.load / h.load);
  return 0;
}

// Writes the seed corpora of the reader's fuzz targets: small hand-made
// subsections, and the fixture writer's ".tds" files when they exist.
//   cvreader_fuzz_seeds OUTDIR [FIXTURE_DIR]
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "tests/cvreader/cvbuild.h"

namespace fs = std::filesystem;
using cvbuild::Bytes;

namespace {

// Creates the directory when needed; a file that cannot be opened is skipped without stopping the
// other seeds.
void write(const fs::path& dir, const std::string& name, const Bytes& bytes) {
  fs::create_directories(dir);
  std::FILE* f = std::fopen((dir / name).string().c_str(), "wb");
  if (f == nullptr) return;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

Bytes proc_type(std::uint32_t ret, std::uint16_t params) {
  Bytes b;
  b.u32(ret).u8(0).u8(0).u16(params).u32(0);
  return cvbuild::type_record(0x0008, b);
}

// Records refer to each other by index, so their order in the final list is fixed: fields 0x1000,
// methods 0x1001, member function 0x1002, class 0x1003, and so on to the modifier at 0x1009.
Bytes class_types() {
  Bytes fields;
  // The base classes here name 0x1003, the class that owns this list, and the last field names the
  // list itself, so the seed contains cycles.
  fields.u16(0x0400).u32(0x1003).u16(3).u16(0)
      .u8(0xF2).u8(0xF1)
      .u16(0x0406).u32(0x0074).u16(3).u32(2).u32(0).u16(4)
      .u16(0x0407).u32(0x0074).u16(3).u32(3).u32(0)
      .u16(0x0408).u16(1).u32(0x1001).u32(4)
      .u16(0x0403).u16(3).u32(5).u32(0).u16(0x8001).u16(0xFFFF)
      .u16(0x0401).u32(0x1003).u32(0x0474).u16(3).u16(0).u16(1)
      .u16(0x0405).u32(0x1000);
  Bytes methods;
  // The attribute is 0x13, which puts 4 into bits 2 to 4, and the type is the member function at
  // 0x1002.
  methods.u16(3 | (4 << 2)).u32(0x1002).u32(0).u32(0);
  Bytes mfunc;
  mfunc.u32(0x0003).u32(0x1003).u32(0).u8(0).u8(0).u16(0).u32(0).u32(0);
  Bytes cls;
  cls.u16(1).u32(0x1000).u16(0).u32(0).u32(0).u32(0).u32(1).u16(8);
  Bytes pointer;
  pointer.u16(10 | (2 << 5)).u16(0x0074).u16(0x1003);
  Bytes array;
  // 0x8003 announces that the size follows as a four-byte number, here 80.
  array.u32(0x1003).u32(0x0074).u32(0).u16(0x8003).u32(80).u16(0);
  Bytes enum_body;
  enum_body.u16(1).u32(0).u32(0x1000).u32(0).u32(6);
  Bytes bitfield;
  bitfield.u16(3).u16(0x75).u16(5);
  return cvbuild::types_subsection({
      cvbuild::type_record(0x0204, fields), cvbuild::type_record(0x0207, methods),
      cvbuild::type_record(0x0009, mfunc), cvbuild::type_record(0x0004, cls),
      cvbuild::type_record(0x0002, pointer), cvbuild::type_record(0x0003, array),
      cvbuild::type_record(0x0007, enum_body), cvbuild::type_record(0x0206, bitfield),
      proc_type(0x1004, 2), cvbuild::type_record(0x0001, Bytes().u16(1).u32(0x1004)),
  });
}

Bytes names() {
  // Other records refer to these by position, counting from 1: the enumeration's 6 is "Colour" and
  // the source file's 7 is the path. New names belong at the end.
  return cvbuild::names_subsection({"Shape", "x", "count", "Shape", "Red", "Colour", "c:\\src\\a.cpp"});
}

Bytes symbols() {
  // The first end closes the block and the second the procedure, so the data symbol after them
  // belongs to the module. Type 0x1008 is the two-parameter procedure from class_types().
  return cvbuild::module_symbols({
      cvbuild::compile_sym(1),
      cvbuild::gproc32(1, 0x1008, 0x20, 0x40, 1, 6, 0x3e),
      cvbuild::bprel32(8, 0x0074, 2),
      cvbuild::bprel32(-4, 0x0074, 3),
      cvbuild::register_sym(0x0074, 17, 4),
      cvbuild::block32(0x28, 0x10),
      cvbuild::bprel32(-8, 0x0074, 2),
      cvbuild::end_sym(),
      cvbuild::end_sym(),
      cvbuild::data32(0x0201, 0x8, 2, 0x0074, 3),
  });
}

Bytes source() {
  // The range 0x20 to 0x5f matches the procedure in symbols(), which starts at 0x20 and is 0x40
  // bytes long.
  return cvbuild::source_module({{7, {{1, {{0x20, 10}, {0x26, 11}, {0x30, 12}}, 0x20, 0x5f}}}});
}

Bytes directory_block() {
  std::uint32_t directory = 0;
  // Subsections that belong to no single module carry 0xFFFF in place of a module number.
  return cvbuild::debug_info(
      {{0x120, 1, cvbuild::module_subsection(1, {{1, 0x10, 0x100}})},
       {0x12b, 0xFFFF, class_types()},
       {0x125, 1, symbols()},
       {0x127, 1, source()},
       {0x129, 0xFFFF, cvbuild::global_symbols({cvbuild::data32(0x0202, 0x10, 2, 0x0074, 3)})},
       {0x12d, 0xFFFF, cvbuild::segment_map({{1, 0x1000}, {2, 0x40}})},
       {0x130, 0xFFFF, names()}},
      &directory);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUTDIR [FIXTURE_DIR]\n", argv[0]);
    return 2;
  }
  fs::path out = argv[1];
  write(out / "directory", "small", directory_block());

  Bytes n = names();
  Bytes typed;
  // The types target takes the first two bytes as the length of the names, so they must come
  // before both parts.
  typed.u16(static_cast<std::uint32_t>(n.size())).bytes(n).bytes(class_types());
  write(out / "types", "classes", typed);

  Bytes sym = symbols();
  Bytes bare;
  // Leaves out the four bytes ahead of the first record, since the symbols target starts directly
  // at a record.
  for (std::size_t i = 4; i < sym.size(); ++i) bare.u8(sym.data()[i]);
  write(out / "symbols", "function", bare);

  write(out / "srcmodule", "lines", source());

  const char* idents[] = {"@Shape@area$qv", "@Shape@$bctr$qv", "@%Vector$ti%@size$xqv",
                          "@f$qpxcuit1", "@A@$oi$qv", "_main", "@Outer@Inner@f$qr5Shape"};
  int k = 0;
  for (const char* ident : idents) write(out / "unmangle", "name" + std::to_string(k++), Bytes().text(ident));

  if (argc > 2) {
    // With an error code, an unreadable fixture directory adds no seeds and does not end the
    // program.
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(argv[2], error)) {
      if (entry.path().extension() == ".tds") {
        fs::create_directories(out / "directory");
        fs::copy_file(entry.path(), out / "directory" / entry.path().filename(),
                      fs::copy_options::overwrite_existing, error);
      }
    }
  }
  return 0;
}

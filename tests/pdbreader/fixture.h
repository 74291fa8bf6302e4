// What the program-database reader's fixture tests share: the writer's
// debuggees and their model files, a folder of the test's own with an
// executable and its database staged in it, and a load through the
// executable reader of this build.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "monitor/inferior/exeinfo.h"
#include "monitor/model/model.h"
#include "platform/mspdb40/mspdb40.h"
#include "tests/inferior/fake_memory.h"
#include "tests/inferior/temp_dir.h"

#ifndef PDBREADER_FIXTURE_DIR
#define PDBREADER_FIXTURE_DIR ""
#endif

namespace pdbfixture {

namespace fs = std::filesystem;
using Json = nlohmann::json;

inline fs::path fixture_dir() { return PDBREADER_FIXTURE_DIR; }

// The debuggees with a model file, sorted; one empty name when the win32
// build has made none (the test then skips).
std::vector<std::string> debuggees();

// NAME.model.json, or a discarded value.
Json read_model(const std::string& name);

// NAME.pdb.exe or NAME.pdb.dll ("" when neither is there).
fs::path image_of(const std::string& name);

std::vector<std::uint8_t> read_bytes(const fs::path& path);
void write_bytes(const fs::path& path, const std::vector<std::uint8_t>& bytes);

// The file offset of the "NB10" record in an image's bytes (npos: none).
std::size_t nb10_offset(const std::vector<std::uint8_t>& image);

// The image laid out in memory as the loader lays it out, at its preferred
// base (returned).
std::uint32_t map_image(FakeTargetMemory& memory, const std::vector<std::uint8_t>& image);

// Replies of the executable reader, kept for the test to read.
class RecordingHost : public ExeinfoHost {
 public:
  void information(const char* text) override { info.push_back(text); }
  void set_error(const char* text) override { error = text; }
  void create_module_table() override {}
  Module* last_module() override { return nullptr; }
  Module* module_after(Module*) override { return nullptr; }
  void relocate_module(Module*, std::int32_t, exeinfo&) override {}
  void load_modules() override {}
  void plant_entry_breakpoints() override {}

  std::vector<std::string> info;
  std::string error;
};

// A fresh model and reader, in a folder of the test's own.
class LoadTest : public InTempDir {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Reads the executable at path (relative to the test's folder) as this
  // build's reader does; the executable record stays the test's.
  int load(const std::string& path, bool is_dll = false);
  // Copies NAME's image (named as, when given) and NAME.pdb into the
  // test's folder: the image's name there ("" when there is none).
  std::string stage(const std::string& name, const std::string& as = "");
  // The type server of the database at path through the access library,
  // open until the test ends; null when it does not open.
  PdbTypeServer* type_server(const std::string& path, std::uint32_t signature);

  std::unique_ptr<ProgramModel> model_;
  RecordingHost host_;
  ExeinfoList list_;
  std::vector<std::unique_ptr<exeinfo>> executables_;
  std::vector<PdbDatabase*> databases_;
};

// The signature of the image's "NB10" record (0 when it has none).
std::uint32_t nb10_signature(const std::vector<std::uint8_t>& image);

}  // namespace pdbfixture

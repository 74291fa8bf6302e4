// The program databases of a run: one NB10info per executable whose debug
// directory names a database, numbered from 1 in the order they are read.
// A type handle of this build is the database's number in bits 24-31 and
// the type index inside that database in bits 0-23.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "monitor/pdbreader/nb10type.h"
#include "platform/mspdb40/mspdb40.h"

class Block;
class Function;
class Module;

// The symbol records of one module, made when the module is read and
// turned into the engine's records at reformat time.
class NB10msym {
 public:
  // The block stays the caller's and must live as long as this.
  NB10msym(const std::uint8_t* block, std::size_t size);
  ~NB10msym();
  NB10msym(const NB10msym&) = delete;
  NB10msym& operator=(const NB10msym&) = delete;

  // Makes module current and runs every record's processing in order.
  void process(Module* module);
  std::size_t count() const { return records_.size(); }

  struct Record;

 private:
  std::vector<std::unique_ptr<Record>> records_;
};

// The source-line block of one module.
class NB10srcfiles {
 public:
  NB10srcfiles(std::size_t size, std::vector<std::uint8_t> block) : size_(size), block_(std::move(block)) {}
  // The module's source files and line tables.
  void reformat(Module* module);

 private:
  std::size_t size_;
  std::vector<std::uint8_t> block_;
};

// What the symbol walk carries from record to record and module to module.
struct SymbolWalk {
  Module* module = nullptr;
  Function* function = nullptr;
  std::int32_t remaining = 0;  // parameters the current function still expects
  std::vector<Block*> open_blocks;
  bool memory_model_set = false;
};
SymbolWalk& symbol_walk();

class NB10info {
 public:
  explicit NB10info(std::uint32_t number) : types_(number) {}
  ~NB10info();
  NB10info(const NB10info&) = delete;
  NB10info& operator=(const NB10info&) = delete;

  // Reads the record after "NB10" from file, opens the database and reads
  // its modules and types; 1 when read. The file is closed on every path.
  int open(std::FILE* file, const char* path);
  void reformat();

  TypeTable& types() { return types_; }
  std::uint32_t number() const { return types_.database(); }
  std::size_t module_count() const { return modules_.size(); }

 private:
  struct ModuleSlot {
    Module* module = nullptr;
    std::unique_ptr<NB10msym> symbols;
    std::unique_ptr<NB10srcfiles> lines;
    std::vector<std::uint8_t> symbol_block;
  };
  void read_modules();
  void read_module(PdbModule* module, const char* name, std::int32_t size);
  void read_types();

  PdbDatabase* database_ = nullptr;
  PdbTypeServer* type_server_ = nullptr;
  PdbModuleServer* module_server_ = nullptr;
  TypeTable types_;
  std::vector<std::unique_ptr<ModuleSlot>> modules_;
};

class NB10infoList {
 public:
  // Adds a database read from file (positioned after "NB10"); open's result.
  int add(std::FILE* file, const char* path);
  // Numbers of 1 and more make that database current; others leave it.
  void select(std::uint32_t number);
  NB10info* current() const { return current_; }
  NB10info* at(std::uint32_t number) const {
    return number >= 1 && number <= infos_.size() ? infos_[number - 1].get() : nullptr;
  }
  std::size_t count() const { return infos_.size(); }

 private:
  std::vector<std::unique_ptr<NB10info>> infos_;
  NB10info* current_ = nullptr;
};

NB10infoList& nb10_infos();
// The stored names of functions and members: name "@" type (as "%s@%hx"
// prints them) and class "::" name. Made for every function and member of
// a program, so without printf.
std::string typed_name(const char* name, std::uint16_t type);
std::string member_name(const char* class_name, const char* name);

// Forgets every database and the symbol walk (tests start each run afresh).
void nb10_reset();

// The executable's debug-directory entry names a database: 1 with the file
// just after "NB10".
int find_nb10_record(std::FILE* file);
// This build's executable reader (ExeinfoList::set_reader).
class exeinfo;
int pdb_read_executable(exeinfo& executable, const char* path);
// Loads the database of an executable whose file stands after "NB10".
int cv_load_pdb(std::FILE* file, const char* path);

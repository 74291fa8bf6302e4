// The container reader and the streams read from it: whatever the bytes,
// reading ends with a code, and what a sound read serves lies inside the
// database (every byte of every record and block is touched).
#include <cstddef>
#include <cstdint>

#include "platform/mspdb40/database.h"
#include "platform/mspdb40/mspdb40.h"

namespace {

volatile std::uint8_t sink;

void touch(const std::uint8_t* data, std::size_t size) {
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i < size; ++i) sum = static_cast<std::uint8_t>(sum + data[i]);
  sink = sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  mspdb::Database database;
  if (database.read(data, size) != kPdbOk) return 0;
  for (std::uint32_t ti = database.first_type(); ti < database.type_end(); ++ti) {
    const std::uint8_t* record = database.type_record(ti);
    touch(record, 2 + static_cast<std::size_t>(record[0] | record[1] << 8));
  }
  for (const mspdb::Module& module : database.modules()) {
    mspdb::Block symbols = database.symbols(module);
    mspdb::Block lines = database.lines(module);
    touch(symbols.data, symbols.size);
    touch(lines.data, lines.size);
  }
  return 0;
}

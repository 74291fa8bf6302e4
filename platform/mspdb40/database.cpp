/*
 * Turns the bytes of a program database into streams held in memory and decodes three of them. The
 * read runs in a fixed order: container, identity, types, modules. The later steps index the
 * stream table that the first one fills, and the first error stops the chain. The accessors then
 * hand out pointers into those streams without checking sizes again, because the read has already
 * compared every offset and size with the stream it points into.
 */
#include "platform/mspdb40/database.h"

#include "platform/mspdb40/mspdb40.h"
#include "util/bytes.h"

namespace mspdb {
namespace {

// Streams every database has, by number.
constexpr std::size_t kIdentityStream = 1;
constexpr std::size_t kTypeStream = 2;
constexpr std::size_t kModuleInfoStream = 3;

constexpr std::uint32_t kModuleHeaderSignature = 0xFFFFFFFF;
constexpr std::size_t kModuleHeaderSize = 64;
constexpr std::size_t kModuleRecordSize = 48;
constexpr std::uint32_t kTypeIndexLimit = 0xFFFF;  // indices are 16 bits

ByteCursor cursor_of(const Stream& stream) { return ByteCursor(stream.data(), stream.size()); }

}  // namespace

// Expects a fresh object, since type offsets and modules are appended to their vectors.
std::int32_t Database::read(const std::uint8_t* data, std::size_t size) {
  std::int32_t error = read_container(data, size, &streams_);
  // Streams count from 0, so module information at number 3 needs at least four of them.
  if (error == kPdbOk && streams_.size() <= kModuleInfoStream) error = kPdbErrNoStream;
  if (error == kPdbOk) error = read_identity();
  if (error == kPdbOk) error = read_types();
  if (error == kPdbOk) error = read_modules();
  // Drops whatever the earlier steps stored, so a failed read leaves an empty database.
  if (error != kPdbOk) *this = Database();
  return error;
}

std::int32_t Database::read_identity() {
  ByteCursor identity = cursor_of(streams_[kIdentityStream]);
  identity.get_u32();  // version
  signature_ = identity.get_u32();
  age_ = identity.get_u32();
  return identity.ok() ? kPdbOk : kPdbErrIdentity;
}

std::int32_t Database::read_types() {
  const Stream& stream = streams_[kTypeStream];
  ByteCursor header = cursor_of(stream);
  header.get_u32();  // version
  std::uint32_t header_size = header.get_u32();
  std::uint32_t first = header.get_u32();
  std::uint32_t end = header.get_u32();
  std::uint32_t record_bytes = header.get_u32();
  // The header size is compared with the stream before it is subtracted, so the difference cannot
  // wrap. With a stream of 100 bytes and a header of 56, at most 44 record bytes pass.
  if (header.error() || header_size < header.offset() || header_size > stream.size() ||
      record_bytes > stream.size() - header_size || first > end || end > kTypeIndexLimit) {
    return kPdbErrTypeHeader;
  }
  // A record is at least its length and its leaf.
  std::uint32_t count = end - first;
  // Bounds the count before the reserve: 40 record bytes can hold at most 10 records.
  if (count > record_bytes / 4) return kPdbErrTypeRecord;
  ByteCursor records(stream.data() + header_size, record_bytes);
  type_offsets_.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    // Offsets count from the start of the stream and point at the length field. With a header of
    // 56 and a first record of length 14, the second record is at 56 + 2 + 14 = 72.
    std::size_t at = header_size + records.offset();
    std::uint16_t length = records.get_u16();
    if (records.error() || length < 2 || !records.skip(length)) return kPdbErrTypeRecord;
    type_offsets_.push_back(static_cast<std::uint32_t>(at));
  }
  first_type_ = first;
  type_end_ = end;
  return kPdbOk;
}

std::int32_t Database::read_modules() {
  const Stream& stream = streams_[kModuleInfoStream];
  ByteCursor header = cursor_of(stream);
  std::uint32_t signature = header.get_u32();
  header.skip(20);  // version, age, the global streams
  std::uint32_t records_size = header.get_u32();
  // A stream shorter than the header fails here, before the values read above are relied on.
  if (stream.size() < kModuleHeaderSize || signature != kModuleHeaderSignature ||
      records_size > stream.size() - kModuleHeaderSize) {
    return kPdbErrModuleHeader;
  }
  ByteCursor records(stream.data() + kModuleHeaderSize, records_size);
  while (!records.at_end()) {
    // Takes all 48 bytes at once, so the fields left unread are passed over and the names follow
    // directly.
    ByteCursor fixed = records.take(kModuleRecordSize);
    fixed.skip(26);  // the first contribution and the flags
    Module module;
    module.stream = fixed.get_u16();
    module.symbol_size = fixed.get_u32();
    module.line_size = fixed.get_u32();
    module.name = records.get_cstring();
    module.object_name = records.get_cstring();
    if (records.error()) return kPdbErrModuleRecord;
    // Records start on multiples of 4 counted from the first one: offset 77 needs 3 bytes, offset
    // 80 none. The last record may end without its padding.
    std::size_t pad = (4 - records.offset() % 4) % 4;
    records.skip(pad < records.remaining() ? pad : records.remaining());
    if (std::int32_t error = check_module(module)) return error;
    modules_.push_back(std::move(module));
  }
  return kPdbOk;
}

// Makes sure both blocks of a module fit its stream, which symbols() and lines() depend on. The
// sum is taken in 64 bits, as two large 32-bit sizes could wrap to a small one.
std::int32_t Database::check_module(const Module& module) const {
  std::uint64_t wanted = std::uint64_t{module.symbol_size} + module.line_size;
  if (module.stream == kNoStream) return wanted == 0 ? kPdbOk : kPdbErrModuleStream;
  if (module.stream >= streams_.size() || wanted > streams_[module.stream].size()) {
    return kPdbErrModuleStream;
  }
  return kPdbOk;
}

const std::uint8_t* Database::type_record(std::uint32_t index) const {
  if (index < first_type_ || index >= type_end_) return nullptr;
  return streams_[kTypeStream].data() + type_offsets_[index - first_type_];
}

Block Database::symbols(const Module& module) const {
  if (module.stream == kNoStream) return {};
  return {streams_[module.stream].data(), module.symbol_size};
}

// The lines follow directly behind the symbols in the same stream.
Block Database::lines(const Module& module) const {
  if (module.stream == kNoStream) return {};
  return {streams_[module.stream].data() + module.symbol_size, module.line_size};
}

}  // namespace mspdb

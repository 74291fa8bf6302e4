#include <cstring>

#include "platform/mspdb40/database.h"
#include "platform/mspdb40/mspdb40.h"
#include "util/bytes.h"

namespace mspdb {
namespace {

// The header text; the page size follows it at offset 44.
constexpr char kMagic[] = "Microsoft C/C++ program database 2.00\r\n\x1a" "JG\0";
constexpr std::size_t kMagicSize = sizeof kMagic;
constexpr std::size_t kHeaderSize = 60;  // up to the directory's page numbers

std::uint64_t pages_of(std::uint64_t bytes, std::uint32_t page_size) {
  return (bytes + page_size - 1) / page_size;
}

bool valid_page_size(std::uint32_t size) {
  return size == 512 || size == 1024 || size == 2048 || size == 4096;
}

struct Pages {
  const std::uint8_t* data;
  std::uint32_t page_size;
  std::uint32_t page_count;
};

// Copies size bytes together from the pages the list names next. The caller
// has checked that size fits the file and that the list holds its numbers.
std::int32_t gather(const Pages& pages, std::uint32_t size, ByteCursor* list, Stream* out) {
  out->resize(size);
  std::uint32_t done = 0;
  while (done < size) {
    std::uint32_t page = list->get_u16();
    if (list->error()) return kPdbErrStreamSize;
    if (page >= pages.page_count) return kPdbErrPage;
    std::uint32_t n = size - done < pages.page_size ? size - done : pages.page_size;
    std::memcpy(out->data() + done, pages.data + std::size_t{page} * pages.page_size, n);
    done += n;
  }
  return kPdbOk;
}

}  // namespace

std::int32_t read_container(const std::uint8_t* data, std::size_t size,
                            std::vector<Stream>* streams) {
  streams->clear();
  if (size < kHeaderSize || std::memcmp(data, kMagic, kMagicSize) != 0) return kPdbErrFormat;
  ByteCursor header(data + kMagicSize, kHeaderSize - kMagicSize);
  std::uint32_t page_size = header.get_u32();
  header.get_u16();  // the free-page map: every page is read as the directory says
  std::uint32_t page_count = header.get_u16();
  std::uint32_t directory_size = header.get_u32();
  if (!valid_page_size(page_size)) return kPdbErrPageSize;
  std::uint64_t file_pages_bytes = std::uint64_t{page_count} * page_size;
  if (file_pages_bytes > size) return kPdbErrPageCount;
  if (directory_size > file_pages_bytes) return kPdbErrDirectory;
  std::uint64_t directory_pages = pages_of(directory_size, page_size);
  if (kHeaderSize + 2 * directory_pages > page_size) return kPdbErrDirectory;

  const Pages pages{data, page_size, page_count};
  ByteCursor directory_list(data + kHeaderSize, 2 * directory_pages);
  Stream directory;
  if (std::int32_t error = gather(pages, directory_size, &directory_list, &directory)) return error;

  ByteCursor entries(directory.data(), directory.size());
  std::uint32_t count = entries.get_u32();
  if (entries.error() || count > entries.remaining() / 8) return kPdbErrStreamCount;
  std::vector<std::uint32_t> sizes(count);
  std::uint64_t total_pages = 0;
  for (std::uint32_t& stream_size : sizes) {
    stream_size = entries.get_u32();
    entries.get_u32();
    total_pages += pages_of(stream_size, page_size);
  }
  // In a sound file every page belongs to one stream at most, which bounds
  // what the streams' copies take by the size of the file.
  if (total_pages > page_count || 2 * total_pages > entries.remaining()) return kPdbErrStreamSize;
  streams->resize(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    if (std::int32_t error = gather(pages, sizes[i], &entries, &(*streams)[i])) {
      streams->clear();
      return error;
    }
  }
  return kPdbOk;
}

}  // namespace mspdb

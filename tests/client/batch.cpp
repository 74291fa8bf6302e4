/*
 * Decodes one batch of events from raw memory without reading past the size given. The two header
 * fields are parsed first, then a cursor walks the pairs of NUL-ended strings up to the end that
 * the header claims or the view allows, whichever comes first. The count is compared last, so a
 * failure can still leave decoded events behind.
 */
#include "tests/client/batch.h"

#include <cstring>

namespace monclient {
namespace {

// Four characters of count and a NUL, then eight of byte length and a NUL: 4 + 1 + 8 + 1.
constexpr size_t kHeaderSize = 14;

// A right-aligned decimal field: blanks, then at least one digit.
bool read_field(const unsigned char* p, size_t width, size_t* value) {
  size_t i = 0;
  while (i < width && p[i] == ' ') ++i;
  if (i == width) return false;
  size_t n = 0;
  for (; i < width; ++i) {
    // A blank after the first digit is refused too: "  12" reads as 12, but "1 2" fails.
    if (p[i] < '0' || p[i] > '9') return false;
    n = n * 10 + (p[i] - '0');
  }
  *value = n;
  return true;
}

bool fail(std::string* error, const char* reason) {
  if (error) *error = reason;
  return false;
}

}  // namespace

bool decode_event_batch(const unsigned char* text, size_t size, EventBatch* batch,
                        std::string* error) {
  *batch = EventBatch();
  if (size < kHeaderSize) return fail(error, "batch header cut short");
  size_t count = 0;
  if (!read_field(text, 4, &count) || text[4] != 0) return fail(error, "bad event count field");
  if (!read_field(text + 5, 8, &batch->bytes) || text[13] != 0) {
    return fail(error, "bad byte length field");
  }
  batch->count = static_cast<int>(count);
  // A length beyond the view still leaves the events that lie inside it.
  const bool beyond = batch->bytes > size - kHeaderSize;
  const char* const kBeyond = "byte length beyond the view";

  const unsigned char* p = text + kHeaderSize;
  // If the header claims 400 bytes and 4 follow it, the walk stops after those 4.
  const unsigned char* end = p + (beyond ? size - kHeaderSize : batch->bytes);
  while (p < end) {
    const void* name_end = std::memchr(p, 0, end - p);
    if (name_end == nullptr) return fail(error, beyond ? kBeyond : "event name cut short");
    Event event;
    event.name.assign(reinterpret_cast<const char*>(p),
                      static_cast<const unsigned char*>(name_end) - p);
    p = static_cast<const unsigned char*>(name_end) + 1;
    // A name may end exactly at the end, which leaves no bytes to search for the fields.
    const void* fields_end = p < end ? std::memchr(p, 0, end - p) : nullptr;
    if (fields_end == nullptr) return fail(error, beyond ? kBeyond : "event fields cut short");
    event.fields.assign(reinterpret_cast<const char*>(p),
                        static_cast<const unsigned char*>(fields_end) - p);
    p = static_cast<const unsigned char*>(fields_end) + 1;
    batch->events.push_back(std::move(event));
  }
  if (beyond) return fail(error, kBeyond);
  if (batch->events.size() != count) return fail(error, "event count disagrees with the events");
  return true;
}

}  // namespace monclient

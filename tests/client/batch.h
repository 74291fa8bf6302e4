// Reading an "events" reply as the user interface does: the batch header
// (count and byte length) and the events, each a name and its fields.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace monclient {

struct Event {
  std::string name;
  std::string fields;
};

struct EventBatch {
  int count = 0;      // the header's count
  size_t bytes = 0;   // the header's byte length of the events
  std::vector<Event> events;
};

// Decodes the batch that starts at text (the view from offset 32), of which
// size bytes may be read. false with a reason when the layout is broken: a
// header that is not two NUL-ended decimal fields, a length beyond the view,
// an event cut short, or a count that disagrees with the events; the
// events read before the fault stay in batch.
bool decode_event_batch(const unsigned char* text, size_t size, EventBatch* batch,
                        std::string* error);

}  // namespace monclient

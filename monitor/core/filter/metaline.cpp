/*
 * Removes all whitespace from a meta line and, if "#store" is left, copies the current reply's
 * name and text, provided the status is one of the two storable ones.
 */
#include "monitor/core/filter/metaline.h"

#include <cctype>

#include "monitor/core/vocab.h"
#include "monitor/core/xdata.h"

namespace {
constexpr int kStorableStatus[] = {kReplyCreate, kReplyExpandedData};
}  // namespace

void MetaLineStore::process(const std::string& line) {
  std::string word;
  for (char c : line) {
    if (!std::isspace(static_cast<unsigned char>(c))) word += c;
  }
  if (word == "#store") {
    const int status = xdata_.status();
    bool storable = false;
    for (int s : kStorableStatus) storable = storable || s == status;
    if (storable) {
      name_ = xdata_.reply_name();
      text_ = xdata_.reply_text();
    } else {
      std::fprintf(out_, "\nInvalid store attempt on message type %d", status);
    }
  }
  // Set last and for every line, known or not; set earlier, it would overwrite the status that the
  // store test reads.
  xdata_.set_status(kCmdMeta);
}

// The names subsection: every name that the other records refer to by its
// 1-based number. Kept for the whole run; the texts live in its data area.
#pragma once

#include <cstdint>
#include <vector>

#include "monitor/cvreader/dataarea.h"

class SstNames {
 public:
  explicit SstNames(DataArea area);

  // Name number index; "" (and a fault record) when there is no such name.
  const char* lookup(std::uint32_t index) const;
  std::uint32_t count() const { return static_cast<std::uint32_t>(starts_.size()); }

 private:
  DataArea area_;
  std::vector<std::uint32_t> starts_;
};

// Name number index of names, which may be null (an executable without a
// names subsection): "" and a fault record then.
const char* lookup_name(const SstNames* names, std::uint32_t index);

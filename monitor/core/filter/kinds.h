// The message-kind filter: whole kinds of calls that "configure" drops from
// the report, by the kind of function called and the creation type of the
// object it is called on.
#pragma once

#include <cstdint>
#include <memory>

#include "monitor/core/mdesc.h"

enum MessageKindBit : std::uint32_t {
  kExConstructors = 0x1,    // ExFC
  kExDestructors = 0x2,     // ExFD
  kExMembers = 0x4,         // ExFM: member functions but constructors and destructors
  kExGlobals = 0x8,         // ExFG: functions that are not members
  kExHeap = 0x10,           // ExOH
  kExAutomatic = 0x20,      // ExOA
  kExStatic = 0x40,         // ExOS
  kExTemporary = 0x80,      // ExOT
  kExBaseParts = 0x100,     // ExOB
  kExAggregates = 0x200,    // ExOAG
};

class MessageKindFilter {
 public:
  MessageKindFilter() : own_(std::make_unique<std::uint32_t>(0)), word_(own_.get()) {}

  // The word "configure" switches.
  std::uint32_t* word() const { return word_; }
  // Another word takes over (the Monitor's), with the bits of this one.
  void set_word(std::uint32_t* word) {
    *word = *word_;
    word_ = word;
  }
  // Clears keep when the call is of a dropped kind; never sets keep, never
  // touches stop.
  void apply(const mdesc& message, CallDecision& decision) const;

 private:
  std::unique_ptr<std::uint32_t> own_;
  std::uint32_t* word_;
};

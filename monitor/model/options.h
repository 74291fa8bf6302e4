// The monitor's option word and the bucket counts of its tables: the
// controller keeps and switches them, the model reads them.
#pragma once

#include <cstdint>

// Bits of the controller's option word.
enum ControlOption : std::uint32_t {
  kOptBreakOnInvalid = 0x1,
  kOptLoadCore = 0x2,
  kOptVirtualExclude = 0x8,
  kOptIncrementalLoading = 0x10,
  kOptEventsBlocked = 0x400,
  kOptGccInlineNew = 0x800,
  kOptBreakOnDwc = 0x1000,
  kOptBreakOnDwa = 0x2000,
  kOptStressUif = 0x10000,
  kOptCygnus256 = 0x20000,
  kOptConstructorLoading = 0x40000,
  kOptLoadAttach = 0x80000,
  kOptFullReferencing = 0x200000,
  kOptFRef = 0x400000,
  kOptThisAutoCheck = 0x800000,
  kOptAutoGeneralise = 0x1000000,
  kOptGeodesicSupport = 0x8000000,
  kOptSourcePathPriority = 0x40000000,
};

// Bucket counts of the model's tables, as monitor.ini may set them.
struct TableSizes {
  std::int32_t nfunctions = 1024;
  std::int32_t breakpoint_buckets = 1024;
  std::uint32_t nmodules = 256;
  std::uint32_t nclasses = 1024;
  std::uint32_t nglobals = 2048;
  std::uint32_t nconsts = 2048;
  std::uint32_t nlibraries = 250;
};

inline constexpr TableSizes kDefaultTableSizes{};

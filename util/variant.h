// Build options of the utility library. One source serves every deliverable;
// the deliverable's variant is chosen by a compile definition that
// util_add_variant() (util/CMakeLists.txt) sets:
//
//   UTIL_VARIANT_MONITOR   monitor_cv, monitor_pdb and binkind (the default)
//   UTIL_VARIANT_EVALMOD   the expression evaluator's 16-bit build
//   UTIL_VARIANT_SRCSCAN   the source scanner library's 16-bit build
//   UTIL_VARIANT_HOOK      the DOS bridge program
//   UTIL_VARIANT_DORVPMDB  the resident debugger kernel
//
// binkind is the monitor's build without the containers; it needs no switch
// in the sources because it only leaves files out.
#pragma once

#if !defined(UTIL_VARIANT_EVALMOD) && !defined(UTIL_VARIANT_SRCSCAN) && \
    !defined(UTIL_VARIANT_HOOK) && !defined(UTIL_VARIANT_DORVPMDB)
#define UTIL_VARIANT_MONITOR 1
#endif

#if defined(UTIL_VARIANT_MONITOR)
#define UTIL_16BIT 0
#else
#define UTIL_16BIT 1
#endif

// What each build carries (1 = present).
#if defined(UTIL_VARIANT_MONITOR)
#define UTIL_HAS_FAULT_LOG 1
#define UTIL_HAS_SREPORT_FAULT 1
#define UTIL_HAS_VRN_ABORT 1
#define UTIL_HAS_TRACE 1
#elif defined(UTIL_VARIANT_EVALMOD)
#define UTIL_HAS_FAULT_LOG 0
#define UTIL_HAS_SREPORT_FAULT 0
#define UTIL_HAS_VRN_ABORT 0
#define UTIL_HAS_TRACE 1
#elif defined(UTIL_VARIANT_SRCSCAN)
#define UTIL_HAS_FAULT_LOG 1
#define UTIL_HAS_SREPORT_FAULT 0
#define UTIL_HAS_VRN_ABORT 0
#define UTIL_HAS_TRACE 1
#elif defined(UTIL_VARIANT_HOOK)
#define UTIL_HAS_FAULT_LOG 1
#define UTIL_HAS_SREPORT_FAULT 0
#define UTIL_HAS_VRN_ABORT 1
#define UTIL_HAS_TRACE 1
#elif defined(UTIL_VARIANT_DORVPMDB)
#define UTIL_HAS_FAULT_LOG 1
#define UTIL_HAS_SREPORT_FAULT 0
#define UTIL_HAS_VRN_ABORT 1
#define UTIL_HAS_TRACE 0
#endif

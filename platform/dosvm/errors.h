// The DOS error codes the emulated DOS returns in AX with CF set.
#pragma once

namespace dosvm {

constexpr int kErrBadFunction = 1;
constexpr int kErrFileNotFound = 2;
constexpr int kErrPathNotFound = 3;
constexpr int kErrTooManyFiles = 4;
constexpr int kErrAccessDenied = 5;
constexpr int kErrBadHandle = 6;
constexpr int kErrArenaDamaged = 7;
constexpr int kErrNoMemory = 8;
constexpr int kErrBadBlock = 9;
constexpr int kErrBadEnvironment = 10;
constexpr int kErrBadFormat = 11;
constexpr int kErrBadAccess = 12;
constexpr int kErrBadData = 13;

}  // namespace dosvm

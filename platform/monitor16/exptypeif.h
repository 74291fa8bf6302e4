// The type interface of the 16-bit MONITOR module, as the expression
// evaluator calls it. This is a stand-in: it answers from a small fixed
// program model and records every call, so that the evaluator can be tested
// without a debugged program.
//
// Arguments are 32-bit; texts, records and lists are far pointers
// (evalmod/farptr.h). A list is a DllList (util/dllist.h) whose item data are
// host pointers to the elements (names, ValueRecords or TypeSteps).
//
// The program model:
//   variables   i int -7, l long 100000, s short 300, c char 'A',
//               f float 1.5, d double 2.25, p (C *) 0x5000, obj C at 0x5000,
//               text (char *) 0x6000 -> "hello", this (C *) 0x5000,
//               odd (a record kind the evaluator does not know: 9);
//               every other name is not defined.
//   class list  C, Shape (Shape has no type).
//   struct C    16 bytes: x long, y double, next (C *); at 0x5000
//               {11, 0.5, 0x5010} and at 0x5010 {22, -1, 0}.
//   functions   twice(n) gives the long 2n; length(s) the long strlen(s).
//   methods     C::get() gives x; C::add(n) gives x + n.
//   variables' addresses: i 0x4000, l 0x4004, s 0x4008, c 0x400c, f 0x4010,
//               d 0x4018, p 0x4020, obj 0x5000, text 0x4024, this 0x4028.
//
// Type handles: 0x10 + kind for kinds 0 to 5, 0x20 for C, plus 0x100 for
// each pointer step. The size of a type is that of its kind (2, 4, 2, 1, 4, 8),
// 16 for C; the size of a pointer type is that of what it points to, so that
// pointer steps move by whole objects. A record without a type has the size
// of its kind, 4 for a pointer, 0 for a structure.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#if defined(_WIN32)
#define EXPTYPEIF_CALL __stdcall
#else
#define EXPTYPEIF_CALL
#endif

// The display form, by record kind: kinds 0 to 3 kDisplayInteger of the
// number in the record's width; 4 and 5 kDisplayReal; 6 kDisplayPointer
// (type handle, address), or kDisplayString of the text when the flag is 0;
// 7 kDisplayStruct (type handle, address); any other kind kDisplayUnknown.
inline constexpr const char* kDisplayInteger = "%d\n";
inline constexpr const char* kDisplayReal = "%g\n";
inline constexpr const char* kDisplayPointer = "ptr %x 0x%08x\n";
inline constexpr const char* kDisplayString = "\"%s\"\n";
inline constexpr const char* kDisplayStruct = "struct %x 0x%08x\n";
inline constexpr const char* kDisplayUnknown = "?\n";

extern "C" {
std::uint32_t EXPTYPEIF_CALL EXPTYPEIF_CLASSLIST();
void EXPTYPEIF_CALL EXPTYPEIF_GET_VALUE(std::uint32_t context, std::uint32_t name, std::uint32_t record);
void EXPTYPEIF_CALL EXPTYPEIF_ADDRESS_OF_NAME(std::uint32_t context, std::uint32_t name,
                                              std::uint32_t record);
void EXPTYPEIF_CALL EXPTYPEIF_GET_MEMBER(std::uint32_t address, std::uint32_t type, std::uint32_t member,
                                         std::uint32_t record);
void EXPTYPEIF_CALL EXPTYPEIF_DEREFERENCE(std::uint32_t address, std::uint32_t type, std::uint32_t record);
void EXPTYPEIF_CALL EXPTYPEIF_CALL_FUNCTION_BN(std::uint32_t name, std::uint32_t arguments,
                                               std::uint32_t record);
void EXPTYPEIF_CALL EXPTYPEIF_CALL_MEMBER_FUNCTION(std::uint32_t address, std::uint32_t type,
                                                   std::uint32_t name, std::uint32_t arguments,
                                                   std::uint32_t record);
void EXPTYPEIF_CALL EXPTYPEIF_DISPLAY(std::uint32_t buffer, std::uint32_t record);
std::uint32_t EXPTYPEIF_CALL EXPTYPEIF_SIZE_OF_TYPE(std::uint32_t record);
std::uint32_t EXPTYPEIF_CALL EXPTYPEIF_GENERATE_CAST_TYPES(std::uint32_t steps);
std::uint16_t EXPTYPEIF_CALL EXPTYPEIF_CONVERT(std::uint32_t type);
}

// The calls since the last clear, one text each with the arguments decoded:
// a record as {kind type flag value}, a list as [a, b], a text quoted.
const std::vector<std::string>& monitor16_calls();
void monitor16_clear_calls();

// Record kinds of the CodeView subsections in the Borland flavour. Each kind
// is listed once here; the readers dispatch through tables built from these
// lists.
#pragma once

#include <cstdint>

// Subsection kinds of the directory: X(value, name, action). action says what
// the directory does with an entry of the kind (see ssdir.cpp).
#define CV_SUBSECTION_KINDS(X)            \
  X(0x120, sstModule, Module)             \
  X(0x125, sstAlignSym, ModuleSymbols)    \
  X(0x126, sstSrcLnSeg, Ignored)          \
  X(0x127, sstSrcModule, SourceModule)    \
  X(0x128, sstLibraries, Ignored)         \
  X(0x129, sstGlobalSym, GlobalSymbols)   \
  X(0x12a, sstGlobalPub, Ignored)         \
  X(0x12b, sstGlobalTypes, GlobalTypes)   \
  X(0x12d, sstSegMap, SegmentMap)         \
  X(0x12e, sstSegName, Ignored)           \
  X(0x130, sstNames, Names)               \
  X(0x133, sstFileIndex, Ignored)         \
  X(0x134, sstStaticSym, Ignored)

// Type record leaves: X(value, name, record class).
#define CV_LEAF_KINDS(X)                          \
  X(0x0001, LF_MODIFIER, ModifierType)            \
  X(0x0002, LF_POINTER, PointerType)              \
  X(0x0003, LF_ARRAY, ArrayType)                  \
  X(0x0004, LF_CLASS, ClassType)                  \
  X(0x0005, LF_STRUCTURE, StructType)             \
  X(0x0006, LF_UNION, UnionType)                  \
  X(0x0007, LF_ENUM, EnumType)                    \
  X(0x0008, LF_PROCEDURE, ProcedureType)          \
  X(0x0009, LF_MFUNCTION, MemberFunctionType)     \
  X(0x000a, LF_VTSHAPE, VFTShape)                 \
  X(0x0201, LF_ARGLIST, ArgList)                  \
  X(0x0203, LF_LIST, ListType)                    \
  X(0x0204, LF_FIELDLIST, ListType)               \
  X(0x0205, LF_DERIVED, DerivedTypes)             \
  X(0x0206, LF_BITFIELD, BitFieldType)            \
  X(0x0207, LF_METHODLIST, MethodList)

// Field-list sub-leaves: X(value, name, member class or Skip, bytes skipped
// after the type index for the kinds without a member).
#define CV_FIELD_KINDS(X)                                   \
  X(0x0400, LF_BCLASS, RealBaseClassMember, 0)              \
  X(0x0401, LF_VBCLASS, VirtualBaseClassMember, 0)          \
  X(0x0402, LF_IVBCLASS, VirtualBaseClassMember, 0)         \
  X(0x0403, LF_ENUMERATE, EnumerateMember, 0)               \
  X(0x0404, LF_FRIENDFCN, Skip, 4)                          \
  X(0x0405, LF_INDEX, Index, 0)                             \
  X(0x0406, LF_MEMBER, DataMember, 0)                       \
  X(0x0407, LF_STMEMBER, StaticDataMember, 0)               \
  X(0x0408, LF_METHOD, FunctionMember, 0)                   \
  X(0x0409, LF_NESTTYPE, Skip, 8)                           \
  X(0x040a, LF_VFUNCTAB, Skip, 2)                           \
  X(0x040b, LF_FRIENDCLS, Skip, 0)

// Symbol record kinds: X(value, name, record class, offset width in bytes).
// Kinds of class Skip are read over without a record.
#define CV_SYMBOL_KINDS(X)                               \
  X(0x0001, S_COMPILE, CompileFlagsSym, 0)               \
  X(0x0002, S_REGISTER, RegisterVariableSym, 0)          \
  X(0x0003, S_CONSTANT, Skip, 0)                         \
  X(0x0004, S_UDT, Skip, 0)                              \
  X(0x0005, S_SSEARCH, Skip, 0)                          \
  X(0x0006, S_END, BlockEndSym, 0)                       \
  X(0x0007, S_SKIP, Skip, 0)                             \
  X(0x0009, S_OBJNAME, Skip, 0)                          \
  X(0x0020, S_ENTRY32_BOR, Skip, 0)                      \
  X(0x0021, S_OPTVAR_BOR, Skip, 0)                       \
  X(0x0022, S_PROCRET_BOR, Skip, 0)                      \
  X(0x0023, S_SAVREGS_BOR, Skip, 0)                      \
  X(0x0100, S_BPREL16, AutomaticVariableSym, 2)          \
  X(0x0101, S_LDATA16, StaticSym, 2)                     \
  X(0x0102, S_GDATA16, StaticSym, 2)                     \
  X(0x0104, S_LPROC16, FunctionStartSym, 2)              \
  X(0x0105, S_GPROC16, FunctionStartSym, 2)              \
  X(0x0107, S_BLOCK16, BlockStartSym, 2)                 \
  X(0x0108, S_WITH16, Skip, 0)                           \
  X(0x0109, S_LABEL16, Skip, 0)                          \
  X(0x010a, S_CEXMODEL16, Skip, 0)                       \
  X(0x0200, S_BPREL32, AutomaticVariableSym, 4)          \
  X(0x0201, S_LDATA32, StaticSym, 4)                     \
  X(0x0202, S_GDATA32, StaticSym, 4)                     \
  X(0x0204, S_LPROC32, FunctionStartSym, 4)              \
  X(0x0205, S_GPROC32, FunctionStartSym, 4)              \
  X(0x0206, S_THUNK32, Skip, 0)                          \
  X(0x0207, S_BLOCK32, BlockStartSym, 4)                 \
  X(0x0208, S_WITH32, Skip, 0)                           \
  X(0x0209, S_LABEL32, Skip, 0)                          \
  X(0x020a, S_CEXMODEL32, Skip, 0)                       \
  X(0x0210, S_BOR_0210, Skip, 0)                         \
  X(0x0211, S_BOR_0211, Skip, 0)                         \
  X(0x0212, S_BOR_0212, Skip, 0)                         \
  X(0x0213, S_BOR_0213, Skip, 0)                         \
  X(0x0400, S_PROCREF, Skip, 0)                          \
  X(0x0402, S_DATAREF, Skip, 0)

namespace cv {

// Type indices below this are primitives described by their bits.
constexpr std::uint32_t kFirstRecordIndex = 0x1000;

// Numeric leaves: a value below 0x8000 is the number itself.
enum : std::uint16_t {
  LF_NUMERIC = 0x8000,
  LF_CHAR = 0x8000,
  LF_SHORT = 0x8001,
  LF_USHORT = 0x8002,
  LF_LONG = 0x8003,
  LF_ULONG = 0x8004,
};

}  // namespace cv

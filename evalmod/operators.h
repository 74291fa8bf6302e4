// The operators of the evaluator. Each is an operation of its left (or only)
// operand: a table row per operator says what it does for the classes of
// operands it accepts; every other combination is refused with
// "Cannot evaluate ...". A refused or failed operation gives null after one
// error text.
#pragma once

#include "evalmod/value.h"

enum class BinaryOp {
  kDot, kArrow, kAssign, kAdd, kSub, kMul, kDiv, kMod, kShl, kShr, kEq, kNe,
  kLe, kGe, kLt, kGt, kBitAnd, kBitXor, kBitOr, kAnd, kOr,
};

enum class UnaryOp { kDeref, kAddressOf, kNegate, kNot, kSizeof, kComplement };

const char* binary_word(BinaryOp op);

ValuePtr apply_binary(Session& s, BinaryOp op, const Value& left, const Value& right);
ValuePtr apply_unary(Session& s, UnaryOp op, const Value& operand);
ValuePtr apply_cast(Session& s, const TypeValue& type, const Value& operand);
// A call of callee with the arguments, on object for a member call.
ValuePtr apply_call(Session& s, const ListValue& arguments, const Value& callee, const Value* object);

// A name's value through the type interface; null when it is not defined.
ValuePtr resolve_name(Session& s, const char* name);

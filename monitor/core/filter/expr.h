// The expression trees of a filter: relations between operands, combined by
// and, or and not. The parser builds them; a filter set checks them once
// when its file is loaded and evaluates them on every call; print writes a
// one-line dump.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "monitor/core/filter/qset.h"

struct Filter;
class Filterset;
class mdesc;

// The qualifier kinds of an operand's chain, by the codes the language gives
// them (12 and 13 are not used).
enum class Rqual : int {
  kMatched = 0,
  kParent = 1,
  kAncestor = 2,
  kOffspring = 3,
  kClass = 4,
  kMethod = 5,  // the "previous" step
  kId = 6,
  kCreationNumber = 7,  // "instance"
  kCreationLevel = 8,   // "clevel"
  kBaseclass = 9,
  kType = 10,
  kName = 11,
  kMemory = 14,
  kIbaseclass = 15,
  kMember = 16,
};

// The word a qualifier is written with; "?" for a code outside the table.
const char* rqual_word(Rqual code);

// The chain of an operand in source order; when the last code is kMember,
// member names the data member.
struct QualChain {
  std::vector<Rqual> codes;
  std::string member;
};

struct Robject {
  enum Kind : std::int32_t { kFrom = 0, kTo = 1, kMethod = 2, kFilter = 3 };
  Kind kind = kFrom;
  std::string filter_name;  // kFilter only
  Filter* filter = nullptr;  // kFilter: the filter of that name, once checked
};

// A constant operand. Texts are kept whole: the language bounds them only
// through the token length.
struct Ratom {
  enum Kind : std::int32_t { kNumber = 0, kString = 1, kQualified = 2 };
  Kind kind = kNumber;
  std::int32_t number = 0;
  std::string text;
};

// One operand of a relation.
struct Qexpr {
  enum Kind : std::int32_t { kExpression = 0, kAtom = 1 };
  Kind kind = kAtom;
  Robject object;  // kExpression
  QualChain chain;  // kExpression
  Ratom atom;       // kAtom
  bool checked = false;

  // 1 when the operand names nothing missing from the set; else 0 with the
  // message. Once it gave 1 it is not checked again.
  int check(Filterset& set, std::string& message);
  // Fills the value set for the set's call; false when a qualifier fails.
  bool fill(QSet& values) const;
  void print(std::string& out) const;
};

// The relation nodes that ">=" and "<=" make share their operands.
using QexprPtr = std::shared_ptr<Qexpr>;

class ExprNode {
 public:
  virtual ~ExprNode() = default;
  // 1 when the expression holds for the call, else 0.
  virtual int evaluate(Filterset& set, const mdesc& message) = 0;
  // Once, when the file is loaded: 0 with the message when the expression
  // names a filter the set does not hold.
  virtual int check(Filterset& set, std::string& message) = 0;
  virtual void print(std::string& out) const = 0;
};

using ExprPtr = std::unique_ptr<ExprNode>;

// The empty expression: holds on every call.
class TrueNode : public ExprNode {
 public:
  int evaluate(Filterset&, const mdesc&) override { return 1; }
  int check(Filterset&, std::string&) override { return 1; }
  void print(std::string& out) const override;
};

class AndNode : public ExprNode {
 public:
  AndNode(ExprPtr left, ExprPtr right) : left_(std::move(left)), right_(std::move(right)) {}
  int evaluate(Filterset& set, const mdesc& message) override;
  int check(Filterset& set, std::string& message) override;
  void print(std::string& out) const override;
  const ExprNode& left() const { return *left_; }
  const ExprNode& right() const { return *right_; }

 private:
  ExprPtr left_;
  ExprPtr right_;
};

class OrNode : public ExprNode {
 public:
  OrNode(ExprPtr left, ExprPtr right) : left_(std::move(left)), right_(std::move(right)) {}
  int evaluate(Filterset& set, const mdesc& message) override;
  int check(Filterset& set, std::string& message) override;
  void print(std::string& out) const override;
  const ExprNode& left() const { return *left_; }
  const ExprNode& right() const { return *right_; }

 private:
  ExprPtr left_;
  ExprPtr right_;
};

class NotNode : public ExprNode {
 public:
  explicit NotNode(ExprPtr operand) : operand_(std::move(operand)) {}
  int evaluate(Filterset& set, const mdesc& message) override;
  int check(Filterset& set, std::string& message) override;
  void print(std::string& out) const override;
  const ExprNode& operand() const { return *operand_; }

 private:
  ExprPtr operand_;
};

class RelationNode : public ExprNode {
 public:
  enum Kind { kEqual, kGreater, kLess };
  RelationNode(Kind kind, QexprPtr left, QexprPtr right)
      : kind_(kind), left_(std::move(left)), right_(std::move(right)) {}
  int evaluate(Filterset& set, const mdesc& message) override;
  int check(Filterset& set, std::string& message) override;
  void print(std::string& out) const override;
  Kind kind() const { return kind_; }
  const QexprPtr& left() const { return left_; }
  const QexprPtr& right() const { return right_; }

 private:
  Kind kind_;
  QexprPtr left_;
  QexprPtr right_;
  // Refilled at every evaluation; their arrays are reused.
  QSet left_values_;
  QSet right_values_;
};

// A printed tree, for the trace and the tests.
std::string print_expression(const ExprNode& node);

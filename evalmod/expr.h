// Expression trees. Every node owns its operands; evaluate gives a new
// Value, or null when an operand gave null (its error text is already out).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "evalmod/operators.h"

class ExprNode {
 public:
  virtual ~ExprNode() = default;
  // Only a name cares: it then stands for itself, not for its value.
  virtual void mark_as_name() {}
  virtual ValuePtr evaluate(Session& s) = 0;
};

using NodePtr = std::unique_ptr<ExprNode>;

class NumberNode : public ExprNode {
 public:
  explicit NumberNode(std::int32_t value) : value_(value) {}
  ValuePtr evaluate(Session&) override { return std::make_unique<IntValue>(value_); }

 private:
  std::int32_t value_;
};

class RealNode : public ExprNode {
 public:
  explicit RealNode(double value) : value_(value) {}
  ValuePtr evaluate(Session&) override { return std::make_unique<DoubleValue>(value_); }

 private:
  double value_;
};

class StringNode : public ExprNode {
 public:
  explicit StringNode(std::string text) : text_(std::move(text)) {}
  ValuePtr evaluate(Session&) override { return std::make_unique<StringValue>(text_); }

 private:
  std::string text_;
};

class PatternNode : public ExprNode {
 public:
  explicit PatternNode(std::string pattern) : pattern_(std::move(pattern)) {}
  ValuePtr evaluate(Session&) override { return std::make_unique<ReValue>(pattern_); }

 private:
  std::string pattern_;
};

class IdentNode : public ExprNode {
 public:
  explicit IdentNode(std::string name) : name_(std::move(name)) {}
  void mark_as_name() override { name_only_ = true; }
  ValuePtr evaluate(Session& s) override;

 private:
  bool name_only_ = false;
  std::string name_;
};

// A type: its record kind, class name (or none) and the pointer steps of its
// declarator (-1: no declarator).
class TypeNode : public ExprNode {
 public:
  TypeNode(std::int16_t kind, const char* class_name)
      : kind_(kind), class_name_(class_name ? class_name : ""), has_class_(class_name != nullptr) {}
  void set_declarator(int pointer_steps) { pointer_steps_ = pointer_steps; }
  ValuePtr evaluate(Session&) override;

 private:
  std::int16_t kind_;
  std::string class_name_;
  bool has_class_;
  int pointer_steps_ = -1;
};

class CondNode : public ExprNode {
 public:
  CondNode(NodePtr condition, NodePtr then_node, NodePtr else_node)
      : condition_(std::move(condition)), then_(std::move(then_node)), else_(std::move(else_node)) {}
  ValuePtr evaluate(Session& s) override;

 private:
  NodePtr condition_, then_, else_;
};

// One position of an argument list; element null: an empty position.
class ListNode : public ExprNode {
 public:
  explicit ListNode(NodePtr element) : element_(std::move(element)) {}
  ~ListNode() override;
  // Puts tail at the end of the chain.
  void append(ListNode* tail);
  ValuePtr evaluate(Session& s) override;
  std::unique_ptr<ListValue> evaluate_list(Session& s);

 private:
  NodePtr element_;
  ListNode* next_ = nullptr;  // owned
};

class BinaryNode : public ExprNode {
 public:
  BinaryNode(BinaryOp op, NodePtr left, NodePtr right);
  // op= and ++/--: "=" over a node that the right operand already owns.
  static NodePtr assign_shared(NodePtr right_owner_of_left, ExprNode* left);
  ~BinaryNode() override;
  ValuePtr evaluate(Session& s) override;

 private:
  BinaryNode(BinaryOp op, ExprNode* shared_left, NodePtr right);
  BinaryOp op_;
  ExprNode* left_;
  bool owns_left_;
  NodePtr right_;
};

class UnaryNode : public ExprNode {
 public:
  UnaryNode(UnaryOp op, NodePtr operand) : op_(op), operand_(std::move(operand)) {}
  ValuePtr evaluate(Session& s) override;

 private:
  UnaryOp op_;
  NodePtr operand_;
};

class CallNode : public ExprNode {
 public:
  CallNode(NodePtr callee, std::unique_ptr<ListNode> arguments)
      : callee_(std::move(callee)), arguments_(std::move(arguments)) {}
  ValuePtr evaluate(Session& s) override;

 private:
  NodePtr callee_;
  std::unique_ptr<ListNode> arguments_;
};

class MemberCallNode : public ExprNode {
 public:
  MemberCallNode(NodePtr object, NodePtr method, std::unique_ptr<ListNode> arguments)
      : object_(std::move(object)), method_(std::move(method)), arguments_(std::move(arguments)) {}
  ValuePtr evaluate(Session& s) override;

 private:
  NodePtr object_, method_;
  std::unique_ptr<ListNode> arguments_;
};

class CastNode : public ExprNode {
 public:
  CastNode(NodePtr type, NodePtr operand) : type_(std::move(type)), operand_(std::move(operand)) {}
  ValuePtr evaluate(Session& s) override;

 private:
  NodePtr type_, operand_;
};

// "->*" and ".*" name the member by a sub-expression, which no value
// operation takes: both operands are evaluated and the pair is refused.
class PointerToMemberNode : public ExprNode {
 public:
  PointerToMemberNode(const char* word, NodePtr left, NodePtr right)
      : word_(word), left_(std::move(left)), right_(std::move(right)) {}
  ValuePtr evaluate(Session& s) override;

 private:
  const char* word_;
  NodePtr left_, right_;
};

// Evaluates the tree, displays its value and deletes both.
void display_and_delete(Session& s, ExprNode* node);

// The trees of the grammar's rewrites.
NodePtr make_name(std::string name);  // an IdentNode marked as a name
NodePtr make_assign(NodePtr target, NodePtr value);
NodePtr make_op_assign(BinaryOp op, NodePtr target, NodePtr value);  // a op= b
NodePtr make_step(BinaryOp op, NodePtr target);                      // ++a, a++, --a, a--
NodePtr make_subscript(NodePtr base, NodePtr index);                 // *(base + index)

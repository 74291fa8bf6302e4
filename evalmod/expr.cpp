/*
 * Evaluates an expression tree from the leaves up: a node first evaluates its operands, then hands
 * the values to the matching apply_ function. A null value means failure and travels upward, so an
 * outer operator stops without adding a second error text. The make_ functions rewrite
 * assignments, steps and subscripts into the plain nodes, and display_and_delete runs a finished
 * tree once.
 */
#include "evalmod/expr.h"

ValuePtr IdentNode::evaluate(Session& s) {
  if (name_only_) return std::make_unique<NameValue>(name_);
  return resolve_name(s, name_.c_str());
}

ValuePtr TypeNode::evaluate(Session&) {
  return std::make_unique<TypeValue>(kind_, has_class_ ? class_name_.c_str() : nullptr, pointer_steps_);
}

ValuePtr CondNode::evaluate(Session& s) {
  ValuePtr condition = condition_->evaluate(s);
  // The branches are tested before one is chosen, so a missing branch gives null even when the
  // other would be taken.
  if (!condition || !then_ || !else_) return nullptr;
  return condition->as_long() != 0 ? then_->evaluate(s) : else_->evaluate(s);
}

ListNode::~ListNode() {
  // The chain is deleted in a loop: a long argument list must not recurse.
  ListNode* next = next_;
  while (next != nullptr) {
    ListNode* after = next->next_;
    // With next_ cleared, the destructor of this cell finds no chain and cannot recurse.
    next->next_ = nullptr;
    delete next;
    next = after;
  }
}

// Takes ownership of tail, which may itself be a chain but must not already be in this one, or the
// loops over next_ would not end.
void ListNode::append(ListNode* tail) {
  ListNode* last = this;
  while (last->next_ != nullptr) last = last->next_;
  last->next_ = tail;
}

std::unique_ptr<ListValue> ListNode::evaluate_list(Session& s) {
  auto list = std::make_unique<ListValue>();
  for (ListNode* cell = this; cell != nullptr; cell = cell->next_) {
    // An empty position and a failed element both become a null cell, which apply_call passes
    // over.
    list->append(cell->element_ ? cell->element_->evaluate(s) : nullptr);
  }
  return list;
}

ValuePtr ListNode::evaluate(Session& s) { return evaluate_list(s); }

BinaryNode::BinaryNode(BinaryOp op, NodePtr left, NodePtr right)
    : op_(op), left_(left.release()), owns_left_(true), right_(std::move(right)) {}

BinaryNode::BinaryNode(BinaryOp op, ExprNode* shared_left, NodePtr right)
    : op_(op), left_(shared_left), owns_left_(false), right_(std::move(right)) {}

BinaryNode::~BinaryNode() {
  // A shared left node belongs to the tree under right_, which frees it after this body; deleting
  // it here too would free it twice.
  if (owns_left_) delete left_;
}

NodePtr BinaryNode::assign_shared(NodePtr right_owner_of_left, ExprNode* left) {
  return NodePtr(new BinaryNode(BinaryOp::kAssign, left, std::move(right_owner_of_left)));
}

ValuePtr BinaryNode::evaluate(Session& s) {
  ValuePtr left = left_->evaluate(s);
  if (!left) return nullptr;
  ValuePtr right = right_->evaluate(s);
  if (!right) return nullptr;
  return apply_binary(s, op_, *left, *right);
}

ValuePtr UnaryNode::evaluate(Session& s) {
  ValuePtr operand = operand_->evaluate(s);
  if (!operand) return nullptr;
  return apply_unary(s, op_, *operand);
}

ValuePtr CallNode::evaluate(Session& s) {
  ValuePtr callee = callee_->evaluate(s);
  if (!callee) return nullptr;
  std::unique_ptr<ListValue> arguments = arguments_->evaluate_list(s);
  return apply_call(s, *arguments, *callee, nullptr);
}

ValuePtr MemberCallNode::evaluate(Session& s) {
  ValuePtr object = object_->evaluate(s);
  ValuePtr method = method_->evaluate(s);
  // All three parts are evaluated before the null test, so each can write its own error text.
  std::unique_ptr<ListValue> arguments = arguments_->evaluate_list(s);
  if (!object || !method) return nullptr;
  return apply_call(s, *arguments, *method, object.get());
}

ValuePtr CastNode::evaluate(Session& s) {
  ValuePtr type = type_->evaluate(s);
  if (!type) return nullptr;
  ValuePtr operand = operand_->evaluate(s);
  if (!operand) return nullptr;
  // The cast is unchecked: type_ must be a node whose evaluate gives a TypeValue.
  return apply_cast(s, static_cast<const TypeValue&>(*type), *operand);
}

ValuePtr PointerToMemberNode::evaluate(Session& s) {
  ValuePtr left = left_->evaluate(s);
  if (!left) return nullptr;
  ValuePtr right = right_->evaluate(s);
  if (!right) return nullptr;
  error_cannot_evaluate(s, left->type_name(), word_, right->type_name());
  return nullptr;
}

void display_and_delete(Session& s, ExprNode* node) {
  if (node == nullptr) return;
  NodePtr tree(node);
  ValuePtr value = tree->evaluate(s);
  if (value) value->display(s);
}

NodePtr make_name(std::string name) {
  NodePtr node = std::make_unique<IdentNode>(std::move(name));
  node->mark_as_name();
  return node;
}

NodePtr make_assign(NodePtr target, NodePtr value) {
  target->mark_as_name();
  return std::make_unique<BinaryNode>(BinaryOp::kAssign, std::move(target), std::move(value));
}

// Builds a = (a op b) with one target node used twice. For a += 2 with a at 5, the inner node
// resolves the name and gives 7, and the outer one takes the name itself.
NodePtr make_op_assign(BinaryOp op, NodePtr target, NodePtr value) {
  target->mark_as_name();
  // The raw pointer must be taken before target is moved away.
  ExprNode* shared = target.get();
  NodePtr operation = std::make_unique<BinaryNode>(op, std::move(target), std::move(value));
  return BinaryNode::assign_shared(std::move(operation), shared);
}

NodePtr make_step(BinaryOp op, NodePtr target) {
  return make_op_assign(op, std::move(target), std::make_unique<NumberNode>(1));
}

NodePtr make_subscript(NodePtr base, NodePtr index) {
  return std::make_unique<UnaryNode>(
      UnaryOp::kDeref, std::make_unique<BinaryNode>(BinaryOp::kAdd, std::move(base), std::move(index)));
}

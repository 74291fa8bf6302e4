/*
 * Appends an expression tree to one string as a single line in prefix form: the operator comes
 * first and each compound node has its own parentheses. print_expression starts with an empty
 * string, and every node then appends to it in place, left operand before right, so the order of
 * the appends is the order of the text. A not over the empty expression comes out as "(not true)".
 */
#include "monitor/core/filter/expr.h"

#include "util/format.h"

namespace {

void print_binary(std::string& out, const char* word, const ExprNode& left, const ExprNode& right) {
  out += '(';
  out += word;
  out += ' ';
  left.print(out);
  out += ' ';
  right.print(out);
  out += ')';
}

}  // namespace

void Qexpr::print(std::string& out) const {
  if (kind == kAtom) {
    switch (atom.kind) {
      case Ratom::kNumber: out += string_printf("%d", static_cast<int>(atom.number)); break;
      case Ratom::kString: out += '"' + atom.text + '"'; break;
      case Ratom::kQualified: out += "q\"" + atom.text + '"'; break;
    }
    return;
  }
  switch (object.kind) {
    case Robject::kFrom: out += "from"; break;
    case Robject::kTo: out += "to"; break;
    case Robject::kMethod: out += "function"; break;
    case Robject::kFilter: out += "filter(" + object.filter_name + ')'; break;
  }
  for (Rqual code : chain.codes) {
    out += '.';
    out += rqual_word(code);
  }
  // The loop has already written the word for kMember, so only the data member's name is added
  // here. The empty test must come first, because back() on an empty chain is undefined.
  if (!chain.codes.empty() && chain.codes.back() == Rqual::kMember) out += '.' + chain.member;
}

void TrueNode::print(std::string& out) const { out += "true"; }

void AndNode::print(std::string& out) const { print_binary(out, "and", *left_, *right_); }

void OrNode::print(std::string& out) const { print_binary(out, "or", *left_, *right_); }

void NotNode::print(std::string& out) const {
  out += "(not ";
  operand_->print(out);
  out += ')';
}

void RelationNode::print(std::string& out) const {
  static constexpr const char* kWords[] = {"==", ">", "<"};
  out += '(';
  // The kind is the index into kWords, so the words must stay in the order of RelationNode::Kind:
  // 0 equal, 1 greater, 2 less.
  out += kWords[kind_];
  out += ' ';
  left_->print(out);
  out += ' ';
  right_->print(out);
  out += ')';
}

std::string print_expression(const ExprNode& node) {
  std::string out;
  node.print(out);
  return out;
}

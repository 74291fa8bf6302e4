// The value texts inside the call records and the stack texts: a call's
// arguments ("$...#") and a returned value ("${decl//value/}#"). Each text
// is written whole within the writer's room or not at all.
#pragma once

class ReplyWriter;
class mdesc;

class CallTexts {
 public:
  virtual ~CallTexts() = default;
  virtual bool arguments(ReplyWriter& out, const mdesc& message) = 0;
  virtual bool return_value(ReplyWriter& out, const mdesc& message) = 0;
};

// The texts without values: "$#" and the return type's declaration alone.
class PlainCallTexts : public CallTexts {
 public:
  bool arguments(ReplyWriter& out, const mdesc& message) override;
  bool return_value(ReplyWriter& out, const mdesc& message) override;
};

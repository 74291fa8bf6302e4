// The value texts inside the call records and the stack texts: a call's
// arguments ("$...#") and a returned value ("${decl//value/}#"). Each text
// is written whole within the writer's room or not at all.
#pragma once

class Formatter;
class ReplyWriter;
class TargetAccess;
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

// The texts with values, from the event formatter over the stopped program.
class FormatterCallTexts : public CallTexts {
 public:
  FormatterCallTexts(Formatter& formatter, TargetAccess& target) : formatter_(formatter), target_(target) {}
  bool arguments(ReplyWriter& out, const mdesc& message) override;
  bool return_value(ReplyWriter& out, const mdesc& message) override;

 private:
  Formatter& formatter_;
  TargetAccess& target_;
};

// The meta-line store: one per monitor, made by its main driver. Meta
// actions of the filters hand it their lines; "#store" keeps a copy of the
// current reply.
#pragma once

#include <cstdio>
#include <string>

class Xdata;

class MetaLineStore {
 public:
  explicit MetaLineStore(Xdata& xdata, std::FILE* out = stdout) : xdata_(xdata), out_(out) {}

  // One meta line ("#" and its word); the exchange's status is then the
  // meta id.
  void process(const std::string& line);

  const std::string& stored_name() const { return name_; }
  const std::string& stored_text() const { return text_; }

 private:
  Xdata& xdata_;
  std::FILE* out_;
  std::string name_;
  std::string text_;
};

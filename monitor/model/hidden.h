// Hidden items: the classes and objects that the user interface hides in
// its views, kept for it across runs and loads and saved in the filter
// database.
//
// Names go into the filter database as ';'-separated fields on one line, so
// a text holding ';' or a line break cannot be hidden.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "monitor/model/keys.h"
#include "util/hashtab.h"

class ReplyWriter;

class HiddenItem : public NameKey {  // NameKey::name is the key text
 public:
  explicit HiddenItem(const char* view);
  virtual ~HiddenItem() = default;
  HiddenItem(const HiddenItem&) = delete;
  HiddenItem& operator=(const HiddenItem&) = delete;

  // The key text: the parts one after the other. The table hashes it (so
  // its lists come in the order of that text's hash), but tells items apart
  // by their identity, in which each part has its length in front: two
  // different lists of parts never give the same identity ("1" + "23"
  // against "12" + "3"), though they may give the same key text.
  const std::string& key();
  const std::string& identity() const { return identity_; }
  virtual void print() = 0;
  virtual void write_fdb(std::FILE* stream) = 0;
  virtual void list_for_view(const char* view, ReplyWriter& out) = 0;
  // False when a text would break the filter database's line format.
  virtual bool valid() const;

  const std::string& view() const { return view_; }

 protected:
  virtual std::vector<std::string> key_parts() const = 0;
  std::string view_;

 private:
  std::string identity_;
  bool has_key_ = false;
};

class HiddenClass : public HiddenItem {
 public:
  HiddenClass(const char* view, const char* class_name);
  void print() override;
  void write_fdb(std::FILE* stream) override;
  void list_for_view(const char* view, ReplyWriter& out) override;
  bool valid() const override;
  const std::string& class_name() const { return class_; }

 protected:
  std::vector<std::string> key_parts() const override;

 private:
  std::string class_;
};

class HiddenObject : public HiddenItem {
 public:
  HiddenObject(const char* view, const char* class_name, const char* object_name, std::int32_t instance,
               std::int32_t branch);
  void print() override;
  void write_fdb(std::FILE* stream) override;
  void list_for_view(const char* view, ReplyWriter& out) override;
  bool valid() const override;

 protected:
  std::vector<std::string> key_parts() const override;

 private:
  std::string class_;
  std::string object_;
  std::int32_t instance_;
  std::int32_t branch_;
};

// Status codes of HiddenTable::add and remove.
enum HiddenStatus : int {
  kHiddenAdded = 0,
  kHiddenNoItem = 1,
  kHiddenDuplicate = 2,
  kHiddenNotFound = 3,
  kHiddenRefused = 4,  // a text holds ';' or a line break
};

class HiddenTable {
 public:
  HiddenTable();
  ~HiddenTable();
  HiddenTable(const HiddenTable&) = delete;
  HiddenTable& operator=(const HiddenTable&) = delete;

  // 0 added (the table owns the item); 2 an item of the same key is there,
  // 4 refused, 1 no item (the caller keeps and frees its item).
  int add(HiddenItem* item);
  // 0 removed (and destroyed), 3 not found.
  int remove(HiddenItem& probe);
  void list_for_view(const char* view, ReplyWriter& out);
  void clear();
  std::size_t size() const { return count_; }

  void write_classes_fdb(std::FILE* stream);
  void write_objects_fdb(std::FILE* stream);
  void read_classes_fdb(std::FILE* stream);
  void read_objects_fdb(std::FILE* stream);

 private:
  void write_section(std::FILE* stream, const char* start, const char* end);
  HashTable table_;
  std::size_t count_ = 0;
};

// Circular doubly linked lists with a sentinel head, and the list classes
// built on them. An empty list is a head that points to itself both ways.
#pragma once

#include <cstdio>

class Linkable;

// owner is the Linkable that embeds the item, null for an item made by
// dll_mkitem. The list code finds objects through it, never by the object's
// layout.
struct DllItem {
  void* data;
  DllItem* next;
  DllItem* prev;
  Linkable* owner;
};

// --- list primitives -------------------------------------------------------

void dll_link(DllItem* a, DllItem* b);
DllItem* dll_mkhead();
DllItem* dll_mkitem();
// Gives back an item of dll_mkitem or dll_mkhead (null: nothing).
void dll_freeitem(DllItem* item);
DllItem* dll_init(DllItem* item);
DllItem* dll_mkinit_head();
DllItem* dll_insert(DllItem* item, DllItem* nitem);   // nitem after item
DllItem* dll_append(DllItem* item, DllItem* nitem);   // nitem before item
DllItem* dll_mk_append(DllItem* head, void* data);
DllItem* dll_mk_insert(DllItem* head, void* data);
DllItem* dll_remove(DllItem* item);                   // returns the item before it
DllItem* dll_swaplist(DllItem* newhead, DllItem* item);
DllItem* dll_graft(DllItem* item, DllItem* head);     // head is left empty
DllItem* dll_first(DllItem* head);
DllItem* dll_last(DllItem* head);
DllItem* dll_next(DllItem* item);
DllItem* dll_prev(DllItem* item);
DllItem* dll_element(DllItem* head, int n);
int dll_empty(DllItem* head);
int dll_length(DllItem* head);

inline void* DLL_DATA(DllItem* item) { return item->data; }
inline int SET_DLL_DATA(DllItem* item, void* data) {
  item->data = data;
  return 0;
}

DllItem* dll_search(DllItem* head, const void* attr, int (*rtn)(const void* attr, DllItem* item));
int dll_print(DllItem* head, int (*rtn)(DllItem* item, void* param), void* param);
int dll_apply(DllItem* head, int (*rtn)(DllItem* item, int index, void* param), void* param);
int dll_data_apply(DllItem* head, int (*rtn)(void* data, int index, void* param), void* param);
DllItem* dll_copy(DllItem* head, void* arg, void* (*rtn)(void* arg, void* data));
DllItem* dll_transcribe(DllItem* head, void* (*rtn)(void* data));
DllItem* dll_transcribe_g(DllItem* head, DllItem* (*rtn)(void* data));
void dll_free_items(DllItem* head);
void dll_free(DllItem* head);

// --- listed objects ----------------------------------------------------------

class Linkable {
 public:
  Linkable();
  virtual ~Linkable();
  Linkable(const Linkable&) = delete;
  Linkable& operator=(const Linkable&) = delete;

  // Called for each object when the list that holds it is destroyed. Model
  // records belong to their pools and tables, so the default keeps the object
  // and returns it; an override that frees the object returns null.
  virtual Linkable* release();

  void* data() const { return item_.data; }
  void set_data(void* data) { item_.data = data; }
  DllItem* item() { return &item_; }

  // The object whose embedded item this is; null for a plain item.
  static Linkable* of(DllItem* item) { return item->owner; }

 private:
  DllItem item_;
};

// A Linkable that owns a heap copy of a text; the text is the item's data.
class ListString : public Linkable {
 public:
  explicit ListString(const char* text);
  ~ListString() override;
  Linkable* release() override;  // frees the text and the object
  const char* text() const { return static_cast<const char*>(data()); }
  void print() const;
};

// A list object: a head and a cursor for walking. Its items are embedded in
// Linkable objects or made by dll_mkitem (dll_mk_append ...). Destroying the
// list unlinks every item, releases the Linkables and frees the plain items.
class DllList {
 public:
  DllList();
  // A list object over an existing head; the object owns it from now on.
  explicit DllList(DllItem* head);
  virtual ~DllList();
  DllList(const DllList&) = delete;
  DllList& operator=(const DllList&) = delete;

  static DllList* wrap(DllItem* head) { return new DllList(head); }
  // A second walker over other's items. The share never frees them: the
  // original owns the list and must outlive the share.
  static DllList* share(DllList& other);

  // Called for each item by the non-owning destruction path only.
  virtual void item_deleted(DllItem* item);

  DllItem* head() const { return head_; }
  DllItem* cursor() const { return cursor_; }
  void set_cursor(DllItem* item) { cursor_ = item; }
  bool owns() const { return owns_ != 0; }

  void rewind() { cursor_ = head_->next; }
  void* current() const { return cursor_ == head_ ? nullptr : cursor_->data; }
  void advance() { cursor_ = cursor_->next; }

  void append(Linkable* object) { dll_append(head_, object->item()); }
  void insert(Linkable* object) { dll_insert(head_, object->item()); }
  bool empty() const { return dll_empty(head_) != 0; }
  int length() const { return dll_length(head_); }

  void* apply(void (*rtn)(void* data, void* param), void* param);
  Linkable* find(const void* data);
  int contains(const char* text);
  DllList* copy(void* (*converter)(void* data));

  // Splits text in place at separator; every piece followed by a separator
  // becomes a ListString. _all also keeps the last piece.
  static DllList* from_separated(char* text, char separator);
  static DllList* from_separated_all(char* text, char separator);
  static DllList* from_stream(FILE* stream, char separator);

  // name[a,b,c]: 1 when there is no '[', 2 when no ']' follows, else 0 with
  // text cut at the '[' and the non-empty pieces appended.
  int parse(char* text);

  void print_strings();

 private:
  DllItem* head_;
  DllItem* cursor_;
  unsigned char owns_ = 1;
  bool shared_ = false;
};

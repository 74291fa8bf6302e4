/*
 * Links items into rings closed by a head item, so inserting and removing need no test for the
 * ends, and a walk stops when it is back at the head. The dll_ functions work on bare items, taken
 * from one shared pool. Linkable embeds an item in an object, and DllList adds a cursor that its
 * walking methods share, so such walks cannot be nested on one list object. The owner field tells
 * the two kinds apart when an owning list is destroyed: objects get release(), plain items go back
 * to the pool.
 */
#include "util/dllist.h"

#include <cstring>
#include <string>

#include "util/pool.h"
#include "util/variant.h"
#include "util/zfile.h"

// --- list primitives -------------------------------------------------------

void dll_link(DllItem* a, DllItem* b) {
  a->next = b;
  b->prev = a;
}

// Items come from a pool of their own: every list and hash-table entry is
// one, and a program's tables hold tens of thousands.
static RecordPool& item_pool() {
  static RecordPool* pool = new RecordPool(sizeof(DllItem));  // kept to the end
  return *pool;
}

// Sets every field, so nothing depends on what the record held before. Linked to itself, the item
// is already an empty list, which is why a head is made the same way.
DllItem* dll_mkitem() {
  auto* item = static_cast<DllItem*>(item_pool().take());
  item->data = nullptr;
  item->next = item;
  item->prev = item;
  item->owner = nullptr;
  return item;
}

DllItem* dll_mkhead() { return dll_mkitem(); }

void dll_freeitem(DllItem* item) {
  if (item != nullptr) item_pool().give_back(item);
}

DllItem* dll_init(DllItem* item) {
  item->next = item;
  item->prev = item;
#if !defined(UTIL_VARIANT_EVALMOD) && !defined(UTIL_VARIANT_SRCSCAN)
  item->data = nullptr;
#endif
  return item;
}

DllItem* dll_mkinit_head() { return dll_init(dll_mkhead()); }

DllItem* dll_insert(DllItem* item, DllItem* nitem) {
  DllItem* after = item->next;
  dll_link(item, nitem);
  dll_link(nitem, after);
  return nitem;
}

// Given a head, this adds at the end, as the item before the head is the last one. The new item's
// old links are overwritten, so it must not be in another list.
DllItem* dll_append(DllItem* item, DllItem* nitem) {
  DllItem* before = item->prev;
  dll_link(before, nitem);
  dll_link(nitem, item);
  return nitem;
}

DllItem* dll_mk_append(DllItem* head, void* data) {
  DllItem* item = dll_mkitem();
  item->data = data;
  return dll_append(head, item);
}

DllItem* dll_mk_insert(DllItem* head, void* data) {
  DllItem* item = dll_mkitem();
  item->data = data;
  return dll_insert(head, item);
}

// The removed item keeps its own links and is not freed; the caller still has it to relink or give
// back.
DllItem* dll_remove(DllItem* item) {
  DllItem* before = item->prev;
  dll_link(before, item->next);
  return before;
}

DllItem* dll_swaplist(DllItem* newhead, DllItem* item) {
  dll_remove(item);
  return dll_append(newhead, item);
}

// Grafting X, Y after A in the list A, B gives A, X, Y, B. An empty list is turned away first, or
// its head itself would be linked in.
DllItem* dll_graft(DllItem* item, DllItem* head) {
  if (head->next == head) return item;
  DllItem* first = head->next;
  DllItem* last = head->prev;
  DllItem* after = item->next;
  dll_link(item, first);
  dll_link(last, after);
  // The items now belong to the other list; the head must not reach them.
  head->next = head;
  head->prev = head;
  return item;
}

DllItem* dll_first(DllItem* head) { return head->next; }
DllItem* dll_last(DllItem* head) { return head->prev; }
DllItem* dll_next(DllItem* item) { return item->next; }
DllItem* dll_prev(DllItem* item) { return item->prev; }

// Counts from 0 and answers head for a negative n or one past the end: with three items, 2 gives
// the third and 3 gives head.
DllItem* dll_element(DllItem* head, int n) {
  if (n < 0) return head;
  DllItem* item = head->next;
  while (item != head && n > 0) {
    item = item->next;
    --n;
  }
  return item;
}

int dll_empty(DllItem* head) { return head->next == head ? 1 : 0; }

int dll_length(DllItem* head) {
  int n = 0;
  for (DllItem* item = head->next; item != head; item = item->next) ++n;
  return n;
}

// A match is rtn returning 0, as with strcmp; no match gives head, not null.
DllItem* dll_search(DllItem* head, const void* attr, int (*rtn)(const void* attr, DllItem* item)) {
  for (DllItem* item = head->next; item != head; item = item->next)
    if (rtn(attr, item) == 0) return item;
  return head;
}

// The step to the next item comes after the callback, so rtn must not free or relink the item it
// gets. Its result is ignored.
int dll_print(DllItem* head, int (*rtn)(DllItem* item, void* param), void* param) {
  for (DllItem* item = head->next; item != head; item = item->next) rtn(item, param);
  return 0;
}

int dll_apply(DllItem* head, int (*rtn)(DllItem* item, int index, void* param), void* param) {
  int index = 1;
  for (DllItem* item = head->next; item != head; item = item->next) rtn(item, index++, param);
  return 0;
}

int dll_data_apply(DllItem* head, int (*rtn)(void* data, int index, void* param), void* param) {
  int index = 1;
  for (DllItem* item = head->next; item != head; item = item->next)
    rtn(item->data, index++, param);
  return 0;
}

// Without rtn the copy shares the data pointers of the original.
DllItem* dll_copy(DllItem* head, void* arg, void* (*rtn)(void* arg, void* data)) {
  DllItem* copy = dll_mkinit_head();
  for (DllItem* item = head->next; item != head; item = item->next)
    dll_mk_append(copy, rtn != nullptr ? rtn(arg, item->data) : item->data);
  return copy;
}

DllItem* dll_transcribe(DllItem* head, void* (*rtn)(void* data)) {
  DllItem* result = dll_mkinit_head();
  for (DllItem* item = head->next; item != head; item = item->next) {
    void* data = rtn(item->data);
    if (data != nullptr) dll_mk_append(result, data);
  }
  return result;
}

DllItem* dll_transcribe_g(DllItem* head, DllItem* (*rtn)(void* data)) {
  DllItem* result = dll_mkinit_head();
  for (DllItem* item = head->next; item != head; item = item->next) {
    DllItem* part = rtn(item->data);
    if (part != nullptr) dll_graft(result->prev, part);
  }
  return result;
}

// For pool items only: an item embedded in a Linkable must not go to the pool. The data is not
// freed, and head stays usable as an empty list.
void dll_free_items(DllItem* head) {
  DllItem* item = head->next;
  while (item != head) {
    DllItem* next = item->next;
    dll_freeitem(item);
    item = next;
  }
  head->next = head;
  head->prev = head;
}

void dll_free(DllItem* head) {
  dll_free_items(head);
  dll_freeitem(head);
}

// --- Linkable, ListString ---------------------------------------------------

Linkable::Linkable() {
  item_.data = this;
  item_.next = &item_;
  item_.prev = &item_;
  item_.owner = this;
}

Linkable::~Linkable() = default;

Linkable* Linkable::release() { return this; }

ListString::ListString(const char* text) { set_data(heap_strdup(text != nullptr ? text : "")); }

ListString::~ListString() { zfree(data()); }

Linkable* ListString::release() {
  delete this;
  return nullptr;
}

void ListString::print() const { winout_printf("\nitem: %s", text()); }

// --- DllList ------------------------------------------------------------------

DllList::DllList() : head_(dll_mkinit_head()), cursor_(head_) {}

// The cursor starts on the head, where current() is null, so a walk begins with rewind().
DllList::DllList(DllItem* head) : head_(head), cursor_(head) {}

DllList::~DllList() {
  if (shared_) return;
  DllItem* item = head_->next;
  while (item != head_) {
    // Read before the release, which may destroy the object together with its embedded item.
    DllItem* next = item->next;
    cursor_ = next;
    // Whatever survives its release must not point into this list.
    item->next = item;
    item->prev = item;
    if (owns_) {
      if (Linkable* object = Linkable::of(item)) {
        object->release();
      } else {
        dll_freeitem(item);
      }
    } else {
      item_deleted(item);
      if (Linkable* object = Linkable::of(item)) delete object;
    }
    item = next;
  }
  dll_freeitem(head_);
}

DllList* DllList::share(DllList& other) {
  auto* list = new DllList(other.head_);
  list->shared_ = true;
  return list;
}

void DllList::item_deleted(DllItem*) {}

// Null data ends the walk just as the head does. The callback must leave the cursor on a live item
// of this list.
void* DllList::apply(void (*rtn)(void* data, void* param), void* param) {
  for (rewind(); current() != nullptr; advance()) rtn(current(), param);
  return nullptr;
}

// Compares addresses, not contents, and a plain item gives null even when it matches. On a match
// the cursor goes back to its old place.
Linkable* DllList::find(const void* data) {
  DllItem* saved = cursor_;
  for (rewind(); current() != nullptr; advance()) {
    if (cursor_->data == data) {
      DllItem* item = cursor_;
      cursor_ = saved;
      return Linkable::of(item);
    }
  }
  return nullptr;
}

int DllList::contains(const char* text) {
  for (rewind(); current() != nullptr; advance())
    if (std::strcmp(static_cast<const char*>(current()), text) == 0) return 1;
  return 0;
}

// Walks without the cursor, which stays put. The copy holds plain items, so destroying it frees
// those but not what converter returned.
DllList* DllList::copy(void* (*converter)(void* data)) {
  DllItem* head = dll_mkinit_head();
  for (DllItem* item = head_->next; item != head_; item = item->next)
    dll_mk_append(head, converter(item->data));
  return new DllList(head);
}

// Cuts the text in place, but each ListString keeps its own copy. From "a,b,c" come a and b, plus
// c with keep_last; a null text gives an empty list.
static DllList* split_separated(char* text, char separator, bool keep_last) {
  auto* list = new DllList();
  if (text == nullptr) return list;
  char* piece = text;
  for (char* p = text; *p != '\0'; ++p) {
    if (*p == separator) {
      *p = '\0';
      list->append(new ListString(piece));
      piece = p + 1;
    }
  }
  if (keep_last) list->append(new ListString(piece));
  return list;
}

DllList* DllList::from_separated(char* text, char separator) {
  return split_separated(text, separator, false);
}

DllList* DllList::from_separated_all(char* text, char separator) {
  return split_separated(text, separator, true);
}

DllList* DllList::from_stream(FILE* stream, char separator) {
  auto* list = new DllList();
  std::string piece;
  int c;
  while ((c = file_getc(stream)) != EOF) {
    if (c == static_cast<unsigned char>(separator)) {
      list->append(new ListString(piece.c_str()));
      piece.clear();
    } else {
      piece += static_cast<char>(c);
    }
  }
  return list;
}

// Both checks come before the first cut, so a refused text is unchanged. "f[a,,b]" leaves "f" and
// appends a and b.
int DllList::parse(char* text) {
  char* open = std::strchr(text, '[');
  if (open == nullptr) return 1;
  if (std::strchr(open + 1, ']') == nullptr) return 2;
  *open = '\0';
  char* piece = open + 1;
  for (char* p = piece;; ++p) {
    if (*p == ',' || *p == ']' || *p == '\0') {
      // Noted before the cut, which makes every separator look like the end.
      bool end = *p == '\0';
      *p = '\0';
      if (*piece != '\0') append(new ListString(piece));
      if (end) break;
      piece = p + 1;
    }
  }
  return 0;
}

void DllList::print_strings() {
  for (rewind(); current() != nullptr; advance())
    winout_printf("\nitem: %s", static_cast<const char*>(current()));
}

/*
 * Exercises a circular doubly linked list on three levels: bare items handled by functions,
 * objects that carry their own item, and a list class with a cursor. The head is an item of the
 * ring itself, so a walk over the links ends when it comes back to the head, and an empty list is
 * a head linked to itself. The class's cursor walks differ, as they also end at an item without
 * data. Many tests turn a list into a vector of texts and compare order and content in one step.
 * Ownership is the other main theme: which call frees items, which frees the objects behind them,
 * and which leaves both alone.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/util/support.h"
#include "util/dllist.h"
#include "util/zfile.h"

namespace {

// The data of every item, in order, as texts.
std::vector<std::string> texts(DllItem* head) {
  std::vector<std::string> result;
  // Follows the links up to the head and does not stop at null data, unlike the list's cursor. It
  // therefore needs a text behind every item.
  for (DllItem* i = head->next; i != head; i = i->next)
    result.emplace_back(static_cast<const char*>(i->data));
  return result;
}

std::vector<std::string> texts(DllList& list) { return texts(list.head()); }

// A plain list of the given literal texts.
DllItem* make_list(std::initializer_list<const char*> items) {
  DllItem* head = dll_mkinit_head();
  // The items hold the addresses of the literals, and the cast only satisfies the untyped data
  // pointer. Nothing may write to these texts or free them; the caller releases the items with
  // dll_free.
  for (const char* t : items) dll_mk_append(head, const_cast<char*>(t));
  return head;
}

// Both links are tested, because a removal that repaired only one direction would leave the other
// pointing at an old item.
bool is_empty_head(DllItem* head) { return head->next == head && head->prev == head; }

TEST(DllPrimitives, ElementCountsFromZeroAndGivesTheHeadPastTheEnd) {
  DllItem* empty = dll_mkinit_head();
  EXPECT_EQ(dll_element(empty, 0), empty);
  DllItem* three = make_list({"a", "b", "c"});
  struct Case {
    int n;
    const char* data;  // null: the head
  } cases[] = {{0, "a"}, {1, "b"}, {2, "c"}, {3, nullptr}, {7, nullptr}, {-1, nullptr}};
  // An index out of range gives the head and not null, so callers have to compare the result with
  // the head before they use its data.
  for (const Case& c : cases) {
    DllItem* item = dll_element(three, c.n);
    if (c.data == nullptr)
      EXPECT_EQ(item, three) << c.n;
    else
      EXPECT_STREQ(static_cast<const char*>(item->data), c.data) << c.n;
  }
  EXPECT_EQ(dll_length(three), 3);
  EXPECT_EQ(dll_length(empty), 0);
  dll_free(three);
  dll_free(empty);
}

TEST(DllPrimitives, InsertAppendAndRemove) {
  DllItem* head = make_list({"b"});
  dll_mk_insert(head, const_cast<char*>("a"));
  dll_mk_append(head, const_cast<char*>("c"));
  EXPECT_EQ(texts(head), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_STREQ(static_cast<char*>(dll_first(head)->data), "a");
  EXPECT_STREQ(static_cast<char*>(dll_last(head)->data), "c");

  DllItem* middle = dll_element(head, 1);
  // dll_remove only unlinks. The item stays valid and has to be released separately with
  // dll_freeitem, while the returned predecessor lets a loop carry on from there.
  EXPECT_EQ(dll_remove(middle), dll_first(head));  // the item before it
  EXPECT_EQ(texts(head), (std::vector<std::string>{"a", "c"}));
  dll_freeitem(middle);
  dll_free(head);

  DllItem* one = make_list({"x"});
  DllItem* only = dll_first(one);
  // With a single item, the head is both its neighbours, so the removal must link the head back to
  // itself in both directions.
  dll_remove(only);
  EXPECT_TRUE(is_empty_head(one));
  EXPECT_EQ(dll_empty(one), 1);
  dll_freeitem(only);
  dll_free(one);
}

TEST(DllPrimitives, SwaplistMovesAnItemToTheEndOfAnotherList) {
  DllItem* from = make_list({"a", "b"});
  DllItem* to = make_list({"x"});
  // The destination head comes first, then the item, which is unlinked from its old list before it
  // joins the end of the new one.
  dll_swaplist(to, dll_first(from));
  EXPECT_EQ(texts(from), (std::vector<std::string>{"b"}));
  EXPECT_EQ(texts(to), (std::vector<std::string>{"x", "a"}));
  dll_free(from);
  dll_free(to);
}

TEST(DllPrimitives, GraftMovesTheItemsInOrderAndEmptiesTheSource) {
  DllItem* target = make_list({"a", "d"});
  DllItem* source = make_list({"b", "c"});
  // The items go in right after the given one, so b and c land between a and d.
  dll_graft(dll_first(target), source);
  EXPECT_EQ(texts(target), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_TRUE(is_empty_head(source));  // freeing it must not free moved items
  dll_free(source);

  DllItem* none = dll_mkinit_head();
  // An empty source has no first or last item to link, so splicing without a check would pull its
  // head into the target.
  dll_graft(dll_first(target), none);
  EXPECT_EQ(texts(target), (std::vector<std::string>{"a", "b", "c", "d"}));
  // Walking backwards proves the prev links were set too.
  std::vector<std::string> back;
  for (DllItem* i = target->prev; i != target; i = i->prev)
    back.emplace_back(static_cast<char*>(i->data));
  EXPECT_EQ(back, (std::vector<std::string>{"d", "c", "b", "a"}));
  dll_free(none);
  dll_free(target);
}

TEST(DllPrimitives, WalkersSearchApplyAndCopy) {
  DllItem* head = make_list({"a", "bb", "ccc"});
  // The callback follows strcmp: 0 means a match. The searched value arrives first and the item
  // second.
  DllItem* found = dll_search(head, "bb", [](const void* attr, DllItem* item) {
    return std::strcmp(static_cast<const char*>(attr), static_cast<char*>(item->data));
  });
  EXPECT_STREQ(static_cast<char*>(found->data), "bb");
  // A search without a match returns the head, not null.
  EXPECT_EQ(dll_search(head, "zz",
                       [](const void* attr, DllItem* item) {
                         return std::strcmp(static_cast<const char*>(attr),
                                            static_cast<char*>(item->data));
                       }),
            head);

  std::vector<int> indexes;
  // The index passed to the callback starts at 1, whereas dll_element counts from 0.
  EXPECT_EQ(dll_apply(
                head,
                [](DllItem*, int index, void* p) {
                  static_cast<std::vector<int>*>(p)->push_back(index);
                  return 0;
                },
                &indexes),
            0);
  EXPECT_EQ(indexes, (std::vector<int>{1, 2, 3}));

  // Without callbacks the copy gets new items that share the data pointers, so freeing it must not
  // touch the data that head still uses.
  DllItem* same = dll_copy(head, nullptr, nullptr);
  EXPECT_EQ(texts(same), texts(head));
  EXPECT_EQ(dll_first(same)->data, dll_first(head)->data);
  dll_free(same);

  // Only the texts longer than one character survive the transcription.
  DllItem* longer = dll_transcribe(head, [](void* data) -> void* {
    return std::strlen(static_cast<char*>(data)) > 1 ? data : nullptr;
  });
  EXPECT_EQ(texts(longer), (std::vector<std::string>{"bb", "ccc"}));
  dll_free(longer);
  dll_free(head);
}

TEST(DllPrimitives, TranscribeGGraftsEachReturnedListAtTheEnd) {
  DllItem* head = make_list({"x", "y"});
  // Static so that the callback, which captures nothing, can reach it. It is cleared first because
  // it would otherwise keep stale pointers when the test is repeated in one process.
  static std::vector<DllItem*> parts;
  parts.clear();
  DllItem* result = dll_transcribe_g(head, [](void* data) -> DllItem* {
    DllItem* part = make_list({static_cast<char*>(data), static_cast<char*>(data)});
    parts.push_back(part);
    return part;
  });
  EXPECT_EQ(texts(result), (std::vector<std::string>{"x", "x", "y", "y"}));
  // Grafting moves the items out but leaves the head of each returned list behind, and whoever
  // made that head still has to free it.
  for (DllItem* part : parts) {
    EXPECT_TRUE(is_empty_head(part));
    dll_free(part);
  }
  dll_free(result);
  dll_free(head);
}

// --- objects ------------------------------------------------------------------

struct Record : Linkable {
  int value = 0;
};

// Linkable is not the first base here, so the object does not start at its item.
struct Other {
  virtual ~Other() = default;
  double payload[3] = {};
};
// Other comes first with its virtual table pointer and three doubles, so casting an item's address
// straight to Mixed would miss the start of the object.
struct Mixed : Other, Linkable {};

TEST(Linkable, TheObjectIsFoundFromItsItemWhateverTheLayout) {
  Mixed m;
  Linkable* as_linkable = &m;
  EXPECT_EQ(Linkable::of(m.item()), as_linkable);
  EXPECT_EQ(m.data(), as_linkable);
  // The data pointer now leads elsewhere, yet the owner is still found, so the way back to the
  // object cannot depend on data.
  m.set_data(&m.payload);
  EXPECT_EQ(Linkable::of(m.item()), as_linkable);
  DllItem* plain = dll_mkitem();
  // An item made on its own belongs to no object, and asking for its owner gives null.
  EXPECT_EQ(Linkable::of(plain), nullptr);
  dll_freeitem(plain);
}

TEST(DllList, AWalkStopsAtAnItemWithoutData) {
  DllList list;
  dll_mk_append(list.head(), const_cast<char*>("a"));
  dll_mk_append(list.head(), nullptr);
  dll_mk_append(list.head(), const_cast<char*>("c"));
  std::vector<std::string> seen;
  // The usual cursor loop: rewind, test current for null, advance. The null data of the second
  // item looks the same as the end, so "c" is not reached although it is still linked.
  for (list.rewind(); list.current() != nullptr; list.advance())
    seen.emplace_back(static_cast<char*>(list.current()));
  EXPECT_EQ(seen, (std::vector<std::string>{"a"}));
}

TEST(DllList, FindIsByIdentityAndPutsTheCursorBack) {
  Record a, b, blank, after;  // outlive the list
  DllList list;
  list.append(&a);
  list.append(&b);
  list.rewind();
  DllItem* before = list.cursor();
  EXPECT_EQ(list.find(&b), &b);
  EXPECT_EQ(list.cursor(), before);
  Record stranger;
  EXPECT_EQ(list.find(&stranger), nullptr);
  // find walks like every walker: an item without data ends it.
  blank.set_data(nullptr);
  // The blank record goes in before the other one, which puts the latter out of reach for find,
  // while a, ahead of the blank, is still found.
  list.append(&blank);
  list.append(&after);
  EXPECT_EQ(list.find(&after), nullptr);
  EXPECT_EQ(list.find(nullptr), nullptr);
  EXPECT_EQ(list.find(&a), &a);
}

TEST(DllList, ContainsComparesTextsAndLeavesTheCursorOnTheMatch) {
  DllList list;
  list.append(new ListString("alpha"));
  list.append(new ListString("beta"));
  EXPECT_EQ(list.contains("beta"), 1);
  // Unlike find, contains leaves the cursor moved, so the caller can pick up the match through
  // current.
  EXPECT_STREQ(static_cast<char*>(list.current()), "beta");
  EXPECT_EQ(list.contains("gamma"), 0);
}

TEST(DllList, DestructionLeavesNoSurvivorPointingIntoTheList) {
  Record kept1, kept2;
  {
    // The inner scope ends the list before the two records. Its destructor has to unlink those,
    // free the heap string between them, and fetch the next link before the current item goes
    // away.
    DllList list;
    list.append(&kept1);
    list.append(new ListString("freed by release"));
    list.append(&kept2);
  }
  EXPECT_EQ(kept1.item()->next, kept1.item());
  EXPECT_EQ(kept1.item()->prev, kept1.item());
  EXPECT_EQ(kept2.item()->next, kept2.item());
  // The survivors can go into another list at once.
  DllList other;
  other.append(&kept1);
  other.append(&kept2);
  EXPECT_EQ(other.length(), 2);
}

TEST(DllList, ACopyHoldsPlainItemsAndItsDestructionLeavesTheOriginals) {
  DllList list;
  list.append(new ListString("a"));
  list.append(new ListString("b"));
  // The callback hands back the same pointer, so both lists refer to the same strings. The copy's
  // items have no owning object, which is why deleting the copy releases the items but not the
  // strings.
  DllList* copy = list.copy([](void* data) { return data; });
  EXPECT_EQ(texts(*copy), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(Linkable::of(dll_first(copy->head())), nullptr);
  delete copy;
  EXPECT_EQ(texts(list), (std::vector<std::string>{"a", "b"}));
}

TEST(DllList, AShareWalksTheSameItemsAndFreesNothing) {
  DllList list;
  list.append(new ListString("a"));
  // The share has no items of its own, so it is useful only as long as the original list lives.
  DllList* share = DllList::share(list);
  share->rewind();
  EXPECT_STREQ(static_cast<char*>(share->current()), "a");
  delete share;
  EXPECT_EQ(texts(list), (std::vector<std::string>{"a"}));
}

TEST(DllList, FromSeparatedKeepsOnlyPiecesFollowedByTheSeparator) {
  struct Case {
    const char* text;
    std::vector<std::string> pieces;
    std::vector<std::string> all;
  } cases[] = {
      {"a;b;;c", {"a", "b", ""}, {"a", "b", "", "c"}},
      {"a;b;", {"a", "b"}, {"a", "b", ""}},
      {"", {}, {""}},
      {";", {""}, {"", ""}},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    // A piece counts only once its separator is met: "a;b;;c" gives a, b and an empty piece, and c
    // is lost. from_separated_all also keeps the remainder, so even an empty text yields one empty
    // piece.
    DllList* list = DllList::from_separated(text.data(), ';');
    EXPECT_EQ(texts(*list), c.pieces) << c.text;
    delete list;
    // The text is restored first, since these functions take a writable buffer and the first pass
    // may have changed it.
    text = c.text;
    list = DllList::from_separated_all(text.data(), ';');
    EXPECT_EQ(texts(*list), c.all) << c.text;
    delete list;
  }
}

TEST(DllList, ParseReadsNameAndBracketedItems) {
  struct Case {
    const char* text;
    int result;
    const char* name;
    std::vector<std::string> items;
  } cases[] = {
      {"x[a,b]", 0, "x", {"a", "b"}},
      {"x[a,,b]", 0, "x", {"a", "b"}},
      {"x[]", 0, "x", {}},
      {"x[a", 2, "x[a", {}},
      {"x", 1, "x", {}},
  };
  for (const Case& c : cases) {
    std::string text = c.text;
    DllList list;
    // Returns 0 for a complete list, 1 when there is no bracket and 2 when the bracket is not
    // closed. On success the buffer is cut at the bracket so that only the name remains, while
    // "x[a" stays as it was. Empty entries are skipped, so "x[a,,b]" gives two items.
    EXPECT_EQ(list.parse(text.data()), c.result) << c.text;
    EXPECT_STREQ(text.c_str(), c.name) << c.text;
    EXPECT_EQ(texts(list), c.items) << c.text;
  }
}

class DllListFiles : public testutil::TempDirTest {};

TEST_F(DllListFiles, FromStreamDropsTheLastUnendedPieceAndKeepsLongPieces) {
  std::string longer(600, 'x');
  // The empty piece between the two adjacent separators is kept, but "tail" has no separator after
  // it and is dropped.
  testutil::write_file("in.txt", "a;" + longer + ";;tail");
  FILE* f = std::fopen("in.txt", "rb");
  ASSERT_NE(f, nullptr);
  DllList* list = DllList::from_stream(f, ';');
  std::fclose(f);
  EXPECT_EQ(texts(*list), (std::vector<std::string>{"a", longer, ""}));
  delete list;
}

TEST_F(DllListFiles, PrintStringsWritesEachEntryToTheDebugPrint) {
  {
    DllList list;
    list.append(new ListString("one"));
    list.append(new ListString("two"));
    list.print_strings();
    // Prints an object that is in no list. An entry starts with its line break and does not end
    // with one, so the expected text has none at the end.
    ListString("three").print();
  }
  // The output has to be closed before it is read back, or text still buffered could be absent
  // from the file.
  winout_close();
  EXPECT_EQ(testutil::read_file("winout.txt"),
            testutil::on_disk("\nitem: one\nitem: two\nitem: three"));
}

TEST(DllInit, ClearsTheDataInTheMonitorBuild) {
  DllItem item;
  // Starts with non-null data, so the null seen afterwards must come from dll_init. The item also
  // ends up linked to itself, the state of an empty ring.
  item.data = &item;
  dll_init(&item);
  EXPECT_EQ(item.data, nullptr);
  EXPECT_EQ(item.next, &item);
}

}  // namespace

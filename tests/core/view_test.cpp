// The layout of the shared view: reading a command within the view's size,
// copying a reply, the event batch header.
#include "monitor/core/view.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The buffer starts zeroed, so a name shorter than 32 bytes is followed by NULs, while one of
// exactly 32 runs right up to the text. Both copies are clipped to size, and a view of 32 bytes or
// less gets no text at all.
std::vector<unsigned char> view_with(const std::string& name, const std::string& text,
                                     size_t size = 4096) {
  std::vector<unsigned char> view(size, 0);
  std::memcpy(view.data(), name.data(), std::min(name.size(), size));
  if (size > 32) std::memcpy(view.data() + 32, text.data(), std::min(text.size(), size - 32));
  return view;
}

TEST(View, ReadsNameAndText) {
  // The name starts at offset 0 and the text at offset 32; each is read up to its NUL.
  std::vector<unsigned char> view = view_with("configure", "[ExFC,on]");
  ViewCommand command = read_view_command(view.data(), view.size());
  EXPECT_EQ(command.name, "configure");
  EXPECT_EQ(command.text, "[ExFC,on]");
}

TEST(View, NameOf31CharactersIsReadWhole) {
  std::string name(31, 'n');
  std::vector<unsigned char> view = view_with(name, "t");
  EXPECT_EQ(read_view_command(view.data(), view.size()).name, name);
  // A name block without a NUL does not run on into the text.
  view = view_with(std::string(32, 'n'), "text");
  ViewCommand command = read_view_command(view.data(), view.size());
  EXPECT_EQ(command.name, std::string(32, 'n'));
  EXPECT_EQ(command.text, "text");
}

TEST(View, ReadsStayInsideTheView) {
  // No NUL anywhere: the text ends with the view.
  std::vector<unsigned char> view(100, 'x');
  // The 100 bytes divide into a name block of 32 and 100 - 32 = 68 bytes of text. With no NUL to
  // stop at, the size passed in is the sole bound.
  ViewCommand command = read_view_command(view.data(), view.size());
  EXPECT_EQ(command.name.size(), 32u);
  EXPECT_EQ(command.text.size(), 68u);
  // A view smaller than the name block.
  command = read_view_command(view.data(), 10);
  // With a size of 10 the name ends after 10 bytes and the text is empty, although the buffer
  // behind it holds 100.
  EXPECT_EQ(command.name, std::string(10, 'x'));
  EXPECT_EQ(command.text, "");
  EXPECT_EQ(read_view_command(nullptr, 0).name, "");
}

TEST(View, CommandTextIsCutToTheExchangesBuffer) {
  std::vector<unsigned char> view(200000, 'y');
  // A one-letter name ended by a NUL leaves 200000 - 32 = 199968 bytes of unterminated text, so
  // the length found below comes from kMaxCommandText and not from the end of the view.
  view[0] = 'a';
  view[1] = 0;
  EXPECT_EQ(read_view_command(view.data(), view.size()).text.size(), kMaxCommandText);
}

TEST(View, NameOnlyReplyLeavesTheText) {
  std::vector<unsigned char> view = view_with("configure_longer", "[old text]");
  char block[64] = "configured";
  std::strcpy(block + 32, "new text");
  bool cut = true;
  // A count of 0 asks for the name alone: "configured" has 10 characters, and its NUL makes 11
  // bytes written. The flag starts as true to show that the call clears it.
  EXPECT_EQ(write_view_reply(view.data(), view.size(), block, 0, &cut), 11u);
  EXPECT_FALSE(cut);
  ViewCommand seen = read_view_command(view.data(), view.size());
  EXPECT_EQ(seen.name, "configured");
  EXPECT_EQ(seen.text, "[old text]");
  // A name copied as a string: what stood behind its NUL stays too.
  EXPECT_EQ(view[11], 'o');
}

TEST(View, CountedReplyIsCopiedExactly) {
  std::vector<unsigned char> view(4096, 0xEE);
  char block[64] = {};
  std::strcpy(block, "error");
  std::strcpy(block + 32, "bad");
  bool cut = true;
  // The count of 36 is the 32-byte name block plus "bad" and its NUL. Byte 36 must keep its 0xEE
  // filler, which shows that nothing past the count is touched.
  EXPECT_EQ(write_view_reply(view.data(), view.size(), block, 36, &cut), 36u);
  EXPECT_FALSE(cut);
  EXPECT_EQ(std::memcmp(view.data(), block, 36), 0);
  EXPECT_EQ(view[36], 0xEE);
}

TEST(View, ReplyLargerThanTheViewIsCutAndEnded) {
  std::vector<unsigned char> view(40, 0xEE);
  std::vector<char> block(100, 'z');
  bool cut = false;
  // The 100 bytes do not fit in 40, so 39 of them are kept and the last place becomes a NUL. The
  // returned 40 counts that NUL.
  EXPECT_EQ(write_view_reply(view.data(), view.size(), block.data(), block.size(), &cut), 40u);
  EXPECT_TRUE(cut);
  EXPECT_EQ(view[39], 0);
  EXPECT_EQ(view[38], 'z');
  // A view of size 0 takes nothing, not even the ending NUL, and still reports the cut.
  EXPECT_EQ(write_view_reply(nullptr, 0, block.data(), 10, &cut), 0u);
  EXPECT_TRUE(cut);
}

TEST(View, BatchHeaderOfThreeEventsOf25Bytes) {
  char header[14];
  std::memset(header, 'x', sizeof header);
  // The count is right-aligned in 4 characters and the size in 8, with a NUL after each: 4 + 1 + 8
  // + 1 = 14. The expected strings need an explicit length because of the NUL in the middle.
  write_batch_header(header, 3, 25);
  EXPECT_EQ(std::string(header, 14), std::string("   3\0      25\0", 14));
  write_batch_header(header, 1234, 99500);
  EXPECT_EQ(std::string(header, 14), std::string("1234\0   99500\0", 14));
}

}  // namespace

// The formatters' option words: the controller keeps them until the
// formatters exist, then "configure" switches the formatters' own.
#include "monitor/core/zoutdef.h"
#include "tests/core/core_fixture.h"

namespace {

class FormatWordsTest : public CoreTest {};

TEST_F(FormatWordsTest, TheFormattersTakeOverTheirWords) {
  Control& control = make();
  xdata().receive_message("configure", "[HiddenArguments,on,AggrExpand,off]");
  Formatter events(kEventFormatInitial);
  Formatter data(kDataFormatInitial);
  control.adopt_format_words(events.option_word(), data.option_word());
  EXPECT_EQ(events.options(), 0x2u);
  EXPECT_EQ(data.options(), 0x94u);
  xdata().receive_message("configure", "[StringArgExpand,on,BaseExpand,off]");
  EXPECT_EQ(events.options(), 0x22u);
  EXPECT_EQ(data.options(), 0x84u);
  EXPECT_EQ(control.switched_words().event_format, events.option_word());
  EXPECT_EQ(control.switched_words().data_format, data.option_word());
}

}  // namespace

// Every query command of the vocabulary, with whatever text, before a run
// and at a break of a followed one, is answered exactly once; only the
// commands this build has no handler for say that they are not available.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "monitor/core/command.h"
#include "monitor/core/vocab.h"
#include "tests/core/followed_fixture.h"
#include "util/futil.h"

namespace {

class EveryQuery : public StackCommands {
 protected:
  void TearDown() override {
    set_search_path("");
    StackCommands::TearDown();
  }

  // Each query with each text: one reply, beside any question about
  // patterns that no longer match (answered by a go command).
  void ask_everything(const char* when) {
    const std::vector<std::string> texts = {"",     "%s%n", "@",   "$", "[,,,,]", "0;0;0;0;0;",
                                            std::string(40, 'f'), std::string(99999, '7')};
    for (const CommandRow& row : command_table()) {
      if (row.kind != CommandKind::query) continue;
      for (const std::string& text : texts) {
        SCOPED_TRACE(std::string(when) + ": " + row.name + " " + text.substr(0, 12));
        if (link.script_left() == 0) link.command("continue", "1");
        link.sent.clear();
        xdata.receive_message(row.name, text.c_str());
        std::vector<std::string> replies;
        for (const SentReply& r : link.sent)
          if (r.name != "broken_REs_are") replies.push_back(r.name + " " + (r.count != 0 ? r.text : ""));
        ASSERT_EQ(replies.size(), 1u);
        const bool unserved = replies[0] == std::string("error command ") + row.name + " is not available";
        EXPECT_EQ(unserved, command_handler(row.id) == nullptr) << replies[0];
      }
    }
  }
};

TEST_F(EveryQuery, IsAnsweredOnceBeforeARunAndAtABreak) {
  ask_everything("before a run");
  ClassDescriptor shape{"Shape", 16, 0x1000};
  Observer* s = object(shape, 0x5000);
  call(0, 0x1F000, 0x1FF00);
  call(1, 0x1EF00, 0x1F000, s);
  target.frame().context().registers().eip = fns[1]->offset + 3;
  target.frame().context().registers().ebp = 0x1EF00;
  follow();
  control->set_stopped_at_break(true);
  ask_everything("at a break");
  EXPECT_EQ(stack().count(), 3u);
}

}  // namespace

// hook's vocabularies: the request names, the reply names and how each
// reply is sent.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "hook/xdata.h"
#include "tests/util/support.h"

namespace {

using testutil::read_file;

// Checks hook's vocabularies against expected values kept here in two arrays, which the tests walk
// row by row. Request names are looked up to give ids, while reply ids are looked up to give a
// name and a send rule. The two reply lookups treat an unknown id differently: asking for its rule
// is harmless, asking for its name records a fault in error.lst and ends the process. The
// fixture's temporary folder keeps that file apart from other tests.
class TablesTest : public testutil::TempDirTest {};

struct Named {
  int id;
  const char* name;
};

// The rows need no order, as the lookup under test goes by name. The id of "meta", 34464, is above
// 32767: held in a signed 16-bit field it would come back as -31072 and fail here.
const Named kRequests[] = {
    {48, "run"},
    {50, "run_into"},
    {52, "run_outof"},
    {54, "continue"},
    {30, "unload"},
    {3000, "expand"},
    {3050, "expand_query_response"},
    {4030, "free_expanded"},
    {4040, "free_all_expanded"},
    {8, "log"},
    {18, "unload_filter"},
    {24, "load"},
    {4060, "find_method"},
    {4062, "find_active_method"},
    {4070, "find_class"},
    {4072, "find_class_defn"},
    {4074, "find_class_source"},
    {4100, "list_autos"},
    {4130, "list_globals"},
    {4200, "list_classes"},
    {4220, "list_objects"},
    {4150, "list_files"},
    {4500, "list_stack"},
    {4240, "get_global_functions"},
    {4250, "get_modules"},
    {4400, "get_class_details"},
    {4180, "replace"},
    {4160, "get_class_hierarchy"},
    {3100, "update_expansion"},
    {6020, "limit_global_functions"},
    {6040, "limit_modules"},
    {6000, "limit_classes"},
    {36, "set_params"},
    {4300, "configure"},
    {512, "terminate"},
    {4600, "source"},
    {4800, "evaluate"},
    {5000, "call"},
    {4700, "created_where"},
    {34464, "meta"},
};

TEST_F(TablesTest, RequestNamesGiveTheirIds) {
  // Pins the array itself, so that a row lost in an edit cannot pass unnoticed.
  EXPECT_EQ(std::size(kRequests), 40u);
  for (const Named& r : kRequests) EXPECT_EQ(request_id(r.name), r.id) << r.name;
  // Exact and case-sensitive; the table's empty end entry is no name.
  for (const char* name : {"", "Load", "load ", "lo", "loaded", "metadata", "LogAck"}) {
    // 0 is the answer for "no such request", so no request may take 0 as its id. "lo" begins both
    // "load" and "log", "loaded" goes on after "load", and "LogAck" is a reply name: none may
    // match.
    EXPECT_EQ(request_id(name), 0) << '"' << name << '"';
  }
}

struct ReplyCase {
  int id;
  const char* name;
  SendRule rule;
};

using enum SendRule;

// The vocabulary's 45 replies with their rules; the seven it gives no rule
// (20, 4072, 4074, 4510, 4810, 5010, 1100) are sent, 20 by name only.
const ReplyCase kReplies[] = {
    {128, "", kNameAndText},
    {28, "loaded", kNameOnly},
    {32, "unloaded", kNameOnly},
    {16, "LogAck", kLogAck},
    {20, "filter_unloaded", kNameOnly},
    {256, "aborted", kNameOnly},
    {4120, "completed", kNameOnly},
    {4010, "expanded_free", kNameOnly},
    {4080, "found_method", kNameAndText},
    {4090, "found_class", kNameAndText},
    {4072, "find_class_defn", kNameAndText},
    {4074, "find_class_source", kNameAndText},
    {4170, "class_hierarchy", kNameAndText},
    {4210, "class_list", kNameAndText},
    {4230, "object_list", kNameAndText},
    {4510, "stack_list", kNameAndText},
    {4410, "class_details", kNameAndText},
    {4050, "break", kNameOnly},
    {4000, "expanded_data", kNameAndText},
    {3600, "expand_query", kNameAndText},
    {3110, "expansion_updated", kNameAndText},
    {4320, "object_contents", kNameAndText},
    {4110, "autos_list", kNameAndText},
    {4140, "globals_list", kNameAndText},
    {4155, "files_list", kNameAndText},
    {4245, "global_functions_list", kNameAndText},
    {4255, "modules_list", kNameAndText},
    {4310, "configured", kNameOnly},
    {6010, "classes_limited", kNameOnly},
    {6030, "global_functions_limited", kNameOnly},
    {6050, "modules_limited", kNameOnly},
    {4330, "dorvout", kNameAndText},
    {4610, "source_on", kNameAndText},
    {4620, "source_off", kNameOnly},
    {4630, "sourceline", kNameAndText},
    {4810, "evaluated", kNameAndText},
    {5010, "called", kNameAndText},
    {4710, "created_in", kNameAndText},
    {38, "params_set", kNameOnly},
    {4900, "showview", kNameAndText},
    {4910, "hideview", kNameAndText},
    {9999, "exception", kNameAndText},
    {1512, "information", kNameAndText},
    {1100, "warning", kNameAndText},
    {1024, "error", kNameAndText},
};

TEST_F(TablesTest, EveryReplyIdHasItsNameAndSendRule) {
  // A set drops duplicates, so a row repeated in place of another would leave 44 ids and fail.
  std::set<int> ids;
  for (const ReplyCase& r : kReplies) ids.insert(r.id);
  EXPECT_EQ(ids.size(), 45u);
  for (const ReplyCase& r : kReplies) {
    // Compares the text, not the pointers. Reply 128 has an empty name and still a sending rule,
    // so an empty name does not mean an unknown id.
    EXPECT_STREQ(mon_message_string(r.id), r.name) << r.id;
    EXPECT_EQ(send_rule(r.id), r.rule) << r.id;
  }
  // Outside the table: nothing is sent. Request ids are no replies.
  for (int id : {0, 2, 24, 512, 7777, 34464, -1}) EXPECT_EQ(send_rule(id), kNone) << id;
  // Asking for the rule of an unknown id must leave no record, unlike asking for its name.
  EXPECT_FALSE(testutil::file_exists("error.lst"));
}

TEST_F(TablesTest, NamingAnIdOutsideTheTableEndsTheProgram) {
  // The statement runs in a child process, because it ends the program. The empty pattern accepts
  // whatever the child prints to stderr.
  EXPECT_EXIT(mon_message_string(7777), ::testing::ExitedWithCode(1), "");
  // The child shares this working folder, so its log can be read here. The whole file is compared,
  // hence exactly one record is allowed.
  EXPECT_EQ(read_file("error.lst"),
            testutil::on_disk("\n" + std::string(testutil::kFixedTimeText) +
                              "\n\t..\\monitor\\xdata\t980\n\n\tUnexpected code == 7777"));
}

}  // namespace

// The source scanner's searches and new-statement scan over small source
// files, in both builds: the library's and the monitors' (SRCSCAN_MONITOR_BUILD,
// which also takes the keyword CLASS and leaves the trace channels alone).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "srcscan/scan.h"
#include "srcscan/srcscan.h"
#include "tests/util/support.h"
#include "util/futil.h"
#include "util/zfile.h"

namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using Files = std::vector<std::pair<std::string, std::string>>;

// Writes small source files, runs the class search, the method search or the new-statement scan
// over them, and compares the results, reported files, lines, fault records and stderr text. The
// fixture's helpers turn output pointers and list items into values that can still be compared
// after the scanner's own memory is reused or freed. Source paths and the scanner's switches
// outlive a single call, so tests clear or restore them. The last test uses the scanner as its own
// reference: the same random text is scanned with inert blocks passed and with the rules reading
// every token.
constexpr const char* kUnchanged = "(unchanged)";
// Loaded into the outputs before a search; finding both values afterwards shows that the search
// gave up before it wrote a result. 7777 fits the 16-bit line argument and lies above any line
// expected here.
constexpr int kUnchangedLine = 7777;

struct Answer {
  int result;
  std::string file;
  int line;
  bool operator==(const Answer&) const = default;
};

// gtest finds this operator through the argument's namespace and prints the fields when a
// comparison fails.
std::ostream& operator<<(std::ostream& os, const Answer& a) {
  return os << "{" << a.result << ", \"" << a.file << "\", " << a.line << "}";
}

struct Statement {
  int line;
  std::string name;
  bool operator==(const Statement&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Statement& s) {
  return os << "{" << s.line << ", " << s.name << "}";
}

class Scanner : public testutil::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // The search paths are process-wide, so a directory left by an earlier test could change where
    // an include is found. They are cleared before and after each test.
    clear_search_paths();
  }
  void TearDown() override {
    clear_search_paths();
    TempDirTest::TearDown();
  }

  // Adds to the directory and overwrites files of the same name, but removes nothing; a second
  // call in one test leaves the earlier files in place. Parent directories are made only for names
  // that have them, such as src/a.cpp.
  static void write(const Files& files) {
    for (const auto& [name, text] : files) {
      std::filesystem::path path(name);
      if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
      testutil::write_file(name, text);
    }
  }

  using Search = int (*)(const char*, const char*, const char**, std::uint16_t*);
  // Both searches share this signature, so one helper serves them. The file name is copied into
  // the answer at once, because the next search of the same kind writes into the same buffer.
  static Answer ask(Search search, const char* file, const char* wanted) {
    const char* out = kUnchanged;
    std::uint16_t line = kUnchangedLine;
    int result = search(file, wanted, &out, &line);
    return {result, out, line};
  }
  static Answer method(const char* file, const char* wanted) {
    return ask(srcscan::methodname_search, file, wanted);
  }
  static Answer klass(const char* file, const char* wanted) {
    return ask(srcscan::classname_search, file, wanted);
  }

  // The list is circular: the walk ends when it comes back to the head. Names are copied into
  // strings first, since free_new_statements releases the items; the head is released separately,
  // after them. This also runs when the scan fails, as the list may already hold statements by
  // then.
  static std::vector<Statement> statements(const char* file, int* result) {
    DllItem* head = dll_mkinit_head();
    *result = srcscan::new_statement_scan(file, head);
    std::vector<Statement> out;
    for (DllItem* item = dll_first(head); item != head; item = dll_next(item)) {
      auto* s = static_cast<srcscan::NewStatement*>(DLL_DATA(item));
      out.push_back({s->line, s->name});
    }
    srcscan::free_new_statements(head);
    dll_free(head);
    return out;
  }

  // Empties the directory, subdirectories included, but keeps the directory itself for the next
  // case.
  void clear_directory() const {
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) std::filesystem::remove_all(entry);
  }

  static std::string faults() { return testutil::read_file("error.lst"); }
};

// --- method search ------------------------------------------------------------------

struct MethodCase {
  const char* title;
  // The table test always searches a.cpp. An empty list leaves no such file, which is the case of
  // a file that cannot be opened.
  Files files;  // the first is searched
  const char* wanted;
  Answer answer;
};

// A hit reports the line on which the matched shape starts; a miss reports the searched file and
// its newline count plus one, so "void A::Barn() {\n}\n" gives 3. The source's name is compared
// over its own length: a wanted A::Bar is met by A::Ba and by A::B, but not by A::Barn. A
// malformed wanted name, such as A:B, leaves the outputs untouched, unlike a miss.
const std::vector<MethodCase>& method_cases() {
  static const std::vector<MethodCase> cases = {
      {"qualified definition", {{"a.cpp", "int x;\nvoid A::B(int x) {\n}\n"}}, "A::B", {1, "a.cpp", 2}},
      {"white space around the parts", {{"a.cpp", "A :: B ( ) {\n}\n"}}, "A::B", {1, "a.cpp", 1}},
      {"inline in the class body", {{"a.cpp", "class A {\n public:\n  B() {\n  }\n};\n"}}, "A::B",
       {1, "a.cpp", 3}},
      {"free function of the name at depth 0", {{"a.cpp", "void g() {\n}\nint B() {\n}\n"}}, "A::B",
       {1, "a.cpp", 3}},
      {"free function search", {{"a.cpp", "void A::B() {\n}\nvoid B() {\n}\n"}}, "B", {1, "a.cpp", 3}},
      {"const method is not a definition", {{"a.cpp", "int A::B() const {\n  return 1;\n}\n"}}, "A::B",
       {0, "a.cpp", 4}},
      {"a shorter name matches over its length", {{"a.cpp", "void A::Ba() {\n}\n"}}, "A::Bar",
       {1, "a.cpp", 1}},
      {"the bare name matches", {{"a.cpp", "void A::B() {\n}\n"}}, "A::Bar", {1, "a.cpp", 1}},
      {"a longer name does not", {{"a.cpp", "void A::Barn() {\n}\n"}}, "A::Bar", {0, "a.cpp", 3}},
      {"operator = is not a shape", {{"a.cpp", "A& A::operator=(const A&) {\n}\n"}}, "A::operator=",
       {0, "a.cpp", 3}},
      {"operator == is not a shape", {{"a.cpp", "bool A::operator==(const A&) {\n}\n"}},
       "A::operator==", {0, "a.cpp", 3}},
      {"member operator <<", {{"a.cpp", "int x;\nA& A::operator<<(int) {\n}\n"}}, "A::operator<<",
       {1, "a.cpp", 2}},
      {"member operator []", {{"a.cpp", "int& A::operator[](int i) {\n}\n"}}, "A::operator[]",
       {1, "a.cpp", 1}},
      {"free operator", {{"a.cpp", "\nostream& operator<<(ostream& o, A a) {\n}\n"}}, "operator<<",
       {1, "a.cpp", 2}},
      {"destructor", {{"a.cpp", "A::~A() {\n}\n"}}, "A::~A", {1, "a.cpp", 1}},
      {"inline destructor", {{"a.cpp", "class A {\n  ~ A() {\n  }\n};\n"}}, "A::~A", {1, "a.cpp", 2}},
      {"constructor with initialisers", {{"a.cpp", "A::A() : x(1) {\n}\n"}}, "A::A", {1, "a.cpp", 1}},
      {"inline constructor with initialisers", {{"a.cpp", "struct A {\n  A() : x(1) {}\n};\n"}}, "A::A",
       {1, "a.cpp", 2}},
      {"nested braces are left before the next definition",
       {{"a.cpp", "void g() {\n  if (x) {\n    A::B();\n  }\n}\nvoid A::B() {\n}\n"}}, "A::B",
       {1, "a.cpp", 6}},
      {"a definition inside a body is not at depth 0", {{"a.cpp", "void g() {\n  void A::B() {\n}\n"}},
       "A::B", {0, "a.cpp", 4}},
      {"the class body ends the in-class part",
       {{"a.cpp", "class A {\n};\nclass C {\n  void B() {\n  }\n};\n"}}, "A::B", {0, "a.cpp", 7}},
      {"a forward declaration opens no class",
       {{"a.cpp", "class A;\nclass C {\n  void B() {\n  }\n};\n"}}, "A::B", {0, "a.cpp", 6}},
      {"the match reports the line its shape starts on",
       {{"a.cpp", "\nvoid A::B(int a,\n          int b)\n{\n}\n"}}, "A::B", {1, "a.cpp", 2}},
      {"comments hide shapes and keep the count",
       {{"a.cpp", "/* void A::B() {\n\n*/\n// void A::B() {\nvoid A::B() {\n}\n"}}, "A::B", {1, "a.cpp", 5}},
      {"a comment open at the end of the file", {{"a.cpp", "void g();\n/* A::B() {\n"}}, "A::B",
       {0, "a.cpp", 3}},
      {"a brace in a string counts for nothing",
       {{"a.cpp", "const char* s = \"{\";\nvoid A::B() {\n}\n"}}, "A::B", {1, "a.cpp", 2}},
      {"a quote between single quotes starts a string",
       {{"a.cpp", "char q = '\"';\nvoid A::B() {\n}\n"}}, "A::B", {0, "a.cpp", 4}},
      {"a backslash does not escape a quote",
       {{"a.cpp", "const char* s = \"\\\"; void A::B() {\n}\n"}}, "A::B", {1, "a.cpp", 1}},
      {"definition in an included file",
       {{"a.cpp", "#include \"b.h\"\nint x;\n"}, {"b.h", "\n\nvoid A::B() {\n}\n"}}, "A::B",
       {1, "b.h", 3}},
      {"lines go on after an included file",
       {{"a.cpp", "#include \"b.h\"\nvoid A::B() {\n}\n"}, {"b.h", "int y;\n\n\n"}}, "A::B",
       {1, "a.cpp", 2}},
      {"a miss reports the searched file and its last line",
       {{"a.cpp", "#include \"b.h\"\nint x;\n"}, {"b.h", "int y;\n"}}, "A::B", {0, "a.cpp", 3}},
      {"a file included twice is read once",
       {{"a.cpp", "#include \"b.h\"\n#include \"b.h\"\n}\nvoid A::B() {\n}\n"}, {"b.h", "{\n"}}, "A::B",
       {1, "a.cpp", 4}},
      {"# include then a newline is no include line",
       {{"a.cpp", "#include\nvoid A::B() {\n}\n"}}, "A::B", {1, "a.cpp", 2}},
      {"system headers are skipped in any case",
       {{"a.cpp", "#include <WinDows.H>\n#include \"sys\\stdio.h\"\nint x;\n"},
        {"WinDows.H", "void A::B() {\n}\n"},
        {"stdio.h", "void A::B() {\n}\n"}},
       "A::B", {0, "a.cpp", 4}},
      {"include directories are dropped at either separator",
       {{"a.cpp", "#include \"/etc/y\"\n#include \"../x.h\"\nint x;\n"}, {"x.h", "void A::B() {\n}\n"}},
       "A::B", {1, "x.h", 1}},
      {"a colon without a second one", {{"a.cpp", "void A::B() {\n}\n"}}, "A:B", {0, kUnchanged, kUnchangedLine}},
      {"a file that cannot be opened", {}, "A::B", {0, kUnchanged, kUnchangedLine}},
  };
  return cases;
}

TEST_F(Scanner, MethodSearchTable) {
  for (const MethodCase& c : method_cases()) {
    SCOPED_TRACE(c.title);
    // A header left by one case would otherwise be picked up by an include of the next.
    clear_directory();
    write(c.files);
    EXPECT_EQ(method("a.cpp", c.wanted), c.answer);
  }
}

TEST_F(Scanner, IncludeNamesThatLeaveNoFileAreSkipped) {
  // The unusable names come before the good one, so an answer from b.h shows that the scan goes on
  // past them.
  write({{"a.cpp",
          "#include \"dir/\"\n#include \".\"\n#include \"..\"\n#include \"c:b.h\"\n#include \"b.h\"\n"},
         {"b.h", "void A::B() {\n}\n"}});
#if !defined(_WIN32)
  // Here a file of that name can exist; it must not be read (its brace
  // would hide the definition).
  write({{"c:b.h", "{\n"}});
#endif
  EXPECT_EQ(method("a.cpp", "A::B"), (Answer{1, "b.h", 1}));
}

TEST_F(Scanner, IncludesAreFoundAlongTheSourcePath) {
  write({{"src/a.cpp", "#include \"b.h\"\n"}, {"inc/b.h", "int x;\nvoid A::B() {\n}\n"}});
  // Both entries are counted, although no directory called nowhere is made here, and the blank
  // after the semicolon does not keep inc from being found.
  EXPECT_EQ(srcscan::set_source_path("nowhere; inc"), 2);
  Answer a = method("src/a.cpp", "A::B");
  EXPECT_EQ(a.result, 1);
  EXPECT_EQ(a.line, 2);
  EXPECT_THAT(a.file, HasSubstr("b.h"));
  EXPECT_NE(a.file, "b.h");  // the name as it was opened
}

TEST_F(Scanner, IncludeLinesWithoutDelimitersAreFaults) {
  // The first line lacks the opening delimiter and the second the closing one, so each gives its
  // own fault. b.h holds a lone brace: if either line were followed, the definition would no
  // longer be at depth 0 and the search would miss it.
  write({{"a.cpp", "#include b.h\n#include \"b.h\nvoid A::B() {\n}\n"}, {"b.h", "{\n"}});
  EXPECT_EQ(method("a.cpp", "A::B"), (Answer{1, "a.cpp", 3}));
  EXPECT_THAT(faults(), HasSubstr("srcscan\t572"));
  EXPECT_THAT(faults(), HasSubstr(testutil::on_disk("Failed to find lh file delimiter in include line #include b.h\n")));
  EXPECT_THAT(faults(), HasSubstr("srcscan\t585"));
  EXPECT_THAT(faults(),
              HasSubstr(testutil::on_disk("Failed to find rh file delimiter in include line #include \"b.h\n")));
}

TEST_F(Scanner, LongNamesAreRefused) {
  std::string long_file = std::string(130, 'f') + ".cpp";
  write({{long_file, "void A::B() {\n}\n"}, {"a.cpp", "void A::B() {\n}\n"}});
  // The file exists and holds the method, so the untouched outputs show that its name of 134
  // characters is refused, not that the search missed.
  EXPECT_EQ(method(long_file.c_str(), "A::B"), (Answer{0, kUnchanged, kUnchangedLine}));
  EXPECT_THAT(faults(), HasSubstr("srcscan\t711"));
  EXPECT_THAT(faults(), HasSubstr("does not fit the result"));
  // 3 + 125 = 128 characters, one too many. The shortened name below is then found at A::B because
  // a shorter name in the source matches over its own length.
  std::string long_method = "A::" + std::string(125, 'B');
  EXPECT_EQ(method("a.cpp", long_method.c_str()), (Answer{0, kUnchanged, kUnchangedLine}));
  long_method.pop_back();  // 127 characters fit the work buffer
  EXPECT_EQ(method("a.cpp", long_method.c_str()), (Answer{1, "a.cpp", 1}));
}

TEST_F(Scanner, OutputBuffersAreKeptPerKind) {
  write({{"a.cpp", "class A {\n};\nvoid A::B() {\n}\n"}});
  const char* first = nullptr;
  const char* second = nullptr;
  const char* klass_out = nullptr;
  std::uint16_t line = 0;
  ASSERT_EQ(srcscan::methodname_search("a.cpp", "A::B", &first, &line), 1);
  ASSERT_EQ(srcscan::classname_search("a.cpp", "A", &klass_out, &line), 1);
  ASSERT_EQ(srcscan::methodname_search("a.cpp", "B", &second, &line), 0);
  // The method search reuses one buffer, so the second call overwrites what first points to; the
  // class search has a buffer of its own. A caller that needs a name beyond the next search of
  // that kind must copy it.
  EXPECT_EQ(first, second);
  EXPECT_NE(first, klass_out);
  EXPECT_STREQ(second, "a.cpp");
  // The bare name B does not find A::B, so this is a miss: four newlines put the count at 5.
  EXPECT_EQ(line, 5);
}

// --- class search -----------------------------------------------------------------------

struct ClassCase {
  const char* title;
  Files files;
  const char* wanted;
  Answer answer;
};

TEST_F(Scanner, ClassSearchTable) {
  const std::vector<ClassCase> cases = {
      {"class", {{"a.cpp", "int x;\nclass A : public B {\n};\n"}}, "A", {1, "a.cpp", 2}},
      {"struct", {{"a.cpp", "struct A {\n};\n"}}, "A", {1, "a.cpp", 1}},
      {"a forward declaration is passed over", {{"a.cpp", "class A;\nclass A\n;\n\nclass A {};\n"}}, "A",
       {1, "a.cpp", 5}},
      {"the keyword and the name on separate lines", {{"a.cpp", "class\n   A {\n};\n"}}, "A",
       {1, "a.cpp", 1}},
      {"names compare whole", {{"a.cpp", "class Ab {\n};\nclass a {\n};\n"}}, "A", {0, "a.cpp", 5}},
      {"a macro before the name hides it", {{"a.cpp", "class SHAPES_API Shape {\n};\n"}}, "Shape",
       {0, "a.cpp", 3}},
      {"a class in a string", {{"a.cpp", "const char* s = \"class A {\";\n"}}, "A", {0, "a.cpp", 2}},
      {"a class in a comment", {{"a.cpp", "// class A {\n/* class A */\n"}}, "A", {0, "a.cpp", 3}},
      {"declared in an included header",
       {{"a.cpp", "#include \"a.h\"\n"}, {"a.h", "#include <windows.h>\n\nclass A {\n};\n"},
        {"windows.h", "class A {};\n"}},
       "A", {1, "a.h", 3}},
#if defined(SRCSCAN_MONITOR_BUILD)
      {"CLASS in capitals", {{"a.cpp", "\nCLASS A {\n};\n"}}, "A", {1, "a.cpp", 2}},
#else
      {"CLASS in capitals", {{"a.cpp", "\nCLASS A {\n};\n"}}, "A", {0, "a.cpp", 4}},
#endif
  };
  for (const ClassCase& c : cases) {
    SCOPED_TRACE(c.title);
    clear_directory();
    write(c.files);
    EXPECT_EQ(klass("a.cpp", c.wanted), c.answer);
  }
}

TEST_F(Scanner, ClassShapeWithoutALastWordIsAFault) {
  write({{"a.cpp", "class\rA {\n};\nclass\v\fA;\nstruct A {};\n"}});
  EXPECT_EQ(klass("a.cpp", "A"), (Answer{1, "a.cpp", 4}));
  EXPECT_THAT(faults(), HasSubstr("srcscan\t663"));
  EXPECT_THAT(faults(), HasSubstr("ptr == 0"));
}

TEST_F(Scanner, ClassSearchTraceChannels) {
  // With a file tra present, the library's build writes the search to cns_0_0.trc, while the
  // monitors' build must create no such file.
  write({{"a.cpp", "class A {};\n"}, {"tra", ""}});
  EXPECT_EQ(klass("a.cpp", "A").result, 1);
#if defined(SRCSCAN_MONITOR_BUILD)
  EXPECT_FALSE(testutil::file_exists("cns_0_0.trc"));
#else
  EXPECT_THAT(testutil::read_file("cns_0_0.trc"), HasSubstr("classname_search"));
#endif
}

// --- over-long tokens -----------------------------------------------------------------

TEST_F(Scanner, TokenAndLookaheadFillTheBuffer) {
  // "class " + name + " {": the automaton reads the blank and the brace after
  // the name, so 1016 name characters make the 1024th character read.
  for (std::size_t n : {1015u, 1016u}) {
    SCOPED_TRACE(n);
    std::string name(n, 'a');
    write({{"a.cpp", "\nclass " + name + " {\n};\n"}});
    testing::internal::CaptureStderr();
    Answer a = klass("a.cpp", name.c_str());
    std::string err = testing::internal::GetCapturedStderr();
    if (n == 1015) {
      EXPECT_EQ(a, (Answer{1, "a.cpp", 2}));
      EXPECT_THAT(err, IsEmpty());
    } else {
      // An overflow ends the search with 0 but still reports the file and the line reached. The
      // message shows 6 + 1016 + 1 = 1023 characters: everything read before the brace that would
      // have been the 1024th.
      EXPECT_EQ(a, (Answer{0, "a.cpp", 2}));
      EXPECT_EQ(err, "Token buffer overflow\nyytext class " + std::string(1016, 'a') + " ");
    }
  }
}

TEST_F(Scanner, LongParameterRunsOverflow) {
  write({{"a.cpp", "int x;\nvoid A::B(" + std::string(2000, 'p') + ") {\n}\n"}});
  testing::internal::CaptureStderr();
  EXPECT_EQ(method("a.cpp", "A::B"), (Answer{0, "a.cpp", 2}));
  std::string err = testing::internal::GetCapturedStderr();
  // The token starts at A::B and not at void, which was passed before the shape began.
  EXPECT_THAT(err, testing::StartsWith("Token buffer overflow\nyytext A::B(ppp"));
  EXPECT_EQ(err.size(), std::string("Token buffer overflow\nyytext ").size() + 1023);
}

TEST_F(Scanner, UnclosedParameterRunOverflowsAtOnce) {
  // Each turn adds five characters, giving 40000 nested calls and no closing parenthesis. The
  // message must begin with f(, the first start: the search ends there instead of trying every g(
  // in turn.
  std::string run;
  while (run.size() < 200000) run += "g(x, ";
  write({{"a.cpp", "int y;\nvoid f(" + run}});
  testing::internal::CaptureStderr();
  EXPECT_EQ(method("a.cpp", "f"), (Answer{0, "a.cpp", 2}));
  EXPECT_THAT(testing::internal::GetCapturedStderr(), testing::StartsWith("Token buffer overflow\nyytext f(g(x, "));
}

TEST_F(Scanner, NestedCallsShareTheirClosingParenthesis) {
  // Every "g(" of a row is a start whose parameters end at the row's one
  // ")"; the row is not read again for each of them.
  std::string rows;
  for (int i = 0; i < 330; ++i) {
    for (int j = 0; j < 300; ++j) rows += "g(";
    rows += "x) ;\n";
  }
  write({{"a.cpp", rows + "void A::B() {\n}\n"}});
  auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(method("a.cpp", "A::B"), (Answer{1, "a.cpp", 331}));
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(10));
}

TEST_F(Scanner, NewStatementScanOverflowEndsWithZero) {
  write({{"a.cpp", "p = new X;\nq" + std::string(1100, ' ') + "= new Y;\n"}});
  testing::internal::CaptureStderr();
  int result = -1;
  std::vector<Statement> found = statements("a.cpp", &result);
  EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("Token buffer overflow"));
  EXPECT_EQ(result, 0);
  // The statement found before the overflow stays in the list although the result is 0, so a
  // caller has to free the list after a failure too.
  EXPECT_EQ(found, (std::vector<Statement>{{1, "p"}}));
}

// --- new statements -----------------------------------------------------------------

struct StatementCase {
  const char* title;
  std::string text;
  std::vector<Statement> found;
};

TEST_F(Scanner, NewStatementTable) {
  const std::vector<StatementCase> cases = {
      {"plain", "int x;\np = new X;\n", {{2, "p"}}},
      {"white space removed, line of the name", "\n  q\n   =\n  new\tY(1);\n", {{2, "q"}}},
      {"declaration with a pointer", "Point *p = new Point(7, 8);\n", {{1, "p"}}},
      {"member after '.'", "a.b = new X;\n", {}},
      {"member after '->'", "a->b = new X;\na -> c = new X;\n", {}},
      {"'*' at the start of a statement", "*p = new X;\nf(); *q = new X; { * r = new X; }\n", {}},
      {"'*' after a line start", "int y = 1;\n   *p = new X;\n", {}},
      {"not the new keyword", "x = newer();\nx == new X;\nx = new(X);\n", {}},
      {"in strings and comments", "s = \"p = new X \";\n// p = new X\n/* p = new X */\n", {}},
      {"includes are not followed", "#include \"b.h\"\nr = new X;\n", {{2, "r"}}},
      {"several in a row", "a = new A; b = new B;\n\nc=new\nC;\n", {{1, "a"}, {1, "b"}, {3, "c"}}},
  };
  for (const StatementCase& c : cases) {
    SCOPED_TRACE(c.title);
    // Both files are rewritten for each case, so the directory need not be cleared. The statement
    // in b.h would appear in the answers if includes were followed.
    write({{"a.cpp", c.text}, {"b.h", "s = new S;\n"}});
    int result = -1;
    EXPECT_EQ(statements("a.cpp", &result), c.found);
    // 1 means that the scan reached the end of the file, not that it found something; cases with
    // an empty list expect it too.
    EXPECT_EQ(result, 1);
  }
}

TEST_F(Scanner, NewStatementScanOfAMissingFile) {
  int result = -1;
  EXPECT_THAT(statements("missing.cpp", &result), IsEmpty());
  EXPECT_EQ(result, 0);
}

// --- out of memory -------------------------------------------------------------------

// The file set runs out of memory at its n-th copy of a name from now on (1 =
// the searched file); the copy is heap_strdup again when it goes.
class FileSetRunsOut {
 public:
  // Saves the current hook before replacing it. Only the copy that brings the count to 0 runs out;
  // later ones take it below 0 and succeed. With n = 2 the searched file is copied and the first
  // included file fails.
  explicit FileSetRunsOut(int n) : previous_(srcscan::file_set_copy) {
    left_ = n;
    srcscan::file_set_copy = [](const char* name) -> char* {
      if (--left_ == 0) out_of_memory();
      return heap_strdup(name);
    };
  }
  ~FileSetRunsOut() { srcscan::file_set_copy = previous_; }
  FileSetRunsOut(const FileSetRunsOut&) = delete;
  FileSetRunsOut& operator=(const FileSetRunsOut&) = delete;

 private:
  // Static because the hook is a plain function pointer and can carry no state; all objects of
  // this class share the count.
  static inline int left_ = 0;
  char* (*previous_)(const char*);
};

// Does nothing; its address alone serves to tell whether the handler was put back.
void program_out_of_memory() {}

TEST_F(Scanner, FileSetOutOfMemoryEndsTheSearchWithZero) {
  write({{"a.cpp", "#include \"b.h\"\nclass A {};\nvoid A::B() {\n}\np = new X;\n"}, {"b.h", "int y;\n"}});
  // The program's handler is put back after each search.
  set_out_of_memory_handler(program_out_of_memory);
  {
    SCOPED_TRACE("the searched file");
    FileSetRunsOut method_runs_out(1);
    EXPECT_EQ(method("a.cpp", "A::B"), (Answer{0, kUnchanged, kUnchangedLine}));
    // Made while the first object is still alive: it sets the shared count back to 1 and saves the
    // first one's hook. Destruction in reverse order brings the original hook back last.
    FileSetRunsOut class_runs_out(1);
    EXPECT_EQ(klass("a.cpp", "A"), (Answer{0, kUnchanged, kUnchangedLine}));
  }
  {
    SCOPED_TRACE("the included file");
    FileSetRunsOut runs_out(2);
    EXPECT_EQ(method("a.cpp", "A::B").result, 0);
  }
  {
    SCOPED_TRACE("the new-statement scan");
    FileSetRunsOut runs_out(1);
    int result = -1;
    EXPECT_THAT(statements("a.cpp", &result), IsEmpty());
    EXPECT_EQ(result, 0);
  }
  // The call returns the handler it replaces, so this line both checks that the program's handler
  // is in place and removes it.
  EXPECT_EQ(set_out_of_memory_handler(nullptr), program_out_of_memory);
  EXPECT_THAT(faults(), HasSubstr("srcscan\t980"));
  EXPECT_THAT(faults(), HasSubstr(testutil::on_disk("Out of memory\n")));
  // Nothing of the failed searches stays behind.
  EXPECT_EQ(method("a.cpp", "A::B"), (Answer{1, "a.cpp", 3}));
  int result = -1;
  EXPECT_EQ(statements("a.cpp", &result), (std::vector<Statement>{{5, "p"}}));
}

// --- inert text passed in blocks -------------------------------------------------

// Random text from the pieces the rules care about, runs long enough to reach
// the token buffer among them, against the rules reading every token.
std::string random_source(std::mt19937& random) {
  // Pieces are joined without separators, so neighbours can merge into longer names or split
  // shapes. Blank and newline are listed twice to come up twice as often.
  static const char* const kPieces[] = {
      "class", "struct", "CLASS", "operator", "xclass", "classy", "op", "st", "cl", "new", " new ", "=",
      "==", "::", ":", "~", "(", ")", "()", "{", "}", ";", ",", "*", ".", "->", "+", "[]", "/", "/*",
      "*/", "//", "\"", "#include \"b.h\"\n", "#if", " ", " ", "  ", "\n", "\n", "\t", "\r", "\v",
      "f", "g", "m", "A", "C", "X", "_a1", "12", "x9", "value", "int", "public:", "f(int a)",
      " {\n", "A::f", "A::~A", "operator+", "p = new X;\n", "C::m(", ") :", "\xff", "1x",
      "class A {\n", "struct A {", "A(int v) : x(v) {", "f() :", "f() {", "~A() {", "}\n",
  };
  std::uniform_int_distribution<int> piece(0, static_cast<int>(std::size(kPieces)) - 1);
  std::uniform_int_distribution<int> length(0, 60);
  std::string text;
  int pieces = std::uniform_int_distribution<int>(0, 400)(random);
  for (int i = 0; i < pieces; ++i) {
    // Four of 81 outcomes add a long run, about one piece in twenty; a text of 200 pieces gets
    // around ten. Lengths from 400 to 1100 fall on both sides of the buffer's 1024.
    switch (std::uniform_int_distribution<int>(0, 80)(random)) {
      case 0:  // a long name, or long white space, near the token buffer's size
        text.append(std::uniform_int_distribution<std::size_t>(400, 1100)(random), 'n');
        break;
      case 1:
        text.append(std::uniform_int_distribution<std::size_t>(400, 1100)(random), random() % 2 ? ' ' : '\n');
        break;
      case 2: {  // a long parameter run
        text += "h(";
        text.append(std::uniform_int_distribution<std::size_t>(0, 1100)(random), 'a');
        text += random() % 2 ? ") {" : ");";
        break;
      }
      case 3:  // an assignment with a long look-ahead
        text += "x =";
        text.append(std::uniform_int_distribution<std::size_t>(400, 1100)(random), ' ');
        text += random() % 2 ? "new X;" : "y;";
        break;
      default:
        text += kPieces[piece(random)];
        if (random() % 8 == 0) text.append(static_cast<std::size_t>(length(random)), ' ');
    }
  }
  return text;
}

// The fault records, each without the time it was written.
std::vector<std::string> fault_records(const std::string& log) {
  std::vector<std::string> records;
  std::size_t at = 0;
  while (at < log.size()) {
    std::size_t end = log.find('\n', at);
    if (end == std::string::npos) end = log.size();
    std::string line = log.substr(at, end - at);
    // Drops everything up to the first tab, which differs between runs. Where a line has no tab,
    // npos + 1 wraps to 0 and the whole line is kept.
    records.push_back(line.substr(std::min(line.size(), line.find('\t') + 1)));
    at = end + 1;
  }
  return records;
}

TEST_F(Scanner, BlocksPassedGiveTheRulesAnswers) {
  struct Result {
    std::vector<Answer> answers;
    std::vector<Statement> statements;
    int statement_result = -1;
    std::string messages;
    std::vector<std::string> faults;
  };
  static const char* const kMethods[] = {"f", "g", "A::f", "A::~A", "operator+", "C::m", "X::y", "A"};
  auto scan_all = [](bool blocks) {
    srcscan::pass_inert_blocks = blocks;
    // Fault records of the previous run must go, or the two runs could not be compared.
    std::filesystem::remove("error.lst");
    Result r;
    ::testing::internal::CaptureStderr();
    for (const char* wanted : kMethods) r.answers.push_back(method("a.cpp", wanted));
    r.answers.push_back(klass("a.cpp", "A"));
    r.statements = statements("a.cpp", &r.statement_result);
    r.messages = ::testing::internal::GetCapturedStderr();
    r.faults = fault_records(faults());
    // Put back to true because the switch is global and the other tests run with it on.
    srcscan::pass_inert_blocks = true;
    return r;
  };
  // The fixed seed repeats the same texts on each run with the same standard library, so a failing
  // round can be run again.
  std::mt19937 random(20261226);
  int overflows = 0;
  for (int round = 0; round < 400; ++round) {
    SCOPED_TRACE(round);
    std::string a = random_source(random);
    write({{"a.cpp", a}, {"b.h", random_source(random)}});
    // The run with every token read comes first and is the reference; both runs make the same
    // searches in the same order, so messages and faults compare as sequences.
    Result rules = scan_all(false);
    Result blocks = scan_all(true);
    ASSERT_EQ(blocks.answers, rules.answers) << a;
    ASSERT_EQ(blocks.statements, rules.statements) << a;
    ASSERT_EQ(blocks.statement_result, rules.statement_result) << a;
    ASSERT_EQ(blocks.messages, rules.messages) << a;
    ASSERT_EQ(blocks.faults, rules.faults) << a;
    // Counts the rounds in which at least one search wrote to stderr, not the single messages.
    overflows += !rules.messages.empty();
  }
  // The runs near the token buffer's size were reached.
  EXPECT_GT(overflows, 20);
}

}  // namespace

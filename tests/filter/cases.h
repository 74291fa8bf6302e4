// Filter files with what their parse gives: the tests check them, the fuzz
// target starts from them.
#pragma once

#include <string>
#include <vector>

namespace filter_test {

// A file that loads, with the two things the parse leaves behind. The lists are compared in order,
// so a new case must give them in the order described at the fields.
struct AcceptedCase {
  // A plain pointer, which suits the string literals used below. A text put together at run time
  // would need an owner that outlives the table, which is why RejectedCase holds a std::string
  // instead.
  const char* text;
  // In the order of the initial statement, not of the filters: "initial b, a;" gives b before a
  // even though Filter a comes first in the file. Empty when the file has no such statement.
  std::vector<std::string> initial;
  // A dump is the filter's name, its condition in prefix form and its actions. The number before
  // the brace is not a count of actions: it is 0 when the section was left empty, 1 when something
  // was written in it, and 2 for the part after "returns:". A part without actions of its own
  // shows log, so "{ returns: stop; }" gives "1{ log; } returns: 2{ break; }". An empty condition
  // shows as true.
  std::vector<std::string> dumps;  // print_filter of each filter, file order
};

struct RejectedCase {
  // Owned by the case, since several texts are built with repeat().
  std::string text;
  std::string message;  // the last one, the load's error reply
};

// The dumps show the parser's normal form, not the spelling of the file. "!=" becomes not over ==,
// and ">=" becomes an or of > and ==. "from.function" turns into function.previous, stop into
// break, and constructor into "CTOR". Blanks inside a quoted name are dropped, so "my class" gives
// "myclass". Numbers are decimal even with a leading zero, lose trailing letters, and stop at
// 2147483647. A change in how a filter is printed therefore touches many of these cases at once.
inline const std::vector<AcceptedCase>& accepted_cases() {
  // Built on the first call and shared by reference from then on. The case to watch for grouping
  // is "(1 || 2) && ! 3 || 4", with the numbers standing for the to.id tests. The "!" takes
  // everything to its right, so the result is (and (or 1 2) (not (or 3 4))), and the last "||"
  // does not end up at the top as it does without the "!". A missing operand reads as true: "!"
  // alone gives (not true).
  static const std::vector<AcceptedCase> cases = {
      {"Filter f ( ) { }", {}, {"Filter f true 0{ log; }"}},
      {"initial Watch; Filter Watch ( to.class.name == Stack ) { stop; show to.contents; }",
       {"Watch"},
       {"Filter Watch (== to.class.name \"Stack\") 1{ break; to.contents; }"}},
      {"initial b, a;\nFilter a ( ) { }\nFilter b ( ) { }",
       {"b", "a"},
       {"Filter a true 0{ log; }", "Filter b true 0{ log; }"}},
      // "!" takes the whole conjunction; "&&" binds before "||"; both group
      // from the left.
      {"Filter f ( ! from.class.name == A && to.class.name == B ) { }", {},
       {"Filter f (not (and (== from.class.name \"A\") (== to.class.name \"B\"))) 0{ log; }"}},
      {"Filter f ( to.id == 1 || to.id == 2 || to.id == 3 ) { }", {},
       {"Filter f (or (or (== to.id 1) (== to.id 2)) (== to.id 3)) 0{ log; }"}},
      {"Filter f ( to.id == 1 && to.id == 2 && to.id == 3 ) { }", {},
       {"Filter f (and (and (== to.id 1) (== to.id 2)) (== to.id 3)) 0{ log; }"}},
      {"Filter f ( to.id == 1 || to.id == 2 && to.id == 3 ) { }", {},
       {"Filter f (or (== to.id 1) (and (== to.id 2) (== to.id 3))) 0{ log; }"}},
      {"Filter f ( to.id == 1 && to.id == 2 || to.id == 3 ) { }", {},
       {"Filter f (or (and (== to.id 1) (== to.id 2)) (== to.id 3)) 0{ log; }"}},
      {"Filter f ( (to.id == 1 || to.id == 2) && ! to.id == 3 || to.id == 4 ) { }", {},
       {"Filter f (and (or (== to.id 1) (== to.id 2)) (not (or (== to.id 3) (== to.id 4)))) "
        "0{ log; }"}},
      {"Filter f ( ! ) { }", {}, {"Filter f (not true) 0{ log; }"}},
      {"Filter f ( || to.id == 1 ) { }", {}, {"Filter f (or true (== to.id 1)) 0{ log; }"}},
      // Relations and their operands.
      {"Filter f ( to.instance != 2 ) { }", {},
       {"Filter f (not (== to.instance 2)) 0{ log; }"}},
      {"Filter f ( to.clevel >= 5 ) { }", {},
       {"Filter f (or (> to.clevel 5) (== to.clevel 5)) 0{ log; }"}},
      {"Filter f ( to.clevel < = 5 ) { }", {},
       {"Filter f (or (< to.clevel 5) (== to.clevel 5)) 0{ log; }"}},
      {"Filter f ( from.function.name == main ) { }", {},
       {"Filter f (== function.previous.name \"main\") 0{ log; }"}},
      {"Filter f ( to.function.name == Stack::push || function.type == constructor ) { }", {},
       {"Filter f (or (== function.name q\"Stack::push\") (== function.type \"CTOR\")) 0{ log; }"}},
      {"Filter f ( function.previous.class.baseclass.ibaseclass.id == to.class.id ) { }", {},
       {"Filter f (== function.previous.class.baseclass.ibaseclass.id to.class.id) 0{ log; }"}},
      {"Filter f ( to.member.count > 10 && from.parent.ancestor.offspring.memory == heap ) { }",
       {},
       {"Filter f (and (> to.member.count 10) (== from.parent.ancestor.offspring.memory "
        "\"HEAP\")) 0{ log; }"}},
      {"Filter f ( to.member.type == 1 && to.type == 2 ) { }", {},
       {"Filter f (and (== to.member.type 1) (== to.type 2)) 0{ log; }"}},
      {"Filter f ( g.matched > 2 ) { } Filter g ( ) { }", {},
       {"Filter f (> filter(g).matched 2) 0{ log; }", "Filter g true 0{ log; }"}},
      {"Filter f ( \"my g\".matched > 2 ) { }", {},
       {"Filter f (> filter(myg).matched 2) 0{ log; }"}},
      {"Filter f ( to.id == 1f || to.id == 012 || to.id == 99999999999 ) { }", {},
       {"Filter f (or (or (== to.id 1) (== to.id 12)) (== to.id 2147483647)) 0{ log; }"}},
      {"Filter f ( to.name == \"my class\" || to.name == face ) { }", {},
       {"Filter f (or (== to.name \"myclass\") (== to.name \"face\")) 0{ log; }"}},
      {"Filter f ( to.memory == static || to.memory == auto || to.memory == aggregate || "
       "to.memory == temp || function.type == ordinary || function.type == destructor ) { }",
       {},
       {"Filter f (or (or (or (or (or (== to.memory \"STATIC\") (== to.memory \"AUTO\")) "
        "(== to.memory \"AGGR\")) (== to.memory \"TEMP\")) (== function.type \"ORD\")) "
        "(== function.type \"DTOR\")) 0{ log; }"}},
      {"Filter f ( to.name == Filter ) { }", {},
       {"Filter f (== to.name \"Filter\") 0{ log; }"}},
      // Actions.
      {"Filter f ( ) { add a; add b; remove a; exclude; }", {},
       {"Filter f true 1{ add a; add b; remove a; exclude; }"}},
      {"Filter f ( ) { returns: stop; }", {},
       {"Filter f true 1{ log; } returns: 2{ break; }"}},
      {"Filter f ( ) { stop; returns: exclude; show from.autos; }", {},
       {"Filter f true 1{ break; } returns: 2{ exclude; from.autos; }"}},
      {"Filter f ( ) { show from.autos; show from; show globals; show to.from.autos; }", {},
       {"Filter f true 1{ from.autos; from; show globals; to.from.autos; }"}},
      {"Filter f ( ) { showview stack; showview message; showview ordered; "
       "hideview reference; hideview creation; }",
       {},
       {"Filter f true 1{ showview stack; showview messages; showview objects; "
        "hideview reference; hideview tree; }"}},
      {"Filter f ( ) { [ test1 ]; [ # store ]; [#print]; ; stop; }", {},
       {"Filter f true 1{ test1; #store; #print; log; break; }"}},
      // Comments, blanks and bytes the language does not use.
      {"/* a ** b **/ Filter /**/ f /***/ ( /* ( */ ) { /* } */ }", {},
       {"Filter f true 0{ log; }"}},
      {"Filter f ( ) { }\xff Filter\x80 g\xfe ( ) { }", {},
       {"Filter f true 0{ log; }", "Filter g true 0{ log; }"}},
      {"\r\n\t\v\fFilter\r\nf\t(\v)\f{\r\n}\r\n", {}, {"Filter f true 0{ log; }"}},
  };
  return cases;
}

// Joins n copies of s, and gives an empty string when n is 0 or less. The cases below use it to
// pass the limits on nesting and token length.
inline std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// A duplicate is judged by what the action does, not by its spelling, and by what came before it.
// "show from; show from.autos" is refused because the second adds nothing to the first, while the
// accepted cases have the same two in the opposite order. The actions after "returns:" are checked
// for repeats as well. Because the message is compared as a whole, a case fixes both the construct
// that refuses the text and the line it reports.
inline const std::vector<RejectedCase>& rejected_cases() {
  // The cases at the end come in pairs where the limit could be confused with another error. The
  // 150 balanced parentheses would be a valid condition if the depth were allowed, so they show
  // that the nesting itself is refused, and the 300 open ones show that the overflow is met before
  // the end of the file. A name of 100 characters is already too long, as is a quoted string of
  // 100, and a number of 120 digits is refused as a token instead of being limited to 2147483647.
  static const std::vector<RejectedCase> cases = {
      // No filter at all.
      {"", "file line 01: Invalid filter format, symbol ''"},
      {"/* only a comment", "file line 01: Invalid filter format, symbol ''"},
      {"initial a;", "file line 01: Invalid filter format, symbol ''"},
      // The initial list.
      {"initial a", "file line 01: Invalid initial filter format"},
      {"initial", "file line 01: Invalid initial filter format"},
      {"initial a, a; Filter a ( ) { }", "file line 01: duplicate initial filter a"},
      {"initial a,; Filter a ( ) { }", "file line 01: Invalid filtername"},
      {"initial a, Filter a ( ) { }", "file line 01: Invalid filtername"},
      {"initial ; Filter a ( ) { }", "file line 01: Invalid filtername"},
      {"initial a b c; Filter a ( ) { }", "file line 01: Invalid filtername"},
      {"initial a b c, d; Filter a ( ) { }", "file line 01: Invalid filtername"},
      {"initial a Filter a ( ) { }", "file line 01: Invalid initial filter format"},
      {"initial a b Filter a ( ) { }", "file line 01: Invalid initial filter format"},
      // The filter list and the header.
      {"Filter a ( ) { }\nFilter b ( ) { }\nFilter a ( ) { }", "file line 03: Duplicate filtername"},
      {"Filter ( ) { }", "file line 01: Invalid filtername"},
      {"Filter f g ( ) { }", "filter f, file line 01: Invalid filtername"},
      {"Filter f g h", "file line 01: Unexpected symbol ''"},
      {"Filter", "file line 01: Unexpected symbol ''"},
      {"Filter f g Filter h ( ) { }", "file line 01: Unexpected symbol 'Filter'"},
      {"Filter f ( ) { } stop", "file line 01: Invalid filter format, symbol 's'"},
      {"Filter f ( ) { } # Filter g ( ) { }", "file line 01: Invalid filter format, symbol '#'"},
      // Unexpected characters: the innermost construct's message is the last.
      {"\n\n$ Filter f ( ) { }", "file line 03: Unexpected input $"},
      {"Filter f ( % ) { }", "filter f, in expression section, file line 01: Invalid query item at '%'"},
      {"Filter f ( ) { stop, exclude; }",
       "filter f, in action section, file line 01: action ',' not recognised"},
      {"Filter f ( to.class.name == A::B::C ) { }",
       "filter f, in expression section, file line 01: Invalid query item at ':'"},
      {"Filter f ( ) { [ \"t\" ]; }", "filter f, in action section, file line 01: action '\"' not recognised"},
      // The expression section.
      {"Filter f ( from.class.name = Foo ) { }",
       "filter f, in expression section, file line 01: Invalid query item at '=' (probably should be ==)"},
      {"Filter f ( to.id => 5 ) { }",
       "filter f, in expression section, file line 01: Invalid query item at '=' (probably should be ==)"},
      {"Filter f (\n\n  to.id == ) { }",
       "filter f, in expression section, file line 03: Invalid query item at ')'"},
      {"Filter f ( to.id ) { }", "filter f, in expression section, file line 01: Invalid query item at ')'"},
      {"Filter f ( to.id == 1 == 2 ) { }",
       "filter f, in expression section, file line 01: Invalid query item at '=='"},
      {"Filter f ( from . function.name == x ) { }",
       "filter f, in expression section, file line 01: Invalid query item at 'function'"},
      {"Filter f ( to.class.type == x ) { }",
       "filter f, in expression section, file line 01: Invalid query item at 'type'"},
      {"Filter f ( g.name == x ) { }", "filter f, in expression section, file line 01: Invalid query item at 'name'"},
      {"Filter f ( to.id == 1 )", "filter f, in expression section, file line 01: Invalid query item at ''"},
      {"Filter f ( to.id == 1 ) stop; }",
       "filter f, in expression section, file line 01: Invalid query item at 'stop'"},
      {"Filter f ( to.id == initial ) { }",
       "filter f, in expression section, file line 01: Invalid query item at 'initial'"},
      // The action section.
      {"Filter f ( to.id == 5 ) { ; ; }", "filter f, in action section, file line 01: Duplicate action 'log'"},
      {"Filter f ( ) { stop ; stop ; }", "filter f, in action section, file line 01: Duplicate action 'break'"},
      {"Filter f ( ) { exclude ; exclude ; }",
       "filter f, in action section, file line 01: Duplicate action 'exclude'"},
      {"Filter f ( ) { add a ; add a ; }", "filter f, in action section, file line 01: Duplicate action 'add a'"},
      {"Filter f ( ) { show from; show from.autos; }",
       "filter f, in action section, file line 01: Duplicate action 'from.autos'"},
      {"Filter f ( ) { show globals; show globals; }",
       "filter f, in action section, file line 01: Duplicate action 'show globals'"},
      {"Filter f ( ) { [#a]; [#a]; }", "filter f, in action section, file line 01: Duplicate action '#a'"},
      {"Filter f ( ) { hideview stack; hideview stack; }",
       "filter f, in action section, file line 01: Duplicate action 'hideview stack'"},
      {"Filter f ( ) { returns: stop; stop; }",
       "filter f, in action section, file line 01: Duplicate action 'break'"},
      {"Filter f ( ) { show globals.to; }",
       "filter f, in action section, file line 01: action '.' not recognised"},
      {"Filter f ( ) { show x; }", "filter f, in action section, file line 01: invalid data display command"},
      {"Filter f ( ) { show from.x; }", "filter f, in action section, file line 01: invalid data display command"},
      {"Filter f ( ) { add ; }", "filter f, in action section, file line 01: Invalid filtername"},
      {"Filter f ( ) { remove stop; }", "filter f, in action section, file line 01: Invalid filtername"},
      {"Filter f ( ) { parent; }", "filter f, in action section, file line 01: action 'parent' not recognised"},
      {"Filter f ( ) { bogus; }", "filter f, in action section, file line 01: action 'bogus' not recognised"},
      {"Filter f ( ) { showview name; }", "filter f, in action section, file line 01: action 'name' not recognised"},
      {"Filter f ( ) { [ x ; ] }", "filter f, in action section, file line 01: action ';' not recognised"},
      {"Filter f ( ) { returns stop; }", "filter f, in action section, file line 01: action 'stop' not recognised"},
      {"Filter f ( ) { stop }", "filter f, in action section, file line 01: action '}' not recognised"},
      {"Filter f ( ) { ! ; }", "filter f, in action section, file line 01: action '!' not recognised"},
      {"Filter f ( ) {\n stop;\n", "filter f, in action section, file line 03: action '' not recognised"},
      // Stack depth and token length.
      {"Filter f " + repeat("(", 300), "filter f, in expression section, file line 01: Parser stack overflow"},
      {"Filter f (" + repeat("!", 300) + ") { }",
       "filter f, in expression section, file line 01: Parser stack overflow"},
      {"Filter f (" + repeat("(", 150) + "to.id == 1" + repeat(")", 150) + ") { }",
       "filter f, in expression section, file line 01: Parser stack overflow"},
      {"Filter " + repeat("n", 150) + " ( ) { }", "file line 01: Token buffer overflow"},
      {"Filter " + repeat("n", 100) + " ( ) { }", "file line 01: Token buffer overflow"},
      {"Filter f ( to.name == \"" + repeat("s", 200) + "\" ) { }",
       "filter f, in expression section, file line 01: Token buffer overflow"},
      {"Filter f ( to.name == \"" + repeat("s", 100) + "\" ) { }",
       "filter f, in expression section, file line 01: Token buffer overflow"},
      {"Filter f ( to.id == " + repeat("1", 120) + " ) { }",
       "filter f, in expression section, file line 01: Token buffer overflow"},
  };
  return cases;
}

}  // namespace filter_test

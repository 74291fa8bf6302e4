/*
 * Runs the generated parser over the state with a scanner made for this one call.
 */
#include <stdexcept>

#include "evalmod/grammar.hpp"
#include "evalmod/scan.h"

int evalmod_yylex_init_extra(ScanState* extra, yyscan_t* scanner);
int evalmod_yylex_destroy(yyscan_t scanner);

void parse_expression(ScanState& state) {
  yyscan_t scanner = nullptr;
  if (evalmod_yylex_init_extra(&state, &scanner) != 0) throw std::bad_alloc();
  // Frees the scanner on leaving, also when evaluation throws.
  struct Release {
    yyscan_t scanner;
    ~Release() { evalmod_yylex_destroy(scanner); }
  } release{scanner};
  evalmod_yyparse(scanner, state);
}

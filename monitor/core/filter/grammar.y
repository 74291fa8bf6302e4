/* The filter-file grammar. A file is taken whole or refused at its first
   error: every production that holds the error token words the error and
   ends the parse. */

%define api.pure full
%define api.prefix {filter_yy}
%define api.token.prefix {TOK_}
/* A state that can only reduce does so without reading a token: the token at
   which an error is worded, and the line it is on, are then the language's. */
%define lr.default-reduction consistent
%param {yyscan_t scanner}
%parse-param {FilterScanState& state}
/* No conflicts: the precedences settle the operators, and where two error
   alternatives meet (after "Filter", after "initial") the token after the
   error tells them apart, as the language's recovery needs. */
%expect 0

%code requires {
#include <cstdint>
#include <memory>
#include <string>

#include "monitor/core/filter/action.h"
#include "monitor/core/filter/expr.h"
#include "monitor/core/filter/scan.h"

typedef void* yyscan_t;
}

%code {
int filter_yylex(FILTER_YYSTYPE* value, yyscan_t scanner);

// The parser's own texts ("syntax error", "memory exhausted") are shown
// nowhere: the productions word every error.
void filter_yyerror(yyscan_t, FilterScanState&, const char*) {}

// The stacks hold 150 entries: deeper nesting is refused, not grown into.
#define YYINITDEPTH 150
#define YYMAXDEPTH 150

// An action that ends the parse leaves its own values to it: they are owned
// here first, so the jump out of the action frees them.
#define FAIL(...)                    \
  do {                               \
    filter_error(state, __VA_ARGS__); \
    YYABORT;                         \
  } while (0)

namespace {

template <class T>
std::unique_ptr<T> own(T* p) {
  return std::unique_ptr<T>(p);
}

const char* token_text(const FilterScanState& state) { return state.token_text.c_str(); }

Qexpr* expression_term(Robject* object, QualChain* chain) {
  auto o = own(object);
  auto c = own(chain);
  auto term = new Qexpr;
  term->kind = Qexpr::kExpression;
  term->object = std::move(*o);
  term->chain = std::move(*c);
  return term;
}

Robject* robject(Robject::Kind kind) {
  auto object = new Robject;
  object->kind = kind;
  return object;
}

QualChain* chain_of(Rqual code) { return new QualChain{{code}, {}}; }

QualChain* in_front(Rqual code, QualChain* chain) {
  chain->codes.insert(chain->codes.begin(), code);
  return chain;
}

RelationNode* relation(RelationNode::Kind kind, Qexpr* left, Qexpr* right) {
  return new RelationNode(kind, QexprPtr(left), QexprPtr(right));
}

// ">=" and "<=": the relation or equality, over one pair of operands.
ExprNode* relation_or_equal(RelationNode::Kind kind, Qexpr* left, Qexpr* right) {
  QexprPtr l(left);
  QexprPtr r(right);
  return new OrNode(std::make_unique<RelationNode>(kind, l, r),
                    std::make_unique<RelationNode>(RelationNode::kEqual, l, r));
}

ActionList* log_list(ActionList::Kind kind) {
  auto list = std::make_unique<ActionList>();
  auto log = std::make_unique<Action>(Action::kLog);
  list->append(log);
  list->set_kind(kind);
  return list.release();
}

Filter* make_filter(std::string* name, ExprNode* expression, ActionList* entry,
                    ActionList* returns) {
  auto filter = new Filter;
  filter->name = std::move(*own(name));
  filter->expression.reset(expression);
  filter->entry.reset(entry);
  filter->returns.reset(returns);
  return filter;
}

Action* text_action(Action::Type type, std::string* text) {
  return new Action(type, std::move(*own(text)));
}

}  // namespace
}

%union {
  std::int32_t number;
  std::string* text;
  const char* word;
  int code;
  ExprNode* node;
  Qexpr* term;
  Ratom* atom;
  Robject* object;
  QualChain* chain;
  Filter* filter;
  ActionList* list;
  Action* action;
  ShowRlist* show;
}

%token EXCLUDE 258 STOP 259 ADD 260 REMOVE 261 SHOW 262 CLASS 263 FUNCTION 264
%token TO_FUNCTION 265 FROM_FUNCTION 266 BASECLASS 267 IBASECLASS 268 ID 269
%token INSTANCE 270 CLEVEL 271 TYPE 272 MATCHED 273 NAME_WORD 275 PREVIOUS 276
%token MEMORY 277 FROM 278 TO 279 STATIC 280 HEAP 281 AUTO 282 AGGREGATE 283 TEMP 284
%token SHOWVIEW 285 HIDEVIEW 286 CREATION 287 REFERENCE 288 MESSAGE 289 ORDERED 290
%token STACK 291 PARENT 292 ANCESTOR 293 OFFSPRING 294 MEMBER_WORD 295 GLOBALS 296
%token AUTOS 297 CONTENTS 298
%token <text> IDENTIFIER 299
%token <number> NUMERAL 300
%token <text> SCOPED_NAME 301 QUOTED 302
%token CONSTRUCTOR 303 DESTRUCTOR 304 ORDINARY 305 OROR 306 ANDAND 307 NOT 308
%token EQ 309 NE 310 ASSIGN 311 INITIAL_WORD 312 BADCHAR 313 HASH 314 FILTER 315
%token RETURNS 316

%type <text> filter_ref name_or_string filter_name qualified_name
%type <number> number
%type <filter> filter
%type <node> expression
%type <term> term
%type <atom> value
%type <object> message_end filter_designator
%type <chain> object_item class_item function_item filter_state
%type <code> object_property class_property function_property show_word
%type <list> entry_actions return_actions action_list
%type <action> action
%type <show> show_target show_path
%type <word> view_name

%destructor { delete $$; } <text> <node> <term> <atom> <object> <chain> <filter> <list>
%destructor { delete $$; } <action> <show>

/* "!" takes all that follows it in its parentheses. */
%precedence NOT
%left OROR
%left ANDAND

%%

filter_file
  : filter_list
  | initial_section filter_list
  | BADCHAR                             { YYABORT; }
  ;

initial_section
  : INITIAL_WORD initial_names ';'
  | INITIAL_WORD error                  { FAIL("%s", "Invalid initial filter format"); }
  ;

initial_names
  : filter_ref                          { state.target->add_initial_name(*own($1)); }
  | initial_names ',' filter_ref        {
      auto name = own($3);
      if (!state.target->add_initial_name(*name)) FAIL("duplicate initial filter %s", name->c_str());
    }
  ;

filter_ref
  : name_or_string
  | error                               {
      $$ = nullptr;
      FAIL("%s", "Invalid filtername");
    }
  ;

name_or_string
  : IDENTIFIER
  | QUOTED
  ;

filter_list
  : filter                              {
      if (!state.target->add_filter(own($1))) FAIL("%s", "Duplicate filtername");
    }
  | filter_list filter                  {
      if (!state.target->add_filter(own($2))) FAIL("%s", "Duplicate filtername");
    }
  | error                               {
      FAIL("Invalid filter format, symbol '%s'", token_text(state));
    }
  ;

filter
  : FILTER filter_name open_expression expression ')' open_actions '}' {
      $$ = make_filter($2, $4, log_list(ActionList::kUnmarked), nullptr);
      state.clear_context();
    }
  | FILTER filter_name open_expression expression ')' open_actions entry_actions '}' {
      $$ = make_filter($2, $4, $7, nullptr);
      state.clear_context();
    }
  | FILTER filter_name open_expression expression ')' open_actions
    RETURNS ':' return_actions '}' {
      $$ = make_filter($2, $4, log_list(ActionList::kEntry), $9);
      state.clear_context();
    }
  | FILTER filter_name open_expression expression ')' open_actions entry_actions
    RETURNS ':' return_actions '}' {
      $$ = make_filter($2, $4, $7, $10);
      state.clear_context();
    }
  | FILTER error                        {
      $$ = nullptr;
      state.clear_context();
      FAIL("Unexpected symbol '%s'", token_text(state));
    }
  ;

filter_name
  : name_or_string                      {
      state.named = true;
      state.filter_name = *$1;
      $$ = $1;
    }
  | error                               {
      $$ = nullptr;
      FAIL("%s", "Invalid filtername");
    }
  ;

open_expression
  : '('                                 { state.in_expression = true; }
  ;

open_actions
  : '{'                                 {
      state.in_expression = false;
      state.in_actions = true;
    }
  ;

expression
  : %empty                              { $$ = new TrueNode; }
  | NOT expression                      { $$ = new NotNode(own($2)); }
  | expression OROR expression          { $$ = new OrNode(own($1), own($3)); }
  | expression ANDAND expression        { $$ = new AndNode(own($1), own($3)); }
  | '(' expression ')'                  { $$ = $2; }
  | term EQ term                        { $$ = relation(RelationNode::kEqual, $1, $3); }
  | term NE term                        {
      $$ = new NotNode(ExprPtr(relation(RelationNode::kEqual, $1, $3)));
    }
  | term '>' term                       { $$ = relation(RelationNode::kGreater, $1, $3); }
  | term '<' term                       { $$ = relation(RelationNode::kLess, $1, $3); }
  | term '>' ASSIGN term                { $$ = relation_or_equal(RelationNode::kGreater, $1, $4); }
  | term '<' ASSIGN term                { $$ = relation_or_equal(RelationNode::kLess, $1, $4); }
  ;

term
  : value                               {
      $$ = new Qexpr;
      $$->atom = std::move(*own($1));
    }
  | message_end '.' object_item         { $$ = expression_term($1, $3); }
  | filter_designator '.' filter_state  { $$ = expression_term($1, $3); }
  | FUNCTION '.' function_item          { $$ = expression_term(robject(Robject::kMethod), $3); }
  | TO_FUNCTION '.' function_item       { $$ = expression_term(robject(Robject::kMethod), $3); }
  | FROM_FUNCTION '.' function_item     {
      $$ = expression_term(robject(Robject::kMethod), in_front(Rqual::kMethod, $3));
    }
  | error                               {
      $$ = nullptr;
      const char* text = token_text(state);
      FAIL("Invalid query item at '%s'%s", text,
           state.token_text == "=" ? " (probably should be ==)" : "");
    }
  ;

message_end
  : TO                                  { $$ = robject(Robject::kTo); }
  | FROM                                { $$ = robject(Robject::kFrom); }
  ;

filter_designator
  : name_or_string                      {
      $$ = robject(Robject::kFilter);
      $$->filter_name = std::move(*own($1));
    }
  ;

filter_state
  : MATCHED                             { $$ = chain_of(Rqual::kMatched); }
  ;

object_item
  : object_property                     { $$ = chain_of(static_cast<Rqual>($1)); }
  | MEMBER_WORD '.' name_or_string      {
      $$ = chain_of(Rqual::kMember);
      $$->member = std::move(*own($3));
    }
  | CLASS '.' class_item                { $$ = in_front(Rqual::kClass, $3); }
  | OFFSPRING '.' object_item           { $$ = in_front(Rqual::kOffspring, $3); }
  | ANCESTOR '.' object_item            { $$ = in_front(Rqual::kAncestor, $3); }
  | PARENT '.' object_item              { $$ = in_front(Rqual::kParent, $3); }
  ;

object_property
  : TYPE                                { $$ = static_cast<int>(Rqual::kType); }
  | CLEVEL                              { $$ = static_cast<int>(Rqual::kCreationLevel); }
  | MEMORY                              { $$ = static_cast<int>(Rqual::kMemory); }
  | INSTANCE                            { $$ = static_cast<int>(Rqual::kCreationNumber); }
  | ID                                  { $$ = static_cast<int>(Rqual::kId); }
  | NAME_WORD                           { $$ = static_cast<int>(Rqual::kName); }
  ;

class_item
  : class_property                      { $$ = chain_of(static_cast<Rqual>($1)); }
  | IBASECLASS '.' class_item           { $$ = in_front(Rqual::kIbaseclass, $3); }
  | BASECLASS '.' class_item            { $$ = in_front(Rqual::kBaseclass, $3); }
  ;

class_property
  : ID                                  { $$ = static_cast<int>(Rqual::kId); }
  | NAME_WORD                           { $$ = static_cast<int>(Rqual::kName); }
  ;

function_item
  : function_property                   { $$ = chain_of(static_cast<Rqual>($1)); }
  | CLASS '.' class_item                { $$ = in_front(Rqual::kClass, $3); }
  | PREVIOUS '.' function_item          { $$ = in_front(Rqual::kMethod, $3); }
  ;

function_property
  : ID                                  { $$ = static_cast<int>(Rqual::kId); }
  | TYPE                                { $$ = static_cast<int>(Rqual::kType); }
  | NAME_WORD                           { $$ = static_cast<int>(Rqual::kName); }
  ;

value
  : name_or_string                      {
      $$ = new Ratom{Ratom::kString, 0, std::move(*own($1))};
    }
  | number                              { $$ = new Ratom{Ratom::kNumber, $1, {}}; }
  | qualified_name                      {
      $$ = new Ratom{Ratom::kQualified, 0, std::move(*own($1))};
    }
  | ORDINARY                            { $$ = new Ratom{Ratom::kString, 0, "ORD"}; }
  | DESTRUCTOR                          { $$ = new Ratom{Ratom::kString, 0, "DTOR"}; }
  | CONSTRUCTOR                         { $$ = new Ratom{Ratom::kString, 0, "CTOR"}; }
  | TEMP                                { $$ = new Ratom{Ratom::kString, 0, "TEMP"}; }
  | AGGREGATE                           { $$ = new Ratom{Ratom::kString, 0, "AGGR"}; }
  | AUTO                                { $$ = new Ratom{Ratom::kString, 0, "AUTO"}; }
  | HEAP                                { $$ = new Ratom{Ratom::kString, 0, "HEAP"}; }
  | STATIC                              { $$ = new Ratom{Ratom::kString, 0, "STATIC"}; }
  ;

number
  : NUMERAL
  ;

qualified_name
  : SCOPED_NAME
  ;

entry_actions
  : action_list                         {
      $1->set_kind(ActionList::kEntry);
      $$ = $1;
    }
  ;

return_actions
  : action_list                         {
      $1->set_kind(ActionList::kReturn);
      $$ = $1;
    }
  ;

action_list
  : action ';'                          {
      auto action = own($1);
      $$ = new ActionList;
      $$->append(action);
    }
  | action_list action ';'              {
      auto list = own($1);
      auto action = own($2);
      if (!list->append(action)) FAIL("Duplicate action '%s'", action->text().c_str());
      $$ = list.release();
    }
  ;

action
  : %empty                              { $$ = new Action(Action::kLog); }
  | STOP                                { $$ = new Action(Action::kBreak); }
  | EXCLUDE                             { $$ = new Action(Action::kExclude); }
  | ADD filter_ref                      { $$ = text_action(Action::kAdd, $2); }
  | REMOVE filter_ref                   { $$ = text_action(Action::kRemove, $2); }
  | SHOW show_target                    { $$ = new Action(std::move(*own($2))); }
  | SHOWVIEW view_name                  { $$ = new Action(Action::kShowView, $2); }
  | HIDEVIEW view_name                  { $$ = new Action(Action::kHideView, $2); }
  | '[' name_or_string ']'              { $$ = text_action(Action::kSelfTest, $2); }
  | '[' HASH name_or_string ']'         { $$ = text_action(Action::kMeta, $3); }
  | error                               {
      $$ = nullptr;
      FAIL("action '%s' not recognised", token_text(state));
    }
  ;

view_name
  : STACK                               { $$ = "stack"; }
  | MESSAGE                             { $$ = "messages"; }
  | ORDERED                             { $$ = "objects"; }
  | REFERENCE                           { $$ = "reference"; }
  | CREATION                            { $$ = "tree"; }
  ;

show_target
  : GLOBALS                             {
      $$ = new ShowRlist;
      $$->kind = ShowRlist::kGlobals;
    }
  | show_path
  ;

show_path
  : show_word                           {
      $$ = new ShowRlist;
      $$->words.push_back(static_cast<ShowRlist::Word>($1));
    }
  | show_path '.' show_word             {
      $$ = $1;
      $$->words.push_back(static_cast<ShowRlist::Word>($3));
    }
  | error                               {
      $$ = nullptr;
      FAIL("%s", "invalid data display command");
    }
  ;

show_word
  : FROM                                { $$ = ShowRlist::kFrom; }
  | TO                                  { $$ = ShowRlist::kTo; }
  | AUTOS                               { $$ = ShowRlist::kAutos; }
  | CONTENTS                            { $$ = ShowRlist::kContents; }
  ;

%%

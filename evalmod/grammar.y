/* The expression grammar. Each top-level expression is evaluated and
   displayed as soon as it is recognised, so the parse writes the result. */

%define api.pure full
%define api.prefix {evalmod_yy}
%param {yyscan_t scanner}
%parse-param {ScanState& state}
// sizeof ( type ) meets the cast ( type ) e on the tokens that can both
// follow an operand and start one (* - + & ?); its precedence takes the
// sizeof, as C reads sizeof (T) - 1.
%expect 0

%code requires {
#include <cstdint>

#include "evalmod/expr.h"
#include "evalmod/scan.h"

typedef void* yyscan_t;
}

%code {
#include <cstring>

#include "util/format.h"

int evalmod_yylex(EVALMOD_YYSTYPE* value, yyscan_t scanner);
void evalmod_yyerror(yyscan_t scanner, ScanState& state, const char* message);

// The parser's stack is as deep as the 16-bit module's: deeper nesting is
// refused, not grown into.
#define YYINITDEPTH 150
#define YYMAXDEPTH 150

namespace {

std::string take(char* text) {
  std::string s(text);
  delete[] text;
  return s;
}

NodePtr own(ExprNode* node) { return NodePtr(node); }

ExprNode* binary(BinaryOp op, ExprNode* left, ExprNode* right) {
  return new BinaryNode(op, own(left), own(right));
}

ExprNode* unary(UnaryOp op, ExprNode* operand) { return new UnaryNode(op, own(operand)); }

ExprNode* op_assign(BinaryOp op, ExprNode* target, ExprNode* value) {
  return make_op_assign(op, own(target), own(value)).release();
}

}  // namespace
}

%union {
  std::int32_t number;
  double real;
  char* text;
  int steps;
  ExprNode* node;
  ListNode* list;
  TypeNode* type;
}

%token <number> DECIMAL 257
%token <real> REAL 258
%token <number> CHARLIT 259 OCTAL 260 HEX 261
%token <text> IDENT 262 CLASSNAME 263
%token COMMA 264 ASSIGN 265 MUL_ASSIGN 266 DIV_ASSIGN 267 MOD_ASSIGN 268 ADD_ASSIGN 269
%token SUB_ASSIGN 270 SHL_ASSIGN 271 SHR_ASSIGN 272 AND_ASSIGN 273 XOR_ASSIGN 274 OR_ASSIGN 275
%token QUESTION 276 COLON 277 OROR 278 ANDAND 279 OR 280 XOR 281 AND 282
%token EQ 283 NE 284 LT 285 LE 286 GT 287 GE 288 SHL 289 SHR 290
%token PLUS 291 MINUS 292 STAR 293 SLASH 294 PERCENT 295 ARROWSTAR 296 DOTSTAR 297
%token INC 298 DEC 299 TILDE 300 NOT 301 ARROW 302 DOT 303
%token LPAREN 304 RPAREN 305 LBRACKET 306 RBRACKET 307 RBRACE 309 COLONCOLON 310
%token THIS 312 SIZEOF 313 INT 314 LONG 315 SHORT 316 CHAR 317 FLOAT 318 DOUBLE 319
%token VOID 320 STRUCT 321 CLASS 322
%token <text> STRING 323
%token BADCHAR 324
%token RE_OPEN 377
%token <text> PATTERN 378

%type <node> list expr unary postfix primary argument
%type <list> arguments
%type <type> type base
%type <steps> declarator pointers suffix

%destructor { delete[] $$; } <text>
%destructor { delete $$; } <node> <list> <type>

%right ASSIGN MUL_ASSIGN DIV_ASSIGN MOD_ASSIGN ADD_ASSIGN SUB_ASSIGN SHL_ASSIGN SHR_ASSIGN
       AND_ASSIGN XOR_ASSIGN OR_ASSIGN
%right QUESTION COLON
%left OROR
%left ANDAND
%left OR
%left XOR
%left AND
%left EQ NE
%left LT LE GT GE
%left SHL SHR
%left PLUS MINUS
%left STAR SLASH PERCENT
%left ARROWSTAR DOTSTAR
%precedence PREFIX

%%

input
  : %empty
  | list                { display_and_delete(*state.session, $1); state.list_done = true; }
  ;

list
  : expr
  | list COMMA expr     { display_and_delete(*state.session, $1); $$ = $3; }
  ;

expr
  : unary
  | expr ASSIGN expr        { $$ = make_assign(own($1), own($3)).release(); }
  | expr MUL_ASSIGN expr    { $$ = op_assign(BinaryOp::kMul, $1, $3); }
  | expr DIV_ASSIGN expr    { $$ = op_assign(BinaryOp::kDiv, $1, $3); }
  | expr MOD_ASSIGN expr    { $$ = op_assign(BinaryOp::kMod, $1, $3); }
  | expr ADD_ASSIGN expr    { $$ = op_assign(BinaryOp::kAdd, $1, $3); }
  | expr SUB_ASSIGN expr    { $$ = op_assign(BinaryOp::kSub, $1, $3); }
  | expr SHL_ASSIGN expr    { $$ = op_assign(BinaryOp::kShl, $1, $3); }
  | expr SHR_ASSIGN expr    { $$ = op_assign(BinaryOp::kShr, $1, $3); }
  | expr AND_ASSIGN expr    { $$ = op_assign(BinaryOp::kBitAnd, $1, $3); }
  | expr XOR_ASSIGN expr    { $$ = op_assign(BinaryOp::kBitXor, $1, $3); }
  | expr OR_ASSIGN expr     { $$ = op_assign(BinaryOp::kBitOr, $1, $3); }
  | expr QUESTION expr COLON expr { $$ = new CondNode(own($1), own($3), own($5)); }
  | expr OROR expr          { $$ = binary(BinaryOp::kOr, $1, $3); }
  | expr ANDAND expr        { $$ = binary(BinaryOp::kAnd, $1, $3); }
  | expr OR expr            { $$ = binary(BinaryOp::kBitOr, $1, $3); }
  | expr XOR expr           { $$ = binary(BinaryOp::kBitXor, $1, $3); }
  | expr AND expr           { $$ = binary(BinaryOp::kBitAnd, $1, $3); }
  | expr EQ expr            { $$ = binary(BinaryOp::kEq, $1, $3); }
  | expr NE expr            { $$ = binary(BinaryOp::kNe, $1, $3); }
  | expr LT expr            { $$ = binary(BinaryOp::kLt, $1, $3); }
  | expr LE expr            { $$ = binary(BinaryOp::kLe, $1, $3); }
  | expr GT expr            { $$ = binary(BinaryOp::kGt, $1, $3); }
  | expr GE expr            { $$ = binary(BinaryOp::kGe, $1, $3); }
  | expr SHL expr           { $$ = binary(BinaryOp::kShl, $1, $3); }
  | expr SHR expr           { $$ = binary(BinaryOp::kShr, $1, $3); }
  | expr PLUS expr          { $$ = binary(BinaryOp::kAdd, $1, $3); }
  | expr MINUS expr         { $$ = binary(BinaryOp::kSub, $1, $3); }
  | expr STAR expr          { $$ = binary(BinaryOp::kMul, $1, $3); }
  | expr SLASH expr         { $$ = binary(BinaryOp::kDiv, $1, $3); }
  | expr PERCENT expr       { $$ = binary(BinaryOp::kMod, $1, $3); }
  | expr ARROWSTAR expr     { $$ = new PointerToMemberNode("->*", own($1), own($3)); }
  | expr DOTSTAR expr       { $$ = new PointerToMemberNode(".*", own($1), own($3)); }
  ;

unary
  : postfix
  | STAR unary              { $$ = unary(UnaryOp::kDeref, $2); }
  | MINUS unary             { $$ = unary(UnaryOp::kNegate, $2); }
  | PLUS unary              { $$ = $2; }
  | NOT unary               { $$ = unary(UnaryOp::kNot, $2); }
  | TILDE unary             { $$ = unary(UnaryOp::kComplement, $2); }
  | INC unary               { $$ = make_step(BinaryOp::kAdd, own($2)).release(); }
  | DEC unary               { $$ = make_step(BinaryOp::kSub, own($2)).release(); }
  | SIZEOF unary            { $$ = unary(UnaryOp::kSizeof, $2); }
  | SIZEOF LPAREN type RPAREN %prec PREFIX { $$ = unary(UnaryOp::kSizeof, $3); }
  | LPAREN type RPAREN unary { $$ = new CastNode(own($2), own($4)); }
  ;

postfix
  : primary
  | postfix DOT IDENT       { $$ = binary(BinaryOp::kDot, $1, make_name(take($3)).release()); }
  | postfix ARROW IDENT     { $$ = binary(BinaryOp::kArrow, $1, make_name(take($3)).release()); }
  | postfix DOT IDENT LPAREN arguments RPAREN
      { $$ = new MemberCallNode(own($1), make_name(take($3)), std::unique_ptr<ListNode>($5)); }
  | postfix ARROW IDENT LPAREN arguments RPAREN
      { $$ = new MemberCallNode(own($1), make_name(take($3)), std::unique_ptr<ListNode>($5)); }
  | postfix LBRACKET list RBRACKET { $$ = make_subscript(own($1), own($3)).release(); }
  | postfix INC             { $$ = make_step(BinaryOp::kAdd, own($1)).release(); }
  | postfix DEC             { $$ = make_step(BinaryOp::kSub, own($1)).release(); }
  ;

primary
  : IDENT                   { $$ = new IdentNode(take($1)); }
  | IDENT LPAREN arguments RPAREN
      { $$ = new CallNode(make_name(take($1)), std::unique_ptr<ListNode>($3)); }
  | THIS                    { $$ = new IdentNode("this"); }
  | DECIMAL                 { $$ = new NumberNode($1); }
  | OCTAL                   { $$ = new NumberNode($1); }
  | HEX                     { $$ = new NumberNode($1); }
  | CHARLIT                 { $$ = new NumberNode($1); }
  | REAL                    { $$ = new RealNode($1); }
  | STRING                  { $$ = new StringNode(take($1)); }
  | QUESTION                { $$ = new StringNode("?"); }
  | RE_OPEN PATTERN         { $$ = new PatternNode(take($2)); }
  | LPAREN list RPAREN      { $$ = $2; }
  | AND IDENT               { $$ = unary(UnaryOp::kAddressOf, make_name(take($2)).release()); }
  ;

arguments
  : argument                { $$ = new ListNode(own($1)); }
  | arguments COMMA argument { $$ = $1; $$->append(new ListNode(own($3))); }
  ;

argument
  : %empty                  { $$ = nullptr; }
  | expr
  ;

type
  : base
  | base declarator         { $$ = $1; $$->set_declarator($2); }
  ;

base
  : INT                     { $$ = new TypeNode(kKindInt, nullptr); }
  | LONG                    { $$ = new TypeNode(kKindLong, nullptr); }
  | LONG INT                { $$ = new TypeNode(kKindLong, nullptr); }
  | SHORT                   { $$ = new TypeNode(kKindShort, nullptr); }
  | SHORT INT               { $$ = new TypeNode(kKindShort, nullptr); }
  | CHAR                    { $$ = new TypeNode(kKindChar, nullptr); }
  | FLOAT                   { $$ = new TypeNode(kKindFloat, nullptr); }
  | DOUBLE                  { $$ = new TypeNode(kKindDouble, nullptr); }
  | VOID                    { $$ = new TypeNode(kKindLong, nullptr); }
  | CLASSNAME               { $$ = new TypeNode(kKindStruct, $1); delete[] $1; }
  | STRUCT CLASSNAME        { $$ = new TypeNode(kKindStruct, $2); delete[] $2; }
  | CLASS CLASSNAME         { $$ = new TypeNode(kKindStruct, $2); delete[] $2; }
  ;

declarator
  : pointers
  | pointers suffix         { $$ = $1 + $2; }
  | suffix
  ;

pointers
  : STAR                    { $$ = 1; }
  | AND                     { $$ = 1; }
  | pointers STAR           { $$ = $1 + 1; }
  | pointers AND            { $$ = $1 + 1; }
  ;

suffix
  : LPAREN declarator RPAREN { $$ = $2; }
  | LPAREN RPAREN           { $$ = 0; }
  | LBRACKET RBRACKET       { $$ = 0; }
  | LBRACKET DECIMAL RBRACKET { $$ = 0; }
  | suffix LPAREN RPAREN
  | suffix LBRACKET RBRACKET
  | suffix LBRACKET DECIMAL RBRACKET
  ;

%%

void evalmod_yyerror(yyscan_t, ScanState& state, const char* message) {
  Session& s = *state.session;
  if (std::strcmp(message, "memory exhausted") == 0) {
    s.error("Parser stack overflow");
    return;
  }
  // An unrecognised character has had its message from the scanner.
  if (state.last_token == BADCHAR && state.tokens == 1) return;
  s.error("Syntax error");
  if (state.last_token == BADCHAR && state.list_done) return;
  if (state.token_text.empty()) {
    s.error(" invalid expression\n");
  } else {
    s.error(string_printf(" invalid expression at '%s'\n", state.token_text.c_str()));
  }
}

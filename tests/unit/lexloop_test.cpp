// The token loop: text in, the token stream out. Each case lexes a whole
// text through Quon_yylex and compares a compact rendering of the tokens
// and their values.
#include <unistd.h>

#include <string>
#include <vector>

#include "sv_testutil.h"
#include "lex/internal.h"

namespace {

// Gives null for a token without a name here; Next then prints the token as a character, which
// suits tokens such as ';' or '{'. A named token missing from this list would therefore show up as
// a stray character.
const char *S_token_name(int tok) {
  switch (tok) {
// Builds the case label and the printed name from one word, so the two cannot differ.
#define T(x) \
  case TK_##x: return #x;
    T(EOF) T(ERROR_MARK) T(BAREWORD) T(METHOD_NAME) T(METHOD_CALL_PAREN) T(TERM) T(PATTERN_OP) T(LEXICAL_VAR)
    T(SUB_CALL_NOARGS) T(SUB_CALL_UNARY) T(SUB_CALL_BLOCK) T(PLUGIN_EXPR) T(PLUGIN_STMT) T(LABEL) T(FORMAT) T(SUB)
    T(ANON_SUB) T(PACKAGE) T(USE) T(WHILE) T(UNTIL) T(IF) T(UNLESS) T(ELSE) T(ELSIF) T(CONTINUE) T(FOR) T(GIVEN)
    T(WHEN) T(DEFAULT) T(LOOP_EXIT) T(RANGE) T(ELLIPSIS) T(FUNC_NOARGS) T(FUNC_UNARY_PAREN) T(FUNC_PAREN)
    T(UNARY_OP) T(LIST_OP) T(RELATIONAL_OP) T(EQUALITY_OP) T(MULTIPLICATIVE_OP) T(ADDITIVE_OP) T(ARRAY_LAST_INDEX)
    T(DO) T(ANON_HASH_BRACE) T(NO_AMPERSAND) T(LOCAL) T(MY) T(MY_SUB) T(REQUIRE) T(ATTR_COLON) T(LOW_OR)
    T(LOW_AND) T(LOW_NOT) T(ASSIGN_OP) T(DEFINED_OR) T(OR) T(AND) T(BIT_OR_OP) T(BIT_AND_OP) T(SHIFT_OP)
    T(MATCH_OP) T(REFERENCE) T(POWER_OP) T(POSTDEC) T(POSTINC) T(PREDEC) T(PREINC) T(ARROW)
#undef T
    default: return nullptr;
  }
}

// Tokens whose value is an op, read through opval. A token must not be in both this list and the
// next one, since Next picks the member to read by these answers.
bool S_op_valued(int tok) {
  switch (tok) {
    case TK_BAREWORD:
    case TK_METHOD_NAME:
    case TK_METHOD_CALL_PAREN:
    case TK_TERM:
    case TK_PATTERN_OP:
    case TK_LEXICAL_VAR:
    case TK_SUB_CALL_NOARGS:
    case TK_SUB_CALL_UNARY:
    case TK_SUB_CALL_BLOCK:
    case TK_PLUGIN_EXPR:
    case TK_PLUGIN_STMT: return true;
    default: return false;
  }
}

// Tokens whose value is an op type in ival. Next uses it as an index into QN_op_name, so a token
// that carries some other number does not belong here.
bool S_optype_valued(int tok) {
  switch (tok) {
    case TK_LOOP_EXIT:
    case TK_FUNC_NOARGS:
    case TK_FUNC_UNARY_PAREN:
    case TK_FUNC_PAREN:
    case TK_UNARY_OP:
    case TK_LIST_OP:
    case TK_RELATIONAL_OP:
    case TK_EQUALITY_OP:
    case TK_MULTIPLICATIVE_OP:
    case TK_ADDITIVE_OP:
    case TK_BIT_OR_OP:
    case TK_BIT_AND_OP:
    case TK_SHIFT_OP:
    case TK_MATCH_OP:
    case TK_POWER_OP:
    case TK_LOW_OR: return true;
    default: return false;
  }
}

// Ops handed to the parser; the lexer may still look at a pattern op while
// it lexes the inside of the construct, so they are freed at the end.
std::vector<OP *> S_taken;

// Renders an op and takes charge of it: the op goes into S_taken and is freed later by FreeTaken.
// A null op gives "()" and is not recorded. Constants show their value in quotes, other ops their
// type name.
std::string S_op_text(OP *o) {
  if (!o) return "()";
  std::string text;
  if (o->op_type == OP_CONST) {
    SV *sv = cSVOPx(o)->op_sv;
    // A constant that holds neither a string nor a number has no text to quote, so it is shown as
    // undef.
    if (SvPOK(sv) || SvNIOK(sv)) {
      text.push_back('\'');
      text.append(PvOf(sv));
      text.push_back('\'');
    } else {
      text = "undef";
    }
  } else {
    text = QN_op_name[o->op_type];
  }
  S_taken.push_back(o);
  return text;
}

class LexLoopTest : public InterpTest {
 public:
  void SetUp() override {
    InterpTest::SetUp();
    SetUpMainStash(&cop_);
    cop_.cop_line = 1;
    QN_dowarn = 0;
    QN_hints = 0;
    QN_in_eval = 0;
    SetUpCompilingSub();
    QN_curstname = Quon_newSVpvn("main", 4);
    // This scope holds the mortal texts made by Start and the save entries of the lexer. Tests
    // whose text dies have to open it again.
    ENTER;
    SAVETMPS;
  }
  void TearDown() override {
    FreeTaken();
    // A die inside a test may have closed the scope already, and leaving it twice would unbalance
    // the scope stack.
    if (QN_scopestack_ix > 0) {
      FREETMPS;
      LEAVE;
    }
    QN_dowarn = 0;
    QN_hints = 0;
    QN_in_eval = 0;
    TearDownCompilingSub();
    TearDownMainStash();
    SvREFCNT_dec(QN_curstname);
    QN_curstname = nullptr;
    InterpTest::TearDown();
  }

  void Start(const std::string &text) {
    cop_.cop_line = 1;
    end_declaration_ = false;
    Quon_lex_start(Quon_sv_2mortal(Quon_newSVpvn(text.data(), text.size())), nullptr, 1);
  }

  // Clearing the list matters as much as freeing, because Lex and TearDown both call this and an
  // op left in the list would be freed twice.
  static void FreeTaken() {
    for (OP *o : S_taken) Quon_op_free(o);
    S_taken.clear();
  }

  // One token, rendered: its name (or character) and value.
  std::string Next() {
    const int tok = Quon_yylex();
    struct parser_state *p = QN_parser;
    const char *name = S_token_name(tok);
    std::string out;
    if (name)
      out.assign(name);
    else
      out.push_back((char)tok);
    std::string value;
    if (S_op_valued(tok)) {
      value = S_op_text(p->token_value.opval);
    } else if (S_optype_valued(tok) || (tok == TK_ASSIGN_OP && p->token_value.ival)) {
      value = QN_op_name[p->token_value.ival];
    } else if (tok == TK_LABEL) {
      value = (char *)p->token_value.pval;
      // The label's text is a separate allocation that comes with the token, so it is freed here
      // once copied.
      Safefree(p->token_value.pval);
    } else if (tok == TK_RANGE && p->token_value.ival) {
      // A nonzero value marks the three-dot form: "1..3" prints RANGE and "1...3" prints
      // RANGE(...).
      value = "...";
    }
    if (!value.empty()) {
      out += '(';
      out += value;
      out += ')';
    }
    // The grammar ends a declaration once the token after its variable
    // (and attributes) is seen.
    if (end_declaration_ && tok != TK_ATTR_COLON && tok != ':') p->declaring = 0;
    // Stands in for the grammar, which does not run in these tests. In "my $x = 1" the variable
    // sets the flag and the '=' that follows clears declaring; a ':' in between would put that off
    // until the token after it.
    if (tok == TK_LEXICAL_VAR || tok == TK_BAREWORD) end_declaration_ = p->declaring != 0;
    // Callers test this number for the end of the text, as the rendered string is meant for
    // comparison only.
    last_ = tok;
    return out;
  }

  // The whole stream up to the end of the text.
  std::string Lex(const std::string &text) {
    Start(text);
    std::string out;
    // The limit stops a lexer that never reaches the end from hanging the test; a stream that long
    // is cut off and fails the comparison.
    for (int n = 0; n < 200; ++n) {
      std::string t = Next();
      if (last_ == TK_EOF) break;
      if (!out.empty()) out += ' ';
      out += t;
    }
    // The ops stay alive until the stream has ended. If the text dies this line is skipped, and
    // the ops wait for the next Lex that finishes or for TearDown.
    FreeTaken();
    return out;
  }

  COP cop_{};
  int last_ = -1;
  bool end_declaration_ = false;
};

// The stream of a text, with what it wrote to standard error.
struct Case {
  const char *src;
  const char *tokens;
};

void CheckCases(LexLoopTest *t, const std::vector<Case> &cases);

// Some tokens have no counterpart in the text: '&' before the name in "foo()", the
// FUNC_PAREN(stringify) group around a string, and the ';' before a closing '}'. A text without a
// final ';' may still yield one, depending on how it ends: "$o->meth(1)" does and "1 ? 2 : 3" does
// not.
TEST_F(LexLoopTest, MainRoadPrograms) {
  const std::vector<Case> cases = {
      {"print \"hi\\n\";", "LIST_OP(print) FUNC_PAREN(stringify) ( TERM('hi\n') ) ;"},
      {"my $x = 1 + 2; print \"$x\\n\";",
       "MY $ LEXICAL_VAR(padany) ASSIGN_OP TERM('1') ADDITIVE_OP(add) TERM('2') ; LIST_OP(print) "
       "FUNC_PAREN(stringify) ( $ BAREWORD('x') ADDITIVE_OP(concat) TERM('\n') ) ;"},
      {"if ($x) { foo(); } else { bar }",
       "IF ( $ BAREWORD('x') ) { & BAREWORD('foo') ( ) ; ; } ELSE { BAREWORD('bar') ; }"},
      {"while ($i < 10) { $i++ }", "WHILE ( $ BAREWORD('i') RELATIONAL_OP(lt) TERM('10') ) { $ BAREWORD('i') POSTINC ; }"},
      {"sub foo { return 1 }", "SUB BAREWORD('foo') { LIST_OP(return) TERM('1') ; }"},
      {"for my $i (1..3) { print $i }",
       "FOR MY $ LEXICAL_VAR(padany) ( TERM('1') RANGE TERM('3') ) { LIST_OP(print) $ BAREWORD('i') ; }"},
      {"1 ? 2 : 3", "TERM('1') ? TERM('2') : TERM('3')"},
      {"$o->meth(1)", "$ BAREWORD('o') ARROW METHOD_NAME('meth') ( TERM('1') ) ;"},
  };
  CheckCases(this, cases);
}

// A '{' that opens a block or subscript prints as '{', one that opens a hash as ANON_HASH_BRACE.
// Where both are possible, what follows decides: a string or capitalized word before a comma, any
// word before "=>", or nothing at all before the '}' means a hash. After "do" and "eval" it is a
// block.
TEST_F(LexLoopTest, BlockOrHash) {
  const std::vector<Case> cases = {
      {"{ \"a\", 1 }", "ANON_HASH_BRACE TERM('a') , TERM('1') ; }"},
      {"{ foo(); }", "{ & BAREWORD('foo') ( ) ; ; }"},
      {"print {}", "LIST_OP(print) ANON_HASH_BRACE ; }"},
      {"{ q{x} => 1 }", "ANON_HASH_BRACE TERM('x') , TERM('1') ; }"},
      {"{ foo => 1 }", "ANON_HASH_BRACE BAREWORD('foo') , TERM('1') ; }"},
      {"{ foo, 1 }", "{ BAREWORD('foo') , TERM('1') ; }"},  // lowercase word then comma: a block
      {"{ Foo, 1 }", "ANON_HASH_BRACE BAREWORD('Foo') , TERM('1') ; }"},
      {"$h{-foo}", "$ BAREWORD('h') { - BAREWORD('foo') ; }"},
      {"$h{foo}", "$ BAREWORD('h') { BAREWORD('foo') ; }"},
      {"$x = {}", "$ BAREWORD('x') ASSIGN_OP ANON_HASH_BRACE ; }"},
      {"eval {1}", "UNARY_OP(entertry) { TERM('1') ; }"},
      {"do {1}", "DO { TERM('1') ; }"},
  };
  CheckCases(this, cases);
}

// The same characters change meaning with what came before. A '/' divides after a variable but
// starts a pattern after split, and "x3" is a repetition after a term but a plain word at the
// start. Spacing counts too: in "print $x -1" the minus belongs to the 1 and $x is left as the
// handle, while "print $x - 1" subtracts.
TEST_F(LexLoopTest, OperatorOrTerm) {
  const std::vector<Case> cases = {
      {"$a / 2", "$ BAREWORD('a') MULTIPLICATIVE_OP(divide) TERM('2')"},
      {"split /,/", "LIST_OP(split) PATTERN_OP(match) ( TERM(',') )"},
      {"$x //= 1", "$ BAREWORD('x') ASSIGN_OP(dorassign) TERM('1')"},
      {"-s $f // 0", "UNARY_OP(ftsize) $ BAREWORD('f') DEFINED_OR TERM('0')"},
      {"shift // 1", "UNARY_OP(shift) DEFINED_OR TERM('1')"},
      {"$x = -e \"file\"", "$ BAREWORD('x') ASSIGN_OP UNARY_OP(ftis) TERM('file')"},
      {"-e => 1", "- BAREWORD('e') , TERM('1')"},
      {"a-1", "BAREWORD('a') ADDITIVE_OP(subtract) TERM('1')"},
      {"-foo", "- BAREWORD('foo') ;"},
      {"print $fh \"x\"", "LIST_OP(print) $ BAREWORD('fh') TERM('x')"},
      {"print $x -1", "LIST_OP(print) $ BAREWORD('x') - TERM('1')"},
      {"print $x - 1", "LIST_OP(print) $ BAREWORD('x') ADDITIVE_OP(subtract) TERM('1')"},
      {"print STDERR 1", "LIST_OP(print) BAREWORD('STDERR') TERM('1')"},
      {"print(STDOUT 1)", "FUNC_PAREN(print) ( BAREWORD('STDOUT') TERM('1') ) ;"},
      {"$x x 3", "$ BAREWORD('x') MULTIPLICATIVE_OP(repeat) TERM('3')"},
      {"$x x3", "$ BAREWORD('x') MULTIPLICATIVE_OP(repeat) TERM('3')"},
      {"x3", "BAREWORD('x3') ;"},
      {"$x ** 2", "$ BAREWORD('x') POWER_OP(pow) TERM('2')"},
      {"$x ||= 1 && 2", "$ BAREWORD('x') ASSIGN_OP(orassign) TERM('1') AND TERM('2')"},
      {"$x &&= $y << 2", "$ BAREWORD('x') ASSIGN_OP(andassign) $ BAREWORD('y') SHIFT_OP(left_shift) TERM('2')"},
      {"$x .= 1 <=> 2", "$ BAREWORD('x') ASSIGN_OP(concat) TERM('1') EQUALITY_OP(ncmp) TERM('2')"},
      {"$x =~ /a/", "$ BAREWORD('x') MATCH_OP(match) PATTERN_OP(match) ( TERM('a') )"},
      {"$x !~ /a/ != 1", "$ BAREWORD('x') MATCH_OP(not) PATTERN_OP(match) ( TERM('a') ) EQUALITY_OP(ne) TERM('1')"},
      {"$x ~~ @y", "$ BAREWORD('x') EQUALITY_OP(smartmatch) @ BAREWORD('y') ;"},
      {"<STDIN>", "TERM(readline)"},
      {"$a < $b", "$ BAREWORD('a') RELATIONAL_OP(lt) $ BAREWORD('b') ;"},
      {"$a lt $b", "$ BAREWORD('a') RELATIONAL_OP(slt) $ BAREWORD('b') ;"},
      {"...", "ELLIPSIS"},
      {"1...3", "TERM('1') RANGE(...) TERM('3')"},
      {".5", "TERM('0.5')"},
      {"&foo(1)", "& BAREWORD('foo') ( TERM('1') ) ;"},
      {"&$c", "& $ BAREWORD('c') ;"},
      {"\\$x->[0]", "REFERENCE $ BAREWORD('x') ARROW [ TERM('0') ]"},
      {"$#a + $#{a}", "ARRAY_LAST_INDEX BAREWORD('a') ADDITIVE_OP(add) ARRAY_LAST_INDEX BAREWORD('a')"},
      {"time + 1", "FUNC_NOARGS(time) ADDITIVE_OP(add) TERM('1')"},
  };
  CheckCases(this, cases);
}

TEST_F(LexLoopTest, Interpolation) {
  const std::vector<Case> cases = {
      {"\"a$b c\"",
       "FUNC_PAREN(stringify) ( TERM('a') ADDITIVE_OP(concat) $ BAREWORD('b') ADDITIVE_OP(concat) TERM(' c') )"},
      {"\"@a\"", "FUNC_PAREN(stringify) ( FUNC_PAREN(join) ( $ BAREWORD('\"') , @ BAREWORD('a') ) )"},
      {"\"\\Uab\\E\"", "FUNC_PAREN(stringify) ( FUNC_PAREN(uc) ( TERM('ab') ) )"},
      {"\"a\\Ub$c\"",
       "FUNC_PAREN(stringify) ( TERM('a') ADDITIVE_OP(concat) FUNC_PAREN(uc) ( TERM('b') ADDITIVE_OP(concat) $ "
       "BAREWORD('c') ) )"},
      {"\"\\L\\uaBC\"", "FUNC_PAREN(stringify) ( FUNC_PAREN(ucfirst) ( FUNC_PAREN(lc) ( TERM('aBC') ) ) )"},
      {"\"$x[1]$h{a}\"",
       "FUNC_PAREN(stringify) ( $ BAREWORD('x') [ TERM('1') ] ADDITIVE_OP(concat) $ BAREWORD('h') { BAREWORD('a') "
       "; } )"},
      {"\"\"", "TERM('')"},
      {"qq{}", "FUNC_PAREN(stringify) ( TERM('') )"},  // no parts at all: one empty constant
      {"'a'", "TERM('a')"},
      {"qq{a$b}", "FUNC_PAREN(stringify) ( TERM('a') ADDITIVE_OP(concat) $ BAREWORD('b') )"},
      {"qq'a$b'", "FUNC_PAREN(stringify) ( TERM('a') ADDITIVE_OP(concat) $ BAREWORD('b') )"},
      {"s/a/b/", "PATTERN_OP(subst) ( TERM('a') , TERM('b') )"},
      {"tr/a/b/", "PATTERN_OP(trans) ( TERM('a') , TERM('b') )"},
      {"qr/x$y/", "PATTERN_OP(qr) ( TERM('x') , $ BAREWORD('y') )"},
      {"`ls`", "FUNC_PAREN(backtick) ( TERM('ls') )"},
      {"<*.c>", "FUNC_PAREN(glob) ( TERM('*.c') )"},
      {"qw(a b c)", "( TERM(list) )"},
      {"qw()", "( )"},
  };
  CheckCases(this, cases);
}

// What follows a word can outrank its meaning: "=>" turns even print and if into plain words. A
// name with "::" is no label, so "foo::bar:" gives a word and a ':'. After use, the version comes
// before the module name, with a null op, printed as (), when there is none. Spaces vanish from
// prototypes: "( $ ; @ )" gives '$;@'. Built-in attributes such as lvalue leave no token, but
// Foo(bar) is passed on.
TEST_F(LexLoopTest, WordsAndDeclarations) {
  const std::vector<Case> cases = {
      {"print => 1", "BAREWORD('print') , TERM('1')"},
      {"if => 2", "BAREWORD('if') , TERM('2')"},
      {"LOOP: while (1) {}", "LABEL(LOOP) WHILE ( TERM('1') ) { ; }"},
      {"foo::bar: 1", "BAREWORD('foo::bar') : TERM('1')"},
      {"Foo::->new", "BAREWORD('Foo') ARROW METHOD_NAME('new') ;"},
      {"new Foo(1)", "METHOD_CALL_PAREN('new') BAREWORD('Foo') ( TERM('1') ) ;"},
      {"foo $x", "METHOD_NAME('foo') $ BAREWORD('x') ;"},
      {"sub foo($$);", "SUB BAREWORD('foo') TERM('$$') ;"},
      {"sub foo ( $ ; @ ) {}", "SUB BAREWORD('foo') TERM('$;@') { ; }"},
      {"sub ($) {1}", "ANON_SUB TERM('$') { TERM('1') ; }"},
      {"sub f : lvalue method {}", "SUB BAREWORD('f') ATTR_COLON { ; }"},
      {"my $x : Foo(bar) = 1;", "MY $ LEXICAL_VAR(padany) ATTR_COLON TERM('Foo(bar)') ASSIGN_OP TERM('1') ;"},
      {"BEGIN { 1 }", "SUB BAREWORD('BEGIN') { TERM('1') ; }"},
      {"use 5.012;", "USE BAREWORD(()) BAREWORD('5.012') ;"},
      {"use Foo 1.2 qw(a);", "USE BAREWORD('1.2') BAREWORD('Foo') ( TERM('a') ) ;"},
      {"no strict;", "USE BAREWORD(()) BAREWORD('strict') ;"},
      {"require Foo::Bar;", "REQUIRE BAREWORD('Foo::Bar') ;"},
      {"require 5.006;", "REQUIRE BAREWORD('5.006') ;"},
      {"CORE::print 1", "LIST_OP(print) TERM('1')"},
      {"do \"f\"", "DO TERM('f')"},
      {"eval \"1\"", "UNARY_OP(entereval) TERM('1')"},
      {"last LOOP", "LOOP_EXIT(last) BAREWORD('LOOP')"},
      {"not $x", "LOW_NOT $ BAREWORD('x') ;"},
      {"not($x)", "FUNC_UNARY_PAREN(not) ( $ BAREWORD('x') ) ;"},
      {"$x and $y or $z", "$ BAREWORD('x') LOW_AND $ BAREWORD('y') LOW_OR(or) $ BAREWORD('z') ;"},
      {"local $x", "LOCAL $ BAREWORD('x') ;"},
      {"__PACKAGE__ . __LINE__", "TERM('main') ADDITIVE_OP(concat) TERM('1')"},
      {"sort { $a <=> $b } @x",
       "LIST_OP(sort) { $ BAREWORD('a') EQUALITY_OP(ncmp) $ BAREWORD('b') ; } @ BAREWORD('x') ;"},
      {"map { 1 } @x", "LIST_OP(mapstart) { TERM('1') ; } @ BAREWORD('x') ;"},
      {"open FH, \"<f\"", "LIST_OP(open) BAREWORD('FH') , TERM('<f')"},
      {"defined $x", "UNARY_OP(defined) $ BAREWORD('x') ;"},
      {"length($x)", "FUNC_UNARY_PAREN(length) ( $ BAREWORD('x') ) ;"},
      {"v1.2.3 eq v65", "TERM('\001\002\003') EQUALITY_OP(seq) TERM('A')"},
  };
  CheckCases(this, cases);
}

// Also requires silence on standard error, so a case that lexes correctly but prints a message
// fails. The fixture turns warnings off; a test that turns them on has to compare its messages
// itself.
void CheckCases(LexLoopTest *t, const std::vector<Case> &cases) {
  for (const Case &c : cases) {
    std::string got;
    const std::string err = StderrOf([&] { got = t->Lex(c.src); });
    EXPECT_EQ(got, c.tokens) << c.src;
    EXPECT_EQ(err, "") << c.src;
  }
}

// Messages: each text is lexed to its end (or its die) with warnings on;
// the message must appear in what went to standard error.
struct MessageCase {
  const char *src;
  const char *message;
};

// The message for an unrecognized character quotes at most the ten characters before it. In
// "abcdefghijkl \001" the bad byte is the 14th, and the quoted part is "defghijkl " with its
// space.
TEST_F(LexLoopTest, ErrorsAndWarnings) {
  const std::vector<MessageCase> cases = {
      {"}", "Unmatched right curly bracket at - line 1, at end of line"},
      {"1 ]", "Unmatched right square bracket"},
      {"{ 1", "Missing right curly or square bracket"},
      {"ab\001", "Unrecognized character \\x01; marked by <-- HERE after ab<-- HERE near column 3"},
      {"abcdefghijkl \001", "marked by <-- HERE after defghijkl <-- HERE near column 14"},
      {"$x =+ 1", "Reversed += operator"},
      {"$x !=~ /a/", "!=~ should be !~"},
      {"$x[1,2]", "Multidimensional syntax $x[1,2] not supported"},
      {"@x[1]", "Scalar value @x[1] better written as $x[1]"},
      {"\"@{[ \\1 ]}\"", "Can't use \\1 to mean $1 in expression"},
      {"$x 1", "Number found where operator expected"},
      {"$x $y", "Scalar found where operator expected"},
      {"1 foo", "Bareword found where operator expected"},
      {"Foo'", "Bad name after Foo'"},
      {"CORE::nope", "CORE::nope is not a keyword"},
      {"CORE::GLOBAL::die(1)", "CORE::GLOBAL is not a keyword"},
      {"sort;", "sort is now a reserved word"},
      {"for foo (1) {}", "Missing $ on loop variable"},
      {"sub;", "Illegal declaration of anonymous subroutine"},
      {"sub foo bar", "Illegal declaration of subroutine main::foo"},
      {"my sub {", "Missing name in \"my sub\""},
      {"sub foo($", "Prototype not terminated"},
      {"sub foo(@$) {}", "Prototype after '@' for main::foo : @$"},
      {"sub foo(_$) {}", "Illegal character after '_' in prototype for main::foo : _$"},
      {"sub foo(x) {}", "Illegal character in prototype for main::foo : x"},
      {"sub f : a + {}", "Invalid separator character '+' in attribute list"},
      {"sub f : a(b {}", "Unterminated attribute parameter in attribute list"},
      {"my $x : unique;", "The 'unique' attribute may only be applied to 'our' variables"},
      {"our $x : unique;", "Use of :unique is deprecated"},
      {"sub f : locked {}", "Use of :locked is deprecated"},
      {"my Nope $x;", "No such class Nope"},
      {"1 + use Foo;", "\"use\" not allowed in expression"},
      {"require <foo>;", "<> should be quotes"},
      {"'abc", "Can't find string terminator \"'\" anywhere before EOF"},
      {"q\001abc", "Can't find string terminator \"^A\" anywhere before EOF"},
      {"dump", "dump() better written as CORE::dump()"},
      {"open FH || die", "Precedence problem: open FH should be open(FH)"},
      {"Nope::;", "Bareword \"Nope::\" refers to nonexistent package"},
      {"abc;", "Unquoted string \"abc\" may clash with future reserved word"},
      {"$x *foo", "Operator or semicolon missing before *foo"},
      {"qw(a,b)", "Possible attempt to separate words with commas"},
      {"qw(a#b)", "Possible attempt to put comments in qw() list"},
      {"elseif", "elseif should be elsif"},
      {"$y = defined - 1", "Warning: Use of \"defined\" without parentheses is ambiguous"},
  };
  QN_dowarn = G_WARN_ON;
  for (const MessageCase &c : cases) {
    testing::internal::CaptureStderr();
    // The result is ignored because the list mixes texts that die with texts that only warn; the
    // message is the test in both cases.
    RunCatching([&] { Lex(c.src); });
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(c.message), std::string::npos) << c.src << "\n" << err;
    // A text that died has unwound all scopes, including the one from SetUp. The next case needs
    // an open scope for its mortal text and the lexer's save entries.
    if (QN_scopestack_ix == 0) {
      ENTER;
      SAVETMPS;
    }
  }
}

TEST_F(LexLoopTest, FinalDollarAtTheEndOfTheText) {
  Start("$");
  SV *line = QN_parser->linestr;
  // The lexer adds "\n;" to a text without a final ';', so the '$' would not be last. The length,
  // the ending NUL and buffer_end are cut back together, as the lexer relies on their agreeing.
  SvCUR_set(line, 1);
  SvPVX(line)[1] = '\0';
  QN_parser->buffer_end = SvPVX(line) + 1;
  const std::string err = StderrOf([&] { EXPECT_EQ(Next(), "$"); });
  EXPECT_NE(err.find("Final $ should be \\$ or $name"), std::string::npos) << err;
}

TEST_F(LexLoopTest, QwWarnsOnlyForTheFirstWordThatWarns) {
  QN_dowarn = G_WARN_ON;
  const std::string err = StderrOf([&] { EXPECT_EQ(Lex("qw(a,b,c d,e)"), "( TERM(list) )"); });
  size_t count = 0;
  for (size_t at = err.find("separate words"); at != std::string::npos; at = err.find("separate words", at + 1))
    ++count;
  // The first word, "a,b,c", gives one message for each of its two commas. The comma in "d,e" adds
  // none, since an earlier word has already warned.
  EXPECT_EQ(count, 2u) << err;
}

// Subs the word rules find: constants, prototypes, imports and overrides.
class LexSubsTest : public LexLoopTest {
 protected:
  // Makes a sub with no body, which is enough for the lexer's choice of token. A null proto means
  // no prototype at all; an empty one means that the sub takes no arguments, and the two lead to
  // different tokens.
  GV *Sub(const char *name, const char *proto, bool imported = false) {
    GV *gv = Quon_gv_fetchpvn_flags(name, strlen(name), GVFETCH_ADD, SVt_PVCV);
    CV *cv = (CV *)Quon_newSV_type(SVt_PVCV);
    if (proto) Quon_sv_setpv((SV *)cv, proto);
    GvCV(gv) = cv;
    if (imported) GvFLAGS(gv) |= GVf_IMPORTED_CV;
    return gv;
  }
};

TEST_F(LexSubsTest, KnownSubsChooseTheirTokens) {
  CV *pi = GvCV(Sub("PI", ""));
  // The flag together with the value in any_ptr makes PI a constant, so the lexer hands over the
  // value itself and drops an empty "()" after the name.
  CvFLAGS(pi) |= CVf_CONST;
  CvXSUBANY(pi).any_ptr = Quon_newSVpvn("3.14", 4);
  Sub("none", "");
  Sub("one", "$");
  Sub("blk", "&@");
  Sub("any", nullptr);
  // The prototype picks the token: empty gives SUB_CALL_NOARGS, so the '+' after "none" is an
  // addition; "$" gives SUB_CALL_UNARY and a leading '&' SUB_CALL_BLOCK. Without a prototype the
  // call becomes a list call behind NO_AMPERSAND, or an '&' call if a '(' follows.
  const std::vector<Case> cases = {
      {"PI + 1", "BAREWORD('3.14') ADDITIVE_OP(add) TERM('1')"},
      {"PI() + 1", "BAREWORD('3.14') ADDITIVE_OP(add) TERM('1')"},
      {"none + 1", "SUB_CALL_NOARGS(rv2cv) ADDITIVE_OP(add) TERM('1')"},
      {"one 1", "SUB_CALL_UNARY(rv2cv) TERM('1')"},
      {"blk { 1 } 2", "SUB_CALL_BLOCK(rv2cv) { TERM('1') ; } TERM('2')"},
      {"any 1, 2", "NO_AMPERSAND BAREWORD(rv2cv) TERM('1') , TERM('2')"},
      {"any(1)", "& BAREWORD('any') ( TERM('1') ) ;"},
  };
  CheckCases(this, cases);
}

TEST_F(LexSubsTest, OverridesOfBuiltins) {
  Sub("open", nullptr, true);  // imported: replaces the keyword
  Sub("close", nullptr);       // local: the keyword wins, with a warning
  Sub("lock", nullptr);        // any sub overrides lock
  QN_dowarn = G_WARN_ON;
  std::string got;
  std::string err = StderrOf([&] { got = Lex("open 1"); });
  EXPECT_EQ(got, "NO_AMPERSAND BAREWORD(rv2cv) TERM('1')");
  EXPECT_EQ(err, "");
  err = StderrOf([&] { got = Lex("close 1"); });
  EXPECT_EQ(got, "UNARY_OP(close) TERM('1')");
  EXPECT_NE(err.find("Ambiguous call resolved as CORE::close(), qualify as such or use &"), std::string::npos) << err;
  err = StderrOf([&] { got = Lex("lock 1"); });
  EXPECT_EQ(got, "NO_AMPERSAND BAREWORD(rv2cv) TERM('1')");
  // The CORE:: prefix reaches the builtin even though an imported sub has replaced the bare name.
  err = StderrOf([&] { got = Lex("CORE::open 1"); });
  EXPECT_EQ(got, "LIST_OP(open) TERM('1')");
}

TEST_F(LexSubsTest, GlobalOverrideNamesCoreGlobal) {
  // Overrides for all packages are looked up in this stash, so the pointer must be set before the
  // text is lexed. It is cleared at the end, so that later tests do not search a stash left over
  // from this one.
  QN_globalstash = Quon_gv_stashpvn("CORE::GLOBAL", 12, GVFETCH_ADD);
  GV *gv = Quon_gv_fetchpvn_flags("CORE::GLOBAL::die", 17, GVFETCH_ADD, SVt_PVCV);
  GvCV(gv) = (CV *)Quon_newSV_type(SVt_PVCV);
  GvFLAGS(gv) |= GVf_IMPORTED_CV;
  std::string got;
  StderrOf([&] { got = Lex("die 1"); });
  EXPECT_EQ(got, "NO_AMPERSAND BAREWORD(rv2cv) TERM('1')");
  StderrOf([&] { got = Lex("die(1)"); });
  // Called with parentheses, the override appears under its full name, which shows that the sub
  // was found in CORE::GLOBAL and not in main.
  EXPECT_EQ(got, "& BAREWORD('CORE::GLOBAL::die') ( TERM('1') ) ;");
  QN_globalstash = nullptr;
}

int S_plugin_expr(char *word, STRLEN len, OP **op) {
  // The word is given by its length and may run on into the rest of the text, so the length is
  // checked before the five bytes are compared. Declining leaves the word to the normal keyword
  // rules.
  if (len != 5 || memcmp(word, "magic", 5) != 0) return KWPLUGIN_DECLINE;
  *op = Quon_newSVOP(OP_CONST, 0, Quon_newSVpvn("made", 4));
  return KWPLUGIN_EXPR;
}
// Claims the word with a result the lexer does not accept, and leaves the op unset.
int S_plugin_bad(char *, STRLEN, OP **) { return 7; }

TEST_F(LexLoopTest, KeywordPluginIsAskedFirst) {
  // The hook is a global pointer, so it is put back at the end or the test plugin would be asked
  // about words in later tests.
  Quon_keyword_plugin_t saved = QN_keyword_plugin;
  QN_keyword_plugin = S_plugin_expr;
  std::string got;
  StderrOf([&] { got = Lex("print magic + 1"); });
  EXPECT_EQ(got, "LIST_OP(print) PLUGIN_EXPR('made') ADDITIVE_OP(add) TERM('1')");
  QN_keyword_plugin = S_plugin_bad;
  const std::string err = DiesWith([&] { Lex("word"); });
  EXPECT_NE(err.find("Bad plugin affecting keyword 'word'"), std::string::npos) << err;
  QN_keyword_plugin = saved;
  // The die closed the scope opened by SetUp, so a new one is opened for TearDown to close.
  ENTER;
  SAVETMPS;
}

// Checks that table and lookup agree for each code from 1 up, 0 being the answer for no keyword.
// The sign carries the reserved flag: print gives 147, while open, which an imported sub may
// replace, gives -137. Passing true as the last argument skips the feature gates, so say and state
// are found without any hints.
TEST(KeywordTable, CodesSignsAndGates) {
  for (I32 code = 1; code < KEY_COUNT; ++code) {
    const struct keyword_info *k = Quon_keyword_info(code);
    EXPECT_EQ(Quon_keyword(k->word, k->len, true), k->reserved ? code : -code) << k->word;
  }
  EXPECT_EQ(Quon_keyword("print", 5, false), 147);
  EXPECT_EQ(Quon_keyword("open", 4, false), -137);
  EXPECT_EQ(Quon_keyword("do", 2, false), 44);
  EXPECT_EQ(Quon_keyword("__FILE__", 8, false), -1);
  EXPECT_EQ(Quon_keyword("CORE", 4, false), -9);
  EXPECT_EQ(Quon_keyword("Print", 5, false), 0);
  EXPECT_EQ(Quon_keyword("printx", 5, false), 147);  // the length decides
  EXPECT_EQ(Quon_keyword("", 0, false), 0);
  // One letter longer than a real keyword, and the length covers it, so nothing may match.
  EXPECT_EQ(Quon_keyword("getprotobynumberx", 17, false), 0);
  EXPECT_EQ(Quon_keyword("say", 3, false), 0);  // gated: no %^H
  EXPECT_EQ(Quon_keyword("say", 3, true), 175);
  EXPECT_EQ(Quon_keyword("state", 5, true), 210);
}

TEST_F(LexLoopTest, FeatureGatesReadTheHintsHash) {
  // The name is the single byte for Ctrl-H, so the hash of this glob is %^H.
  QN_hintgv = Quon_gv_fetchpvn_flags("\010", 1, GVFETCH_ADD, SVt_PVHV);
  HV *hh = GvHVn(QN_hintgv);
  (void)Quon_hv_store(hh, "feature_say", 11, Quon_newSV(0), 0);
  EXPECT_EQ(Quon_keyword("say", 3, false), 0);  // %^H not in use
  // The entry alone is not enough: the hash is consulted once this bit is set. Each gated word
  // also needs its own entry, so given stays unknown here.
  QN_hints |= HINTBIT_LOCALIZE_HH;
  EXPECT_EQ(Quon_keyword("say", 3, false), 175);  // the entry's value is not looked at
  EXPECT_EQ(Quon_keyword("given", 5, false), 0);
  QN_hintgv = nullptr;
}

TEST_F(LexLoopTest, EvalTextSpansLinesAndObeysLineDirectives) {
  QN_in_eval = 1;  // text without a source handle: comments end at their newline
  // The directive names the line after it, so __LINE__ on the third line gives 20, and __FILE__
  // gives the quoted name.
  EXPECT_EQ(Lex("1; # note\n# line 20 \"x.qn\"\n__LINE__ . __FILE__;"),
            "TERM('1') ; TERM('20') ADDITIVE_OP(concat) TERM('x.qn') ;");
  EXPECT_EQ(Lex("print 1\n  if $x;"), "LIST_OP(print) TERM('1') IF $ BAREWORD('x') ;");
  // With /e the replacement is lexed as code and wrapped in a DO block instead of becoming a
  // string constant.
  EXPECT_EQ(Lex("s/a/1+2/e"),
            "PATTERN_OP(subst) ( TERM('a') , DO { TERM('1') ADDITIVE_OP(add) TERM('2') ; } ) ;");
  // A format turns into a block: the picture line becomes the string argument of formline and the
  // line below it supplies the values. The lone '.' ends the format, and lexing goes on normally
  // with "1;".
  EXPECT_EQ(Lex("format STDOUT =\n@<<< @>>>\n$a, $b\n.\n1;"),
            "FORMAT BAREWORD('STDOUT') { ; LIST_OP(formline) TERM('@<<< @>>>\n') , $ BAREWORD('a') , $ "
            "BAREWORD('b') ; } TERM('1') ;");
}

TEST_F(LexLoopTest, SourceFileLinesNulBytesAndTheEnd) {
  char path[] = "/tmp/lexloop_test_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // The length is explicit because the NUL would otherwise end the string early. The 40 bytes stop
  // right after __LINE__, so the last ';' in the expected tokens is added by the lexer at the end
  // of the input.
  const std::string text("print 1; # one\nprint\0 2;\n\nprint __LINE__;\n", 40);
  ASSERT_EQ(write(fd, text.data(), text.size()), (ssize_t)text.size());
  close(fd);
  SV *name = Quon_newSVpv(path, 0);
  QuonIO *f = QuonIO_openn(nullptr, "r", -1, 0, 0, nullptr, 1, &name);
  SvREFCNT_dec(name);
  ASSERT_NE(f, nullptr);
  // Reading a line from a handle counts it, so the number starts at 0 here and not at 1 as in
  // Start. The statement on the fourth line then gives 4, with the comment and the empty line
  // counted.
  cop_.cop_line = 0;
  end_declaration_ = false;
  Quon_lex_start(nullptr, f, 1);
  std::string out;
  std::string err = StderrOf([&] {
    for (int n = 0; n < 40; ++n) {
      std::string t = Next();
      if (last_ == TK_EOF) break;
      out += t + " ";
    }
  });
  FreeTaken();
  unlink(path);
  // The NUL between print and 2 acts as white space and causes no message.
  EXPECT_EQ(out, "LIST_OP(print) TERM('1') ; LIST_OP(print) TERM('2') ; LIST_OP(print) TERM('4') ; ");
  EXPECT_EQ(err, "");
}

TEST_F(LexLoopTest, TheTokenQueueRefusesASixthToken) {
  Start(";");
  const std::string err = DiesWith([&] {
    for (int i = 0; i < 6; ++i) {
      // The queue has room for five tokens. On the sixth round the index falls back to 0, so the
      // test itself does not write past the array and the overflow check in Quon_force_next is
      // what fails.
      QN_parser->queued_values[QN_parser->queued_count < 5 ? QN_parser->queued_count : 0].ival = 0;
      Quon_force_next(TK_COMMA);
    }
  });
  EXPECT_NE(err.find("panic: token queue overflow"), std::string::npos) << err;
  ENTER;
  SAVETMPS;
}

// A backslash is dropped before another backslash or the delimiter and kept before anything else,
// so \q stays as it is. The expected strings put quotes around the value without escaping it,
// hence the bare ' in the middle of the second one.
TEST_F(LexLoopTest, SingleQuotedTextKeepsAllButDoubledBackslashes) {
  const std::vector<Case> cases = {
      {R"('a\\b')", R"(TERM('a\b'))"},
      {R"('a\'b')", R"(TERM('a'b'))"},
      {R"(q{a\q})", R"(TERM('a\q'))"},
  };
  CheckCases(this, cases);
}

}  // namespace

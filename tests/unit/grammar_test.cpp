// The parser driver and the grammar actions, fed from a scripted token
// source: the trees small programs build, precedence, error recovery, the
// error limit, and that an abandoned or dying parse leaves nothing behind.
#include "support.h"

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "lex/internal.h"

namespace {

// One scripted token: its code and how to make its value when it is read.
struct Tok {
  enum Kind { NONE, INT, WORD, NUM, LABEL, MY, LEX, PROBE, DIE } kind;
  int code;
  IV ival;
  const char *text;
};

Tok C(char c) { return {Tok::NONE, (unsigned char)c, 0, nullptr}; }
Tok I(int code, IV v = 0) { return {Tok::INT, code, v, nullptr}; }
Tok W(const char *name) { return {Tok::WORD, TK_BAREWORD, 0, name}; }
Tok N(IV n) { return {Tok::NUM, TK_TERM, n, nullptr}; }
Tok L(const char *name) { return {Tok::LABEL, TK_LABEL, 0, name}; }
Tok Die() { return {Tok::DIE, 0, 0, nullptr}; }
// $name as the token loop delivers it: the sigil, then the name.
std::vector<Tok> Var(const char *name) { return {C('$'), W(name)}; }

std::vector<Tok> *S_script;
extern std::vector<PADOFFSET> S_seen;
U32 S_probed_flags;
size_t S_next;
int S_reads;

int S_scripted_lexer(void) {
  ++S_reads;
  if (S_next >= S_script->size()) return 0;
  const Tok &t = (*S_script)[S_next++];
  union yystype_value &v = QN_parser->token_value;
  v.opval = nullptr;
  switch (t.kind) {
    case Tok::NONE:
      break;
    case Tok::INT:
      v.ival = t.ival;
      break;
    case Tok::WORD:
      v.opval = Quon_newSVOP(OP_CONST, OPpCONST_BARE << 8, Quon_newSVpv(t.text, 0));
      break;
    case Tok::NUM:
      v.opval = Quon_newSVOP(OP_CONST, 0, Quon_newSViv(t.ival));
      break;
    case Tok::MY:
      v.opval = Quon_newOP(OP_PADANY, 0);
      v.opval->op_targ = Quon_allocmy(t.text, strlen(t.text), 0);
      break;
    case Tok::LEX: {
      const PADOFFSET off = Quon_pad_findmy(t.text, strlen(t.text), 0);
      S_seen.push_back(off);
      if (off == NOT_IN_PAD) {
        v.opval = Quon_newSVOP(OP_CONST, OPpCONST_BARE << 8, Quon_newSVpv(t.text + 1, 0));
        return TK_BAREWORD;
      }
      v.opval = Quon_newOP(OP_PADANY, 0);
      v.opval->op_targ = off;
      break;
    }
    case Tok::PROBE:
      S_probed_flags = CvFLAGS(QN_compcv) | (SvFLAGS(QN_compcv) & SVf_FAKE ? 0x80000000U : 0);
      break;
    case Tok::LABEL:
      v.pval = Quon_savepv(t.text);
      break;
    case Tok::DIE:
      Quon_croak("lexer gave up");
  }
  return t.code;
}

std::string Tree(const OP *o) {
  std::string s = QN_op_name[o->op_type];
  if (o->op_flags & OPf_KIDS) {
    s += "(";
    for (const OP *k = cUNOPx(o)->op_first; k; k = k->op_sibling) {
      s += Tree(k);
      if (k->op_sibling) s += ",";
    }
    s += ")";
  }
  return s;
}

class GrammarTest : public InterpTest {
 protected:
  void SetUp() override {
    InterpTest::SetUp();
    SetUpMainStash();
    QN_curcop = &QN_compiling;
    QN_compiling.cop_stash = QN_defstash;
    SetUpCompilingSub();
    main_cv_ = QN_compcv;
    QN_peepp = nullptr;
    QN_dowarn = 0;
    QN_errors = Quon_newSVpvn("", 0);
    QN_curstname = Quon_newSVpvn("main", 4);
    Quon_yyparse_set_lexer(S_scripted_lexer);
  }
  void TearDown() override {
    Quon_yyparse_set_lexer(nullptr);
    if (QN_main_root) Quon_op_free(QN_main_root);
    QN_main_root = QN_main_start = nullptr;
    SvREFCNT_dec(QN_errors);
    QN_errors = nullptr;
    SvREFCNT_dec(QN_curstname);
    QN_curstname = nullptr;
    QN_peepp = Quon_peep;
    TearDownCompilingSub();
    TearDownMainStash();
    InterpTest::TearDown();
  }
  // Parses the script as a whole program; the error count of the parse is
  // left in errors_ and the die message, if any, in died_.
  // The main program's code value becomes the compiling unit again (a
  // finished program clears it).
  void CompileMain() {
    QN_compcv = main_cv_;
    AV *padlist = (AV *)CvPADLIST(main_cv_);
    QN_comppad_name = (AV *)AvARRAY(padlist)[0];
    QN_comppad = (AV *)AvARRAY(padlist)[1];
    QN_curpad = AvARRAY(QN_comppad);
  }
  int Parse(std::vector<Tok> script) {
    S_script = &script;
    S_next = 0;
    S_reads = 0;
    CompileMain();
    const I32 save_base = QN_savestack_ix;
    const I32 scope_base = QN_scopestack_ix;
    int result = -1;
    testing::internal::CaptureStderr();
    const int code = RunCatching([&] {
      Quon_push_scope();
      Quon_lex_start(nullptr, nullptr, 0);
      result = Quon_yyparse();
      errors_ = QN_parser->error_count;
      Quon_pop_scope();
    });
    died_ = testing::internal::GetCapturedStderr();
    if (code) {
      // What the catcher of a die does: unwind the scopes of the parse.
      Quon_leave_scope(save_base);
      QN_scopestack_ix = scope_base;
      result = -code;
    }
    S_script = nullptr;
    return result;
  }
  // Parses the script twice and returns how many values the second parse
  // left behind: the first creates the globs and stash entries that stay.
  IV Leaked(const std::vector<Tok> &script, int *result = nullptr) {
    for (int round = 0; round < 2; ++round) {
      if (round == 1) baseline_ = QN_sv_count;
      const int r = Parse(script);
      if (result) *result = r;
      FreeProgram();
      FREETMPS;
    }
    return QN_sv_count - baseline_;
  }
  void FreeProgram() {
    if (QN_main_root) Quon_op_free(QN_main_root);
    QN_main_root = QN_main_start = nullptr;
  }
  std::string Messages() const { return std::string(SvPVX(QN_errors), SvCUR(QN_errors)); }
  std::string Program() const { return QN_main_root ? Tree(QN_main_root) : "(none)"; }
  static std::vector<Tok> Cat(std::initializer_list<std::vector<Tok>> parts) {
    std::vector<Tok> all;
    for (const auto &p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  }
  CV *main_cv_ = nullptr;
  IV baseline_ = 0;
  int errors_ = 0;
  std::string died_;
};

TEST(GrammarTokens, GrammarNumbersMatchTheTokenLoop) {
#define T(name) {#name, name}
  const struct {
    const char *name;
    int code;
  } want[] = {
      T(TK_EOF), T(TK_BAREWORD), T(TK_METHOD_NAME), T(TK_METHOD_CALL_PAREN), T(TK_TERM), T(TK_PATTERN_OP),
      T(TK_LEXICAL_VAR), T(TK_SUB_CALL_NOARGS), T(TK_SUB_CALL_UNARY), T(TK_SUB_CALL_BLOCK), T(TK_PLUGIN_EXPR),
      T(TK_PLUGIN_STMT), T(TK_LABEL), T(TK_FORMAT), T(TK_SUB), T(TK_ANON_SUB), T(TK_PACKAGE), T(TK_USE),
      T(TK_WHILE), T(TK_UNTIL), T(TK_IF), T(TK_UNLESS), T(TK_ELSE), T(TK_ELSIF), T(TK_CONTINUE), T(TK_FOR),
      T(TK_GIVEN), T(TK_WHEN), T(TK_DEFAULT), T(TK_LOOP_EXIT), T(TK_RANGE), T(TK_ELLIPSIS), T(TK_FUNC_NOARGS),
      T(TK_FUNC_UNARY_PAREN), T(TK_FUNC_PAREN), T(TK_UNARY_OP), T(TK_LIST_OP), T(TK_RELATIONAL_OP),
      T(TK_EQUALITY_OP), T(TK_MULTIPLICATIVE_OP), T(TK_ADDITIVE_OP), T(TK_ARRAY_LAST_INDEX), T(TK_DO),
      T(TK_ANON_HASH_BRACE), T(TK_NO_AMPERSAND), T(TK_LOCAL), T(TK_MY), T(TK_MY_SUB), T(TK_REQUIRE),
      T(TK_ATTR_COLON), T(TK_PREC_LOWEST), T(TK_LOW_DEFINED_OR), T(TK_LOW_OR), T(TK_LOW_AND), T(TK_LOW_NOT),
      T(TK_ASSIGN_OP), T(TK_DEFINED_OR), T(TK_OR), T(TK_AND), T(TK_BIT_OR_OP), T(TK_BIT_AND_OP),
      T(TK_SHIFT_OP), T(TK_MATCH_OP), T(TK_REFERENCE), T(TK_UNARY_MINUS), T(TK_POWER_OP), T(TK_POSTDEC),
      T(TK_POSTINC), T(TK_PREDEC), T(TK_PREINC), T(TK_ARROW), T(TK_UNUSED),
  };
#undef T
  ASSERT_EQ((size_t)QN_yy_token_code_count, sizeof want / sizeof want[0]);
  for (const auto &w : want) {
    bool found = false;
    for (int i = 0; i < QN_yy_token_code_count; ++i)
      if (std::string(QN_yy_token_codes[i].name) == w.name) {
        EXPECT_EQ(QN_yy_token_codes[i].code, w.code) << w.name;
        found = true;
      }
    EXPECT_TRUE(found) << w.name;
  }
}

TEST_F(GrammarTest, EmptyProgramsHaveAnEmptyBody) {
  // Nothing, and only a declaration: package Foo;
  for (const std::vector<Tok> &script :
       {std::vector<Tok>{}, std::vector<Tok>{I(TK_PACKAGE), Tok{Tok::NONE, TK_BAREWORD, 0, nullptr}, W("Foo"), C(';')}}) {
    EXPECT_EQ(Parse(script), 0) << died_;
    EXPECT_EQ(errors_, 0);
    EXPECT_EQ(QN_main_root, nullptr);
    EXPECT_EQ(S_reads, (int)script.size() + 1);
  }
}

TEST_F(GrammarTest, ProgramsBuildTheirTrees) {
  const struct {
    const char *what;
    std::vector<Tok> script;
    const char *tree;
  } cases[] = {
      {"assignment", Cat({Var("x"), {I(TK_ASSIGN_OP, 0), N(1), C(';')}}),
       "leave(enter,nextstate,sassign(const,rv2sv(gv)))"},
      {"labelled empty statement keeps its label", {L("HERE"), C(';')}, "leave(enter,nextstate,null)"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(Parse(c.script), 0) << c.what;
    EXPECT_EQ(errors_, 0) << c.what << Messages();
    EXPECT_EQ(Program(), c.tree) << c.what;
    FreeProgram();
  }
}

// $a OP $b as tokens.
std::vector<Tok> Bin(const char *a, Tok op, const char *b) {
  std::vector<Tok> v = Var(a);
  v.push_back(op);
  for (const Tok &t : Var(b)) v.push_back(t);
  return v;
}

TEST_F(GrammarTest, PrecedenceAndAssociativity) {
  const Tok pow = I(TK_POWER_OP, OP_POW), assign = I(TK_ASSIGN_OP, 0), mul = I(TK_MULTIPLICATIVE_OP, OP_MULTIPLY);
  const struct {
    const char *what;
    std::vector<Tok> script;
    const char *expr;
  } cases[] = {
      {"assignment is right associative", Cat({Var("a"), {assign}, Var("b"), {assign}, Var("c"), {C(';')}}),
       "sassign(sassign(rv2sv(gv),rv2sv(gv)),rv2sv(gv))"},
      {"** is right associative", Cat({Var("a"), {pow}, Var("b"), {pow}, Var("c"), {C(';')}}),
       "pow(rv2sv(gv),pow(rv2sv(gv),rv2sv(gv)))"},
      {"** binds tighter than unary minus", Cat({{C('-')}, Bin("x", pow, "y"), {C(';')}}),
       "negate(pow(rv2sv(gv),rv2sv(gv)))"},
      {"! binds tighter than *", Cat({{C('!')}, Bin("x", mul, "y"), {C(';')}}),
       "multiply(not(rv2sv(gv)),rv2sv(gv))"},
      {"?: nests to the right",
       Cat({Var("a"), {C('?')}, Var("b"), {C(':')}, Var("c"), {C('?')}, Var("d"), {C(':')}, Var("e"), {C(';')}}),
       "null(cond_expr(rv2sv(gv),rv2sv(gv),null(cond_expr(rv2sv(gv),rv2sv(gv),rv2sv(gv)))))"},
      {"a statement modifier takes the low-precedence or",
       Cat({Var("a"), {I(TK_IF, 1)}, Var("b"), {I(TK_LOW_OR, OP_OR)}, Var("c"), {C(';')}}),
       "null(and(null(or(rv2sv(gv),rv2sv(gv))),rv2sv(gv)))"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(Parse(c.script), 0) << c.what;
    EXPECT_EQ(errors_, 0) << c.what << Messages();
    EXPECT_EQ(Program(), std::string("leave(enter,nextstate,") + c.expr + ")") << c.what;
    FreeProgram();
  }
}

TEST_F(GrammarTest, RepetitionKeepsTheListContextOfItsLeftOperand) {
  for (int type : {OP_REPEAT, OP_MULTIPLY}) {
    ASSERT_EQ(Parse(Cat({{C('('), C('@'), W("a"), C(')'), I(TK_MULTIPLICATIVE_OP, type)}, Var("n"), {C(';')}})), 0);
    const OP *stmt = cUNOPx(QN_main_root)->op_first->op_sibling->op_sibling;
    const OP *left = cUNOPx(stmt)->op_first;
    EXPECT_EQ((left->op_flags & OPf_WANT) == OPf_WANT_SCALAR, type != OP_REPEAT) << Program();
    FreeProgram();
  }
}

TEST_F(GrammarTest, NonAssociativeChainsAreSyntaxErrors) {
  for (Tok op : {I(TK_RELATIONAL_OP, OP_LT), I(TK_EQUALITY_OP, OP_EQ), I(TK_RANGE, 0)}) {
    SvCUR_set(QN_errors, 0);
    EXPECT_EQ(Parse(Cat({Bin("a", op, "b"), {op}, Var("c"), {C(';')}})), 0);
    EXPECT_EQ(errors_, 1) << op.code;
    EXPECT_EQ(Messages().rfind("syntax error at - line ", 0), 0u) << Messages();
    FreeProgram();
  }
  SvCUR_set(QN_errors, 0);
  EXPECT_EQ(Parse(Cat({{I(TK_PREINC)}, Var("a"), {I(TK_POSTINC), C(';')}})), 0);
  EXPECT_EQ(errors_, 1);
}

TEST_F(GrammarTest, OneStrayTokenIsReportedOnceAndParsingResumes) {
  auto assign = [](const char *name) { return Cat({Var(name), {I(TK_ASSIGN_OP, 0), N(1), C(';')}}); };
  // The second error comes before three tokens were shifted: no report.
  const std::vector<Tok> script = Cat({assign("x"), Var("y"), Var("z"), {N(2), N(3), C(';')}, assign("w")});
  EXPECT_EQ(Parse(script), 0);
  EXPECT_EQ(errors_, 1);
  EXPECT_EQ(Program(), "leave(enter,nextstate,sassign(const,rv2sv(gv)),nextstate,nextstate,sassign(const,rv2sv(gv)))");
  FreeProgram();
  // The ops of the broken statement and the discarded lookahead constants
  // are freed, each once.
  EXPECT_EQ(Leaked(script), 0);
}

TEST_F(GrammarTest, AnUnclosedBlockAbandonsTheParseAndFreesItsOps) {
  int result = 0;
  EXPECT_EQ(Leaked({C('{'), C('$'), W("x"), I(TK_ASSIGN_OP, 0), N(1), C(';')}, &result), 0);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(errors_, 1);
  EXPECT_EQ(SvREFCNT(main_cv_), 1u);
}

TEST_F(GrammarTest, TenErrorsEndTheCompilation) {
  std::vector<Tok> script;
  for (int i = 0; i < 12; ++i) script = Cat({script, Var("x"), {I(TK_ASSIGN_OP, 0), N(1), N(2), C(';')}});
  int result = 0;
  EXPECT_EQ(Leaked(script, &result), 0);
  EXPECT_EQ(result, -2);
  size_t reports = 0;
  for (size_t at = 0; (at = died_.find("syntax error at - line 0, next token ???\n", at)) != std::string::npos; ++at)
    ++reports;
  EXPECT_EQ(reports, 10u) << died_;
  EXPECT_NE(died_.find("\n- has too many errors.\n"), std::string::npos) << died_;
  EXPECT_EQ(SvREFCNT(main_cv_), 1u);
}

TEST_F(GrammarTest, DeepNestingGrowsTheStack) {
  std::vector<Tok> script = Var("x");
  script.push_back(I(TK_ASSIGN_OP, 0));
  for (int i = 0; i < 300; ++i) script.push_back(C('('));
  script.push_back(N(7));
  for (int i = 0; i < 300; ++i) script.push_back(C(')'));
  script.push_back(C(';'));
  EXPECT_EQ(Parse(script), 0);
  EXPECT_EQ(errors_, 0);
  EXPECT_EQ(Program(), "leave(enter,nextstate,sassign(const,rv2sv(gv)))");
}

TEST_F(GrammarTest, ADieInsideASubBodyFreesBothUnitsOps) {
  // $a = $b; sub f { $x + $y; <die>
  std::vector<Tok> script = Cat({Bin("a", I(TK_ASSIGN_OP, 0), "b"), {C(';'), I(TK_SUB), W("f"), C('{')},
                                 Bin("x", I(TK_ADDITIVE_OP, OP_ADD), "y"), {C(';'), Die()}});
  int result = 0;
  EXPECT_EQ(Leaked(script, &result), 0);
  EXPECT_LT(result, 0);
  EXPECT_NE(died_.find("lexer gave up"), std::string::npos) << died_;
  EXPECT_EQ(QN_compcv, main_cv_);
  EXPECT_EQ(SvREFCNT(main_cv_), 1u);
  EXPECT_EQ(QN_main_root, nullptr);
}

TEST_F(GrammarTest, StatementsBuildTheirTrees) {
  const Tok lb = I('{', 1), rb = C('}'), semi = C(';');
  auto block = [&](const char *var) { return Cat({{lb}, Var(var), {semi, semi, rb}}); };
  auto cond = [&](Tok keyword, const char *var) { return Cat({{keyword, C('(')}, Var(var), {C(')')}}); };
  const struct {
    const char *what;
    std::vector<Tok> script;
    const char *tree;
  } cases[] = {
      {"if, elsif and else",
       Cat({cond(I(TK_IF, 1), "a"), block("b"), cond(I(TK_ELSIF, 1), "c"), block("d"), {I(TK_ELSE)}, block("e")}),
       "null(cond_expr(rv2sv(gv),scope(null,rv2sv(gv)),null(cond_expr(lineseq(null,rv2sv(gv)),"
       "scope(null,rv2sv(gv)),leave(enter,nextstate,rv2sv(gv))))))"},
      {"unless inverts its condition, elsif does not",
       Cat({cond(I(TK_UNLESS, 1), "a"), block("b"), cond(I(TK_ELSIF, 1), "c"), block("d")}),
       "null(cond_expr(not(rv2sv(gv)),scope(null,rv2sv(gv)),null(and(lineseq(null,rv2sv(gv)),"
       "scope(null,rv2sv(gv))))))"},
      {"while", Cat({cond(I(TK_WHILE, 1), "a"), block("b")}),
       "leaveloop(enterloop,null(and(rv2sv(gv),lineseq(nextstate,rv2sv(gv),unstack))))"},
      {"a bare block runs once", block("a"), "leaveloop(enterloop,lineseq(nextstate,rv2sv(gv)))"},
      {"foreach over a list", Cat({{I(TK_FOR, 1), C('('), C('@'), W("a"), C(')')}, block("b")}),
       "leaveloop(enteriter(null,null(pushmark,rv2av(gv)),gv),null(and(iter,lineseq(nextstate,rv2sv(gv),unstack))))"},
      {"statement modifiers",
       Cat({Var("a"), {I(TK_UNLESS, 1)}, Var("b"), {semi}, Var("c"), {I(TK_WHILE, 1)}, Var("d"), {semi}}),
       "null(or(rv2sv(gv),rv2sv(gv))),nextstate,leave(enter,null(and(rv2sv(gv),lineseq(rv2sv(gv),unstack))))"},
      {"subscripts",
       Cat({Var("a"), {C('['), N(1), C(']'), semi}, Var("h"), {lb, W("k"), semi, rb, semi}, Var("r"),
            {I(TK_ARROW), C('['), N(0), C(']'), I(TK_ARROW), lb, W("k"), semi, rb, semi}}),
       "aelem(rv2av(gv),const),nextstate,helem(rv2hv(gv),const),nextstate,"
       "helem(rv2hv(aelem(rv2av(rv2sv(gv)),const)),const)"},
      {"calls with and without &",
       {C('&'), W("f"), semi, C('&'), W("g"), C('('), N(1), C(')'), semi, I(TK_NO_AMPERSAND), W("h"), N(2), semi},
       "entersub(null(pushmark,null(gv))),nextstate,entersub(null(pushmark,const,null(gv))),nextstate,"
       "entersub(null(pushmark,const,const))"},
      {"time and time() are one call",
       {I(TK_FUNC_NOARGS, OP_TIME), semi, I(TK_FUNC_NOARGS, OP_TIME), C('('), C(')'), semi}, "time,nextstate,time"},
      {"the ellipsis dies", {I(TK_ELLIPSIS), semi}, "die(pushmark,const)"},
      {"for (;;) loops on the constant 1",
       Cat({{I(TK_FOR, 1), C('('), semi, semi, C(')')}, block("a")}),
       "leaveloop(enterloop,lineseq(nextstate,rv2sv(gv),unstack))"},
      {"for (init; test; step)",
       Cat({{I(TK_FOR, 1), C('(')}, Var("i"), {semi}, Var("t"), {semi}, Var("s"), {C(')')}, block("a")}),
       "rv2sv(gv),lineseq(nextstate,leaveloop(enterloop,null(and(rv2sv(gv),"
       "lineseq(scope(null,rv2sv(gv)),rv2sv(gv),unstack)))))"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(Parse(c.script), 0) << c.what;
    EXPECT_EQ(errors_, 0) << c.what << Messages();
    EXPECT_EQ(Program(), std::string("leave(enter,nextstate,") + c.tree + ")") << c.what;
    FreeProgram();
  }
}

// The token loop looks lexicals up as it reads them, so these tokens record
// whether $x was visible at that point of the parse.
std::vector<PADOFFSET> S_seen;

TEST_F(GrammarTest, AConditionsLexicalIsVisibleInEveryBranchOnly) {
  S_seen.clear();
  // if (my $x = $y) { $x; } else { $x; } $x;
  const Tok lb = I('{', 1), rb = C('}'), semi = C(';');
  const std::vector<Tok> script = Cat({{I(TK_IF, 1), C('('), I(TK_MY, 1), C('$'), Tok{Tok::MY, TK_LEXICAL_VAR, 0, "$x"},
                                        I(TK_ASSIGN_OP, 0)},
                                       Var("y"),
                                       {C(')'), lb, C('$'), Tok{Tok::LEX, TK_LEXICAL_VAR, 0, "$x"}, semi, semi, rb,
                                        I(TK_ELSE), lb, C('$'), Tok{Tok::LEX, TK_LEXICAL_VAR, 0, "$x"}, semi, semi, rb,
                                        C('$'), Tok{Tok::LEX, TK_LEXICAL_VAR, 0, "$x"}, semi}});
  EXPECT_EQ(Parse(script), 0);
  EXPECT_EQ(errors_, 0) << Messages();
  ASSERT_EQ(S_seen.size(), 3u);
  EXPECT_NE(S_seen[0], NOT_IN_PAD);
  EXPECT_EQ(S_seen[1], S_seen[0]);
  EXPECT_EQ(S_seen[2], NOT_IN_PAD);
}

TEST_F(GrammarTest, SpecialBlockNamesAreMarkedOneShotBeforeTheirBody) {
  for (const char *name : {"BEGIN", "END", "INIT", "CHECK", "UNITCHECK", "ENDING", "f"}) {
    S_probed_flags = 0;
    // sub NAME { ... the body's first token sees the code value being compiled
    EXPECT_LT(Parse({I(TK_SUB), W(name), I('{', 1), Tok{Tok::PROBE, ';', 0, nullptr}, Die()}), 0);
    const bool special = strcmp(name, "ENDING") && strcmp(name, "f");
    EXPECT_EQ((bool)(S_probed_flags & CVf_UNIQUE), special) << name;
    EXPECT_EQ((bool)(S_probed_flags & 0x80000000U), special) << name;  // SVf_FAKE
    EXPECT_EQ(QN_compcv, main_cv_);
  }
}

// Program text through the token loop and the parser together.
TEST_F(GrammarTest, TextThroughTheTokenLoop) {
  Quon_yyparse_set_lexer(nullptr);
  const struct {
    const char *text;
    int errors;
    const char *tree;
  } cases[] = {
      {"my $x = $y + 2; print $x;", 0,
       "leave(enter,nextstate,sassign(add(rv2sv(gv),const),padsv),nextstate,print(pushmark,padsv))"},
      {"if ($a) { $b } else { $c }", 0,
       "leave(enter,nextstate,null(cond_expr(rv2sv(gv),scope(null,rv2sv(gv)),leave(enter,nextstate,rv2sv(gv)))))"},
      {"print 1 +;", 1, "leave(enter,nextstate)"},
  };
  for (const auto &c : cases) {
    CompileMain();
    int result = -1;
    testing::internal::CaptureStderr();
    const int code = RunCatching([&] {
      Quon_push_scope();
      Quon_lex_start(Quon_sv_2mortal(Quon_newSVpv(c.text, 0)), nullptr, 0);
      result = Quon_yyparse();
      errors_ = QN_parser->error_count;
      Quon_pop_scope();
    });
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.text;
    ASSERT_EQ(code, 0) << c.text;
    EXPECT_EQ(result, 0) << c.text;
    EXPECT_EQ(errors_, c.errors) << c.text << Messages();
    EXPECT_EQ(Program(), c.tree) << c.text;
    FreeProgram();
  }
  // A string has no source handle: an error at its last ';' is at its end.
  EXPECT_EQ(Messages(), "syntax error at - line 0, at EOF\n");
}

TEST_F(GrammarTest, AnErrorInAFileQuotesTheTextNearIt) {
  Quon_yyparse_set_lexer(nullptr);
  char path[64];
  snprintf(path, sizeof path, "/tmp/quon_near_%d.qn", (int)getpid());
  FILE *f = fopen(path, "w");
  fputs("print 1 +;\n", f);
  fclose(f);
  CompileMain();
  int result = -1;
  const int code = RunCatching([&] {
    Quon_push_scope();
    Quon_lex_start(nullptr, QuonIO_open(path, "r"), 0);
    result = Quon_yyparse();
    errors_ = QN_parser->error_count;
    Quon_pop_scope();
  });
  unlink(path);
  ASSERT_EQ(code, 0);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(errors_, 1);
  EXPECT_EQ(Messages(), "syntax error at - line 1, near \"+;\"\n");
}

}  // namespace

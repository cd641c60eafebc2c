// Devel::Compax, second unit: parser fields reached with no dummy record
// behind them, so a field used while no compilation runs is a panic; the
// constant and signal helpers of this unit; and a die caught and raised
// again inside native code.
#include "quon.h"
#include "lex/parser.h"
#include "xsub.h"

// The parser record, or a panic naming this unit and the access's line.
static struct parser_state *S_parser(int line) {
  if (!QN_parser) Quon_croak("panic: QN_parser == NULL in %s:%d", "module2", line);
  return QN_parser;
}
#define D_PARSER S_parser(__LINE__)

extern "C" void DCPX_call_newCONSTSUB_2(void) {
  HV *stash = Quon_gv_stashpv("Devel::Compax", 0);
  Quon_newCONSTSUB(stash, "test_value_2", Quon_newSViv(2));
}

extern "C" U32 DCPX_get_QN_signals_2(void) { return QN_signals; }

static void S_throws_exception(int throw_e) {
  if (throw_e) Quon_croak("boo\n");
}

// Catches a die of the call below, notes it in
// $Devel::Compax::exception_caught and lets it travel on.
extern "C" int DCPX_exception(int throw_e) {
  SV *caught = Quon_get_sv("Devel::Compax::exception_caught", 0);
  JMPENV env;
  int code = 0;
  Quon_jmpenv_run(&env, [&](int ret) {
    code = ret;
    if (ret == 0) S_throws_exception(throw_e);
  });
  if (caught) Quon_sv_setiv(caught, code ? 1 : 0);
  if (code) Quon_jmpenv_jump(code);
  return 42;
}






// The current line is read, its address taken and both written back:
// each use is one access of the parser record, so without a parser the
// first one panics.
extern "C" int DCPX_no_dummy_parser_vars(int check) {
  if (check && !QN_parser) return 0;
  I32 line = D_PARSER->statement_line;
  I32 *where = &D_PARSER->statement_line;
  D_PARSER->statement_line = line;
  D_PARSER->statement_line = *where;
  return 1;
}

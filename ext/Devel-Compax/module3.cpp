// Devel::Compax, third unit: parser fields reached through a dummy record
// of its own when no compilation runs, with a warning at each use; and the
// constant and signal helpers of this unit.
#include "quon.h"
#include "lex/parser.h"
#include "xsub.h"

// Zero-filled at load and never set up: what is written to it stays.
static struct parser_state DCPX_dummy_QN_parser;

// The parser record, or this unit's dummy after a warning naming the
// access's line.
static struct parser_state *S_parser(int line) {
  if (QN_parser) return QN_parser;
  Quon_warn("warning: dummy QN_bufptr used in %s:%d", "module3", line);
  return &DCPX_dummy_QN_parser;
}
#define D_PARSER S_parser(__LINE__)

__attribute__((noinline)) static bool S_nonnull(const void *p) { return p != nullptr; }

extern "C" void DCPX_call_newCONSTSUB_3(void) {
  HV *stash = Quon_gv_stashpv("Devel::Compax", 0);
  Quon_newCONSTSUB(stash, "test_value_3", Quon_newSViv(3));
}

extern "C" U32 DCPX_get_QN_signals_3(void) { return QN_signals; }








































// The five accesses below sit on fixed lines: their warnings name them.
// The buffer position is read, its address taken and both written back:
// five uses of the parser record, each one warned about without a parser.
extern "C" int DCPX_dummy_parser_warning(void) {
  char *pos = D_PARSER->bufptr;
  char **where = &D_PARSER->bufptr;
  D_PARSER->bufptr = pos;
  D_PARSER->bufptr = *where;
  return S_nonnull(&D_PARSER->bufptr);
}

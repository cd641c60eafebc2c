// Definitions of the interpreter globals listed in intrpvar.h.
#include <unistd.h>

#include "quon.h"
#include "diag/dump.h"
#include "lex/toke_scan.h"

#define QNVAR_DEFINE(type, name, init) type QN_##name = init;
extern "C" {
QUON_INTRPVARS(QNVAR_DEFINE)

SV QN_sv_undef;
SV QN_sv_yes;
SV QN_sv_no;
SV QN_sv_placeholder;
void *QN_body_roots[SVt_LAST];
void *QN_he_inline_roots[HE_INLINE_CLASSES];
}
#undef QNVAR_DEFINE

// What a native sub needs to read its arguments and leave its results,
// and the boot step every extension performs. Extensions include this
// after quon.h.
//
// A native sub is entered with its arguments above the mark the caller
// pushed: ST(0) .. ST(items - 1). Results are stored from ST(0) up and
// XSRETURN(n) leaves exactly n of them on the stack.
#ifndef QUON_XSUB_H
#define QUON_XSUB_H

#include "quon.h"

#define dXSARGS                       \
  SV **sp = QN_stack_sp;              \
  I32 ax = POPMARK;                   \
  SV **mark = QN_stack_base + ax++;   \
  I32 items = (I32)(sp - mark);       \
  (void)mark

#define ST(off) (QN_stack_base[ax + (off)])

#define XSRETURN(n)                                 \
  do {                                              \
    const I32 xs_count_ = (n);                      \
    QN_stack_sp = QN_stack_base + ax + xs_count_ - 1; \
    return;                                         \
  } while (0)
#define XSRETURN_EMPTY XSRETURN(0)
#define XSRETURN_UNDEF \
  do {                 \
    ST(0) = &QN_sv_undef; \
    XSRETURN(1);       \
  } while (0)
#define XSRETURN_YES \
  do {               \
    ST(0) = &QN_sv_yes; \
    XSRETURN(1);     \
  } while (0)

// The calling op's own target when it has one, else a new mortal.
#define dXSTARG SV *const targ = xs_target()

// Compares the version the script half asked for (the boot call's second
// argument, else $Module::XS_VERSION, else $Module::VERSION) with the
// version the extension was built as; dies on a mismatch.
#define XS_VERSION_CHECK(compiled) Quon_xs_version_bootcheck(ax, items, (compiled))

// Runs the UNITCHECK blocks compiled so far; every boot ends with this.
#define XS_BOOT_UNITCHECK Quon_xs_boot_unitcheck()

extern "C" {
SV *Quon_xs_target(void);
void Quon_xs_version_bootcheck(I32 ax, I32 items, const char *compiled);
void Quon_xs_boot_unitcheck(void);
}

// Quon_xs_target in line, for the native subs called in inner loops.
static inline SV *xs_target(void) {
  const OP *const op = QN_op;
  if (op && (op->op_private & OPpENTERSUB_HASTARG) && QN_curpad) return QN_curpad[op->op_targ];
  return Quon_sv_newmortal();
}

#endif

// The glob op: file-name expansion through a csh child, used when no glob
// sub (File::Glob's csh_glob or a script's own) was bound at compile time.
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "doio.h"
#include "pp.h"
#include "quon.h"

// Overload method number of "(<>".
static const int AMG_iter = 15;

static SV *S_op_target(void) {
  return QN_op->op_targ && QN_curpad ? QN_curpad[QN_op->op_targ] : Quon_sv_newmortal();
}

// A pattern object whose class overloads <> answers for itself; null when
// it does not.
static SV *S_overloaded_iter(SV *pattern) {
  if (!pattern || !SvAMAGIC(pattern)) return nullptr;
  return Quon_amagic_call(pattern, &QN_sv_undef, AMG_iter, AMCALL_NORIGHT | AMCALL_UNARY);
}

// Operands: the pattern, then the op's glob on top. The names come back
// NUL-separated from the child, one record each.
extern "C" OP *Quon_pp_glob(void) {
  dSP;
  if (SV *const got = S_overloaded_iter(sp[-1])) {
    SV *const targ = (QN_op->op_flags & OPf_STACKED) ? sp[-1] : S_op_target();
    Quon_sv_setsv_flags(targ, got, SV_GMAGIC);
    SvSETMAGIC(targ);
    *--sp = targ;
    PUTBACK;
    return QN_op->op_next;
  }
  // Without csh there is nothing to expand the pattern: say so rather
  // than return no names as if none matched.
  if (access(QN_cshname, X_OK) != 0)
    Quon_croak("glob failed (can't start child: %s: %s)", QN_cshname, strerror(errno));
  ENTER;
  if (QN_tainting) {
    QN_tainted = true;
    Quon_taint_proper(nullptr, "glob");
  }
  SAVESPTR(QN_last_in_gv);
  QN_last_in_gv = (GV *)*sp--;
  PUTBACK;
  SAVESPTR(QN_rs);
  QN_rs = Quon_sv_2mortal(Quon_newSVpvn("", 1));
  OP *const next = Quon_do_readline();
  LEAVE;
  return next;
}

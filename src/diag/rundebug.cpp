// The debugging run loop: before each op it can report a change of a
// watched word, print a stack snapshot, trace the op and count it in a
// per-type profile, each under a bit of $^D.
#include "quon.h"
#include "diag/display.h"
#include "diag/internal.h"

enum : U32 {
  kDebugStack = 0x2,
  kDebugTrace = 0x8,
  kDebugProfile = 0x40,
  kDebugInDB = 0x80000,
  kDebugAllLevels = 0x100000,
};

// Ops of statements compiled in the debugger's own package are left out
// unless asked for.
static bool S_skip_debugger_op(void) {
  return QN_curcop && CopSTASH(QN_curcop) == QN_debstash && QN_debstash && !(QN_debug & kDebugInDB);
}

static void S_debprof(const OP *o) {
  if (S_skip_debugger_op()) return;
  if (!QN_profiledata) QN_profiledata = (U32 *)Quon_safesyscalloc(MAXO, sizeof(U32));
  ++QN_profiledata[o->op_type];
}

static void S_check_watch(void) {
  if (QN_watchaddr && *QN_watchaddr != QN_watchok)
    QuonIO_printf(Quon_QuonIO_stderr(), "WARNING: %lx changed from %lx to %lx\n", (unsigned long)PTR2UV(QN_watchaddr),
                  (unsigned long)PTR2UV(QN_watchok), (unsigned long)PTR2UV(*QN_watchaddr));
}

extern "C" int Quon_runops_debug(void) {
  if (!QN_op) {
    Quon_ck_warner_d(packWARN(WARNCAT_22), "NULL OP IN RUN");
    return 0;
  }
  for (;;) {
    if (UNLIKELY(QN_sig_pending)) Quon_despatch_signals();
    if (QN_debug) {
      S_check_watch();
      if (QN_debug & kDebugStack) {
        if (QN_debug & kDebugAllLevels) {
          QuonIO_printf(Quon_QuonIO_stderr(), "\n");
          Quon_deb_stack_all();
        } else {
          Quon_debstack();
        }
      }
      if (QN_debug & kDebugTrace) Quon_debop(QN_op);
      if (QN_debug & kDebugProfile) S_debprof(QN_op);
    }
    // A pushmark that makes no mark would run its next op itself, which
    // then would not be traced: it is passed by here instead.
    // A step fused with the ops after it runs as its op's own step, and
    // they as theirs, while they are shown.
    if (QN_op->op_ppaddr == Quon_pp_unused_mark)
      QN_op = QN_op->op_next;
    else if (QN_debug && Quon_step_unfuses(QN_op->op_ppaddr))
      QN_op = QN_ppaddr[QN_op->op_type]();
    else
      QN_op = QN_op->op_ppaddr();
    if (!QN_op) break;
  }
  QN_tainted = false;
  return 0;
}

// The code value whose pad the frame at ix (or an outer one) runs in.
static CV *S_deb_curcv(I32 ix) {
  for (; ix >= 0; ix--) {
    const struct context_frame *cx = &QN_curstackinfo->si_cxstack[ix];
    if (CxTYPE(cx) == CXt_SUB || CxTYPE(cx) == CXt_FORMAT) return cx->blk_sub.cv;
    if (CxTYPE(cx) == CXt_EVAL && !(CxTYPEBYTE(cx) & CXp_TRYBLOCK)) return QN_compcv;
    if (ix == 0) return QN_curstackinfo->si_type == QUONSI_MAIN ? QN_main_cv : nullptr;
  }
  return QN_curstackinfo->si_type == QUONSI_MAIN && ix == 0 ? QN_main_cv : nullptr;
}

static void S_debop_pad_name(const OP *o) {
  QuonIO *file = Quon_QuonIO_stderr();
  CV *cv = S_deb_curcv(QN_curstackinfo->si_cxix);
  if (cv && CvPADLIST(cv)) {
    AV *names = (AV *)AvARRAY(CvPADLIST(cv))[0];
    SV **name = names && o->op_targ <= (PADOFFSET)AvFILLp(names) ? &AvARRAY(names)[o->op_targ] : nullptr;
    if (name && *name && SvPOK(*name)) {
      QuonIO_printf(file, "(%s)", SvPVX(*name));
      return;
    }
  }
  QuonIO_printf(file, "[%lu]", (unsigned long)o->op_targ);
}

extern "C" I32 Quon_debop(const OP *o) {
  if (S_skip_debugger_op()) return 0;
  QuonIO *file = Quon_QuonIO_stderr();
  Quon_deb("%s", o->op_type == OP_CUSTOM ? Quon_custom_op_name(o) : QN_op_name[o->op_type]);
  switch (o->op_type) {
    case OP_CONST:
    case OP_HINTSEVAL:
      QuonIO_printf(file, "(%s)", Quon_sv_peek(cSVOPx(o)->op_sv));
      break;
    case OP_GVSV:
    case OP_GV:
      if (GV *gv = (GV *)cSVOPx(o)->op_sv) {
        SV *name = Quon_newSVpvn("", 0);
        Quon_gv_fullname4(name, gv, nullptr, true);
        QuonIO_printf(file, "(%s)", SvPVX(name));
        SvREFCNT_dec(name);
      } else {
        QuonIO_printf(file, "(NULL)");
      }
      break;
    case OP_PADSV:
    case OP_PADAV:
    case OP_PADHV:
      S_debop_pad_name(o);
      break;
    default:
      break;
  }
  QuonIO_printf(file, "\n");
  return 0;
}

extern "C" void Quon_debprofdump(void) {
  if (!QN_profiledata) return;
  for (unsigned i = 0; i < MAXO; i++)
    if (QN_profiledata[i])
      QuonIO_printf(Quon_QuonIO_stderr(), "%5lu %s\n", (unsigned long)QN_profiledata[i], QN_op_name[i]);
}

extern "C" void Quon_watch(char **addr) {
  QN_watchaddr = addr;
  QN_watchok = *addr;
  QuonIO_printf(Quon_QuonIO_stderr(), "WATCHING, %lx is currently %lx\n", (unsigned long)PTR2UV(addr),
                (unsigned long)PTR2UV(QN_watchok));
}

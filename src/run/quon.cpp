// Catch points, exit and the run loop.
#include "run/internal.h"

extern "C" {
JMPENV QN_start_env = {nullptr, -1, true, true};
}

extern "C" void Quon_jmpenv_push(JMPENV *env) {
  env->je_prev = QN_top_env;
  env->je_ret = JMPENV_CODE_FIRST;
  env->je_mustcatch = false;
  env->je_active = true;
  QN_top_env = env;
}

extern "C" void Quon_jmpenv_pop(JMPENV *env) {
  env->je_active = false;
  QN_top_env = env->je_prev;
}

extern "C" void Quon_jmpenv_jump(int code) {
  if (QN_top_env && QN_top_env->je_prev) {
    throw QuonJump{code};
  }
  // Only the bottom catch point is left: nowhere to go.
  if (code == JMPENV_CODE_EXIT) exit(QN_statusvalue);
  static const char msg[] = "panic: top_env\n";
  Quon_write_to_error_log(msg, sizeof msg - 1);
  exit(1);
}

// Unwinds every run level and the save stack, then jumps with the exit code.
extern "C" [[noreturn]] void Quon_my_exit_jump(void) {
  if (QN_e_script) {
    SvREFCNT_dec(QN_e_script);
    QN_e_script = nullptr;
  }
  // Every frame goes before any scope is left, as for a die; the
  // outermost call's caller's pad and floor are current at the end.
  struct call_scope_exit outermost = {-1, nullptr, 0};
  auto unwind_level = [&outermost] {
    if (QN_curstackinfo->si_cxix < 0) return;
    struct call_scope_exit found;
    Quon_unwind_frames(-1, &found);
    if (found.base >= 0) outermost = found;
  };
  if (QN_curstackinfo) {
    while (QN_curstackinfo->si_prev) {
      unwind_level();
      Quon_pop_stackinfo();
    }
    unwind_level();
  }
  if (QN_savestack_ix > 0) Quon_leave_scope(0);
  if (outermost.base >= 0) {
    QN_comppad = outermost.pad;
    QN_curpad = outermost.pad ? AvARRAY(outermost.pad) : nullptr;
    QN_tmps_floor = outermost.floor;
  }
  Quon_jmpenv_jump(JMPENV_CODE_EXIT);
}

static inline I32 S_status_of(I32 value) { return value == -1 ? -1 : (I32)(value & 0xffff); }

extern "C" void Quon_my_exit(U32 status) {
  switch (status) {
    case 0:
      QN_statusvalue = 0;
      QN_statusvalue_posix = 0;
      break;
    case 1:
      QN_statusvalue = 1;
      QN_statusvalue_posix = 1;
      break;
    default:
      QN_statusvalue = S_status_of((I32)status);
      break;
  }
  Quon_my_exit_jump();
}

extern "C" void Quon_my_failure_exit(void) {
  const int e = errno;
  if (e & 0xff) {
    QN_statusvalue = S_status_of(e);
  } else {
    const I32 s = QN_statusvalue >> 8;
    QN_statusvalue = (s & 0xff) ? S_status_of(s) : 255;
  }
  Quon_my_exit_jump();
}

extern "C" int Quon_runops_standard(void) {
  OP *op = QN_op;
  // Pending signals are looked at after every second op: a handler still
  // runs between ops, at most one op later, in any loop of ops.
  for (;;) {
    if (!(QN_op = op = op->op_ppaddr())) break;
    if (!(QN_op = op = op->op_ppaddr())) break;
    if (UNLIKELY(QN_sig_pending)) Quon_despatch_signals();
  }
  QN_tainted = false;
  return 0;
}

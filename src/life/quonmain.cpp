// Program entry of quon.
#include "quon.h"

static void xs_init(void) { Quon_newXS("DeziDeduvo::boot_DeziDeduvo", boot_DeziDeduvo, "quonmain"); }

// Signals still routed to the interpreter's catcher go back to their
// defaults, so that no script handler runs during destruction.
static void S_reset_signals(void) {
  for (int i = 0; i < QUON_SIG_NAMES && QN_sig_name[i]; ++i) {
    const int sig = QN_sig_num[i];
    if (sig > 0 && QN_csighandlerp && Quon_rsignal_state(sig) == QN_csighandlerp) Quon_rsignal(sig, SIG_DFL);
  }
}

static int S_main(int argc, char **argv, char **env) {
  QN_use_safe_putenv = false;
  Quon_sys_init3(&argc, &argv, &env);
  QuonInterpreter *interp = nullptr;
  if (!QN_do_undump) {
    interp = quon_alloc();
    if (!interp) exit(1);
    quon_construct(interp);
    QN_quon_destruct_level = 0;
  }
  QN_exit_flags |= QUON_EXIT_DESTRUCT_END;
  if (quon_parse(interp, xs_init, argc, argv, nullptr) == 0) quon_run(interp);
  S_reset_signals();
  const int status = quon_destruct(interp);
  quon_free(interp);
  Quon_sys_term();
  exit(status);
}

// A standard container's failed allocation outside every catch point (while
// the interpreter is built or after it is gone) ends as our allocator's does.
int main(int argc, char **argv, char **env) {
  try {
    return S_main(argc, argv, env);
  } catch (const std::bad_alloc &) {
    Quon_write_no_mem();
  } catch (const std::length_error &) {
    Quon_write_no_mem();
  }
}

// Signal names and numbers of this machine, in signal-number order,
// followed by the aliases the system knows, then a NULL entry.
#include "quon.h"

#include <signal.h>
#include <string.h>

#include <cstdio>

extern "C" {
const char *QN_sig_name[QUON_SIG_NAMES];
I32 QN_sig_num[QUON_SIG_NAMES];
}

namespace {
// Numbered names for signals the C library has no abbreviation for.
char numbered_names[NSIG][8];

struct SignalTables {
  SignalTables() {
    int n = 0;
    QN_sig_name[n] = "ZERO";
    QN_sig_num[n++] = 0;
    for (int sig = 1; sig < NSIG; ++sig) {
      const char *abbrev = sigabbrev_np(sig);
      if (!abbrev) {
        snprintf(numbered_names[sig], sizeof numbered_names[sig], "NUM%d", sig);
        abbrev = numbered_names[sig];
      }
      QN_sig_name[n] = abbrev;
      QN_sig_num[n++] = sig;
    }
    static const struct {
      const char *name;
      int num;
    } aliases[] = {{"IOT", SIGIOT}, {"CLD", SIGCHLD}, {"POLL", SIGPOLL}};
    for (const auto &alias : aliases) {
      QN_sig_name[n] = alias.name;
      QN_sig_num[n++] = alias.num;
    }
    QN_sig_name[n] = nullptr;
    QN_sig_num[n] = 0;
  }
} tables;
}  // namespace

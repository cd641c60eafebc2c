// Taint checks: operations that outside data could abuse ask here before
// they act, and commands also check the environment they pass on.
#include <unistd.h>

#include <string>

#include "quon.h"
#include "value/internal.h"

static const char *S_taint_suffix(void) {
  if (geteuid() != getuid()) return " while running setuid";
  if (getegid() != getgid()) return " while running setgid";
  if (QN_taint_warn) return " while running with -t switch";
  return " while running with -T switch";
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
extern "C" void Quon_taint_proper(const char *f, const char *s) {
  if (!QN_tainted) return;
  const char *format = f ? f : "Insecure dependency in %s%s";
  if (QN_unsafe || QN_taint_warn)
    Quon_ck_warner_d(packWARN(WARNCAT_39), format, s, S_taint_suffix());
  else
    Quon_croak(format, s, S_taint_suffix());
}
#pragma GCC diagnostic pop

// An element of %ENV that exists and carries a taint mark; its record in
// *mgp when asked for.
static SV *S_tainted_element(HV *env, const char *name, MAGIC **mgp) {
  const bool was_tainted = QN_tainted;
  SV **svp = Quon_hv_fetch(env, name, (I32)strlen(name), 0);
  QN_tainted = was_tainted;
  if (!svp || *svp == &QN_sv_undef || !SvMAGICAL(*svp)) return nullptr;
  if (mgp) *mgp = Quon_mg_find(*svp, QUON_MAGIC_envelem);
  return *svp;
}

static void S_violation(const char *format, const char *what) {
  QN_tainted = true;
  Quon_taint_proper(format, what);
}

// A terminal name made of letters, digits and "-_.+" is harmless even
// when it came from outside.
static bool S_clean_term(SV *sv) {
  // Reading the text runs its taint get-magic; an inspection must not leave
  // the current expression tainted.
  const bool was_tainted = QN_tainted;
  STRLEN len;
  const char *s = SvPV(sv, len);
  QN_tainted = was_tainted;
  for (STRLEN i = 0; i < len; i++) {
    const unsigned char c = (unsigned char)s[i];
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum && !strchr("-_.+", c)) return false;
  }
  return true;
}

static void S_check_aliased_env(void) {
  HV *env = GvHV(QN_envgv);
  if (env && Quon_mg_find((SV *)env, QUON_MAGIC_env)) return;
  GV *gv = GvEGV(QN_envgv) ? GvEGV(QN_envgv) : QN_envgv;
  const bool was_tainted = QN_tainted;
  QN_tainted = true;
  if (strEQ(GvNAME(gv), "ENV"))
    Quon_taint_proper("%%ENV is aliased to %s%s", "another variable");
  else
    Quon_taint_proper("%%ENV is aliased to %%%s%s", GvNAME(gv));
  QN_tainted = was_tainted;
}

extern "C" void Quon_taint_env(void) {
  if (!QN_envgv) return;
  S_check_aliased_env();
  HV *env = GvHV(QN_envgv);
  if (!env) return;
  MAGIC *mg = nullptr;
  if (SV *path = S_tainted_element(env, "PATH", &mg)) {
    if (SvTAINTED(path)) S_violation("Insecure %s%s", "$ENV{PATH}");
    if (mg && (mg->mg_flags & MGf_TAINTEDDIR)) S_violation("Insecure directory in %s%s", "$ENV{PATH}");
  }
  if (SV *term = S_tainted_element(env, "TERM", nullptr))
    if (SvTAINTED(term) && !S_clean_term(term)) S_violation("Insecure $ENV{%s}%s", "TERM");
  static const char *const risky[] = {"IFS", "CDPATH", "ENV", "BASH_ENV"};
  for (const char *name : risky)
    if (SV *sv = S_tainted_element(env, name, nullptr))
      if (SvTAINTED(sv)) S_violation("Insecure $ENV{%s}%s", name);
}

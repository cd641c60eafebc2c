// File::Glob: the native subs doglob (expand a pattern with the glob
// engine) and constant (the GLOB_ flag values by name).
#include <cstring>
#include <string>

#include "bsd_glob.h"
#include "quon.h"
#include "xsub.h"
#include "xsconst_tables.h"

// ---- Module state ----

// The result of the latest doglob call, answered for GLOB_ERROR.
static int S_glob_error = 0;

// ---- Static helpers ----

// Errors that leave the rest of the expansion worth doing: a directory
// that is not there, not a directory, or not ours to read.
static int S_errfunc(const char *, int err) { return err == EACCES || err == ENOENT || err == ENOTDIR ? 0 : 1; }

// ---- Constants ----

// The generated table, with GLOB_ERROR read from the module state.
static int S_constant(const char *name, STRLEN len, IV *value) {
  const int kind = xsconst_lookup(xsc_lookup, xsc_lookup_count, name, len, value);
  if (kind == XSCONST_IV && len == 10 && memcmp(name, "GLOB_ERROR", 10) == 0) *value = S_glob_error;
  return kind;
}

// ---- Native subs ----

extern "C" void XS_File__Glob_doglob(CV *cv) {
  dXSARGS;
  if (items < 1) Quon_croak_xs_usage(cv, "pattern, ...");
  STRLEN len;
  const char *const pattern = SvPV(ST(0), len);
  const int flags = items > 1 ? (int)SvIV(ST(1)) : 0;
  glob_result g;
  memset(&g, 0, sizeof g);
  S_glob_error = bsd_glob(pattern, len, flags, S_errfunc, &g);
  sp = mark;
  EXTEND(sp, g.gl_pathc);
  for (int i = 0; i < g.gl_pathc; ++i) {
    SV *const name = Quon_sv_2mortal(Quon_newSVpvn(g.gl_pathv[i], strlen(g.gl_pathv[i])));
    // Names read from the file system are outside data.
    QN_tainted = true;
    if (QN_tainting) Quon_sv_magic(name, nullptr, QUON_MAGIC_taint, nullptr, 0);
    *++sp = name;
  }
  QN_stack_sp = sp;
  bsd_globfree(&g);
}

extern "C" void XS_File__Glob_constant(CV *cv) { xsconst_lookup_answer(cv, "File::Glob", S_constant); }

// ---- Boot ----

extern "C" void boot_File__Glob(CV *) {
  dXSARGS;
  XS_VERSION_CHECK("1.07");
  Quon_newXS_flags("File::Glob::doglob", XS_File__Glob_doglob, "Glob", "$;$", 0);
  Quon_newXS("File::Glob::constant", XS_File__Glob_constant, "Glob");
  XS_BOOT_UNITCHECK;
  XSRETURN_YES;
}

// File::Glob: the native subs doglob (expand a pattern with the glob
// engine) and constant (the GLOB_ flag values by name).
#include <cstring>
#include <string>

#include "bsd_glob.h"
#include "quon.h"
#include "xsub.h"

// ---- Module state ----

// The result of the latest doglob call, answered for GLOB_ERROR.
static int S_glob_error = 0;

// ---- Static helpers ----

// Errors that leave the rest of the expansion worth doing: a directory
// that is not there, not a directory, or not ours to read.
static int S_errfunc(const char *, int err) { return err == EACCES || err == ENOENT || err == ENOTDIR ? 0 : 1; }

// ---- Constants ----

enum ConstantKind { CONSTANT_NOTFOUND = 1, CONSTANT_NOTDEF = 2, CONSTANT_IV = 3 };

namespace {
struct GlobConstant {
  const char *name;
  int value;
};
}  // namespace

// Every name that constant answers for; GLOB_ERROR is the module state.
static const GlobConstant S_constants[] = {
    {"GLOB_ABEND", GLOB_ABEND},         {"GLOB_ALPHASORT", GLOB_ALPHASORT}, {"GLOB_ALTDIRFUNC", GLOB_ALTDIRFUNC},
    {"GLOB_BRACE", GLOB_BRACE},         {"GLOB_ERR", GLOB_ERR},             {"GLOB_ERROR", 0},
    {"GLOB_LIMIT", GLOB_LIMIT},         {"GLOB_MARK", GLOB_MARK},           {"GLOB_NOCASE", GLOB_NOCASE},
    {"GLOB_NOCHECK", GLOB_NOCHECK},     {"GLOB_NOMAGIC", GLOB_NOMAGIC},     {"GLOB_NOSORT", GLOB_NOSORT},
    {"GLOB_NOSPACE", GLOB_NOSPACE},     {"GLOB_QUOTE", GLOB_QUOTE},         {"GLOB_TILDE", GLOB_TILDE},
};

// An exact, case-sensitive match of all len bytes against the table.
static int S_constant(const char *name, STRLEN len, int *value) {
  for (const GlobConstant &c : S_constants) {
    if (strlen(c.name) != len || memcmp(c.name, name, len) != 0) continue;
    *value = strcmp(c.name, "GLOB_ERROR") == 0 ? S_glob_error : c.value;
    return CONSTANT_IV;
  }
  return CONSTANT_NOTFOUND;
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

extern "C" void XS_File__Glob_constant(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "sv");
  SV *const arg = ST(0);
  STRLEN len;
  const char *const s = SvPV(arg, len);
  SV *const name = Quon_sv_2mortal(Quon_newSVpvn(s, len));
  if (SvUTF8(arg)) SvUTF8_on(name);
  int value = 0;
  const int kind = S_constant(s, len, &value);
  switch (kind) {
    case CONSTANT_NOTFOUND:
      ST(0) = Quon_sv_2mortal(Quon_newSVpvf("%-p is not a valid File::Glob macro", (void *)name));
      XSRETURN(1);
    case CONSTANT_NOTDEF:
      ST(0) = Quon_sv_2mortal(Quon_newSVpvf("Your vendor has not defined File::Glob macro %-p, used", (void *)name));
      XSRETURN(1);
    case CONSTANT_IV: {
      dXSTARG;
      Quon_sv_setiv(targ, value);
      SvSETMAGIC(targ);
      EXTEND(sp, 1);
      ST(0) = &QN_sv_undef;
      ST(1) = targ;
      XSRETURN(2);
    }
    default:
      ST(0) = Quon_sv_2mortal(Quon_newSVpvf(
          "Unexpected return type %d while processing File::Glob macro %-p, used", kind, (void *)name));
      XSRETURN(1);
  }
}

// ---- Boot ----

extern "C" void boot_File__Glob(CV *) {
  dXSARGS;
  XS_VERSION_CHECK("1.07");
  Quon_newXS_flags("File::Glob::doglob", XS_File__Glob_doglob, "Glob", "$;$", 0);
  Quon_newXS("File::Glob::constant", XS_File__Glob_constant, "Glob");
  XS_BOOT_UNITCHECK;
  XSRETURN_YES;
}

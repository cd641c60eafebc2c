// File::Glob: the native subs doglob (expand a pattern with the glob
// engine) and constant (the GLOB_ flag values by name).
#include <cstring>
#include <string>

#include "bsd_glob.h"
#include "quon.h"

// ---- Module state ----

// The result of the latest doglob call, answered for GLOB_ERROR.
static int S_glob_error = 0;

// ---- Static helpers ----

// The arguments of one native call: st(i) is mark[i + 1].
namespace {
struct XsArgs {
  SV **mark;
  SSize_t items;
  SV *st(SSize_t i) const { return mark[i + 1]; }
};
}  // namespace

static XsArgs S_args(void) {
  SV **sp = QN_stack_sp;
  SV **mark = QN_stack_base + POPMARK;
  return XsArgs{mark, sp - mark};
}

// The calling op's target when it has one, else a new mortal.
static SV *S_result_target(void) {
  if (QN_op && (QN_op->op_private & 0x20) && QN_curpad) return QN_curpad[QN_op->op_targ];
  return Quon_sv_newmortal();
}

// The module's version check: the version given to the boot call, else
// $File::Glob::XS_VERSION, else $File::Glob::VERSION, must equal the one
// this library was built as.
static void S_version_check(const XsArgs &a, const char *module, const char *built) {
  SV *wanted = nullptr;
  const char *var = nullptr;
  if (a.items >= 2) {
    wanted = a.st(1);
  } else {
    std::string name = std::string(module) + "::XS_VERSION";
    var = "XS_VERSION";
    wanted = Quon_get_sv(name.c_str(), 0);
    if (!wanted || !SvOK(wanted)) {
      name = std::string(module) + "::VERSION";
      var = "VERSION";
      wanted = Quon_get_sv(name.c_str(), 0);
    }
  }
  if (!wanted || !SvOK(wanted)) return;
  SV *const mine = Quon_sv_2mortal(Quon_new_version(Quon_sv_2mortal(Quon_newSVpv(built, 0))));
  SV *const theirs = Quon_sv_2mortal(Quon_new_version(wanted));
  if (Quon_vcmp(theirs, mine) == 0) return;
  Quon_croak("%s object version %-p does not match %s%s%s%s %-p", module,
             (void *)Quon_sv_2mortal(Quon_vstringify(mine)), var ? "$" : "", var ? module : "", var ? "::" : "",
             var ? var : "bootstrap parameter", (void *)Quon_sv_2mortal(Quon_vstringify(theirs)));
}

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
  const XsArgs a = S_args();
  if (a.items < 1) Quon_croak_xs_usage(cv, "pattern, ...");
  STRLEN len;
  const char *const pattern = SvPV(a.st(0), len);
  const int flags = a.items > 1 ? (int)SvIV(a.st(1)) : 0;
  glob_result g;
  memset(&g, 0, sizeof g);
  S_glob_error = bsd_glob(pattern, len, flags, S_errfunc, &g);
  SV **sp = a.mark;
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
  const XsArgs a = S_args();
  if (a.items != 1) Quon_croak_xs_usage(cv, "sv");
  SV *const arg = a.st(0);
  STRLEN len;
  const char *const s = SvPV(arg, len);
  SV *const name = Quon_sv_2mortal(Quon_newSVpvn(s, len));
  if (SvUTF8(arg)) SvUTF8_on(name);
  int value = 0;
  const int kind = S_constant(s, len, &value);
  SV **sp = a.mark;
  EXTEND(sp, 2);
  switch (kind) {
    case CONSTANT_NOTFOUND:
      *++sp = Quon_sv_2mortal(Quon_newSVpvf("%-p is not a valid File::Glob macro", (void *)name));
      break;
    case CONSTANT_NOTDEF:
      *++sp = Quon_sv_2mortal(Quon_newSVpvf("Your vendor has not defined File::Glob macro %-p, used", (void *)name));
      break;
    case CONSTANT_IV: {
      SV *const targ = S_result_target();
      Quon_sv_setiv(targ, value);
      SvSETMAGIC(targ);
      *++sp = &QN_sv_undef;
      *++sp = targ;
      break;
    }
    default:
      *++sp = Quon_sv_2mortal(Quon_newSVpvf(
          "Unexpected return type %d while processing File::Glob macro %-p, used", kind, (void *)name));
      break;
  }
  QN_stack_sp = sp;
}

// ---- Boot ----

extern "C" void boot_File__Glob(CV *) {
  const XsArgs a = S_args();
  S_version_check(a, "File::Glob", "1.07");
  Quon_newXS_flags("File::Glob::doglob", XS_File__Glob_doglob, "Glob", "$;$", 0);
  Quon_newXS("File::Glob::constant", XS_File__Glob_constant, "Glob");
  if (QN_unitcheckav) Quon_call_list(QN_scopestack_ix, QN_unitcheckav);
  a.mark[1] = &QN_sv_yes;
  QN_stack_sp = a.mark + 1;
}

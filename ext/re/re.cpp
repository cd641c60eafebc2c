// The re module: the tracing build of the pattern engine, offered to the
// core through its engine table. re::install hands the table's address to
// the pragma, which stores it as the "regcomp" hint.
#include "regex/internal.h"
#include "run/pp.h"
#include "xsub.h"

static const char S_version[] = "0.11";

extern "C" const RegexEngine my_reg_engine = {
    Quon_re_compile,
    REG_ENGINE_ENTRIES_AFTER_COMPILE,
};

static void XS_re_install(CV *cv) {
  dXSARGS;
  if (items != 0) Quon_croak_xs_usage(cv, "");
  QN_colorset = 0;
  ST(0) = Quon_sv_2mortal(Quon_newSViv(PTR2IV(&my_reg_engine)));
  XSRETURN(1);
}

// The tracing engine's node description and program dump, for callers
// that hold a pattern of this engine.
extern "C" __attribute__((visibility("default"))) void my_regprop(const REGEXP *prog, SV *sv, const regnode *o) {
  Quon_reg_prop(const_cast<REGEXP *>(prog), sv, o);
}
extern "C" __attribute__((visibility("default"))) void my_regdump(const REGEXP *r) {
  Quon_reg_dump(const_cast<REGEXP *>(r));
}

// The byte form of a required substring, else its UTF-8 form, else no.
static SV *S_must(const RegexSubstr *rs) {
  SV *const f = rs->substr && rs->substr != &QN_sv_undef ? rs->substr : rs->utf8_substr;
  return f && f != &QN_sv_undef ? Quon_sv_2mortal(Quon_newSVsv(f)) : &QN_sv_no;
}

static void XS_re_regmust(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "sv");
  REGEXP *const rx = Quon_get_re_arg(ST(0));
  if (!rx) {
    ST(0) = &QN_sv_undef;
    XSRETURN(1);
  }
  const struct reg_substr_data *const sd = ReANY(rx)->substrs;
  SV *const anchored = sd ? S_must(&sd->data[0]) : &QN_sv_no;
  SV *const floating = sd ? S_must(&sd->data[1]) : &QN_sv_no;
  sp = mark;
  EXTEND(sp, 2);
  *++sp = anchored;
  *++sp = floating;
  QN_stack_sp = sp;
}

extern "C" __attribute__((visibility("default"))) void boot_re(CV *cv) {
  (void)cv;
  dXSARGS;
  XS_VERSION_CHECK(S_version);
  Quon_newXS("re::install", XS_re_install, "re");
  Quon_newXS_flags("re::regmust", XS_re_regmust, "re", "$", 0);
  // Only registered tables may be named by the hint.
  Quon_reg_register_engine(&my_reg_engine);
  XS_BOOT_UNITCHECK;
  XSRETURN_YES;
}

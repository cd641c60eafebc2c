// A second pattern engine for the engine-choice tests: the core engine's
// entries behind a table of its own that counts compilations. Patterns it
// compiles carry its table, so recompiling one keeps this engine.
#include "quon.h"
#include "xsub.h"

static const char S_version[] = "0.01";

static IV S_compiled;

static REGEXP *S_comp(SV *pattern, U32 flags);

static const RegexEngine S_probe_engine = {
    S_comp,
    REG_ENGINE_ENTRIES_AFTER_COMPILE,
};

static REGEXP *S_comp(SV *pattern, U32 flags) {
  REGEXP *const rx = Quon_re_compile(pattern, flags);
  ReANY(rx)->engine = &S_probe_engine;
  S_compiled++;
  return rx;
}

// Engine::Probe::engine([register]): the table's address; registers the
// table with the core when the argument is true.
static void XS_Engine__Probe_engine(CV *cv) {
  dXSARGS;
  if (items > 1) Quon_croak_xs_usage(cv, "[register]");
  if (items == 1 && SvTRUE(ST(0))) Quon_reg_register_engine(&S_probe_engine);
  ST(0) = Quon_sv_2mortal(Quon_newSViv(PTR2IV(&S_probe_engine)));
  XSRETURN(1);
}

static void XS_Engine__Probe_compiled(CV *cv) {
  dXSARGS;
  if (items != 0) Quon_croak_xs_usage(cv, "");
  ST(0) = Quon_sv_2mortal(Quon_newSViv(S_compiled));
  XSRETURN(1);
}

// Engine::Probe::ours(qr): whether this engine compiled the pattern.
static void XS_Engine__Probe_ours(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "qr");
  SV *const re = SvROK(ST(0)) ? SvRV(ST(0)) : ST(0);
  const bool ours = SvTYPE(re) == SVt_REGEXP && ReANY((REGEXP *)re)->engine == &S_probe_engine;
  ST(0) = ours ? &QN_sv_yes : &QN_sv_no;
  XSRETURN(1);
}

extern "C" void boot_Engine__Probe(CV *cv) {
  (void)cv;
  dXSARGS;
  XS_VERSION_CHECK(S_version);
  Quon_newXS("Engine::Probe::engine", XS_Engine__Probe_engine, "Probe.cpp");
  Quon_newXS("Engine::Probe::compiled", XS_Engine__Probe_compiled, "Probe.cpp");
  Quon_newXS("Engine::Probe::ours", XS_Engine__Probe_ours, "Probe.cpp");
  XS_BOOT_UNITCHECK;
  XSRETURN_YES;
}

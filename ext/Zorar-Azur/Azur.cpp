// Zorar::Azur: dumps of values and of the compiled program to standard
// error, reference-count inspection, the glob of a code value, switching to
// the debugging run loop, and a report of pad usage across all live subs.
#include "quon.h"
#include "diag/internal.h"
#include "xsub.h"

// ---- Static helpers ----

// The display limit of strings: $Zorar::Azur::pv_limit, 0 (no limit) when
// it does not exist. The variables are read, never created.
static STRLEN S_pv_limit(void) {
  SV *sv = Quon_get_sv("Zorar::Azur::pv_limit", 0);
  return sv && SvOK(sv) ? (STRLEN)SvIV(sv) : 0;
}

static bool S_dump_ops(void) {
  SV *sv = Quon_get_sv("Zorar::Azur::dump_ops", 0);
  return sv && SvTRUE(sv);
}

static void S_dump_value(SV *sv, I32 lim) {
  const U16 saved = QN_dumpindent;
  QN_dumpindent = 2;
  const STRLEN pvlim = S_pv_limit();
  Quon_do_sv_dump(0, Quon_QuonIO_stderr(), sv, 0, lim, S_dump_ops(), pvlim);
  QN_dumpindent = saved;
}

// ---- Native subs ----

extern "C" void XS_Zorar__Azur_mstat(CV *cv) {
  dXSARGS;
  if (items > 1) Quon_croak_xs_usage(cv, "str=\"Zorar::Azur::mstat: \"");
  const char *str = items >= 1 ? SvPV_nolen(ST(0)) : "Zorar::Azur::mstat: ";
  QuonIO_printf(Quon_QuonIO_stderr(), "%s: quon not compiled with MYMALLOC\n", str);
  XSRETURN_EMPTY;
}

// The memory-statistics subs read their level, then give up: the
// interpreter has no allocator of its own to report on.
static void S_no_mstats(CV *cv, I32 items, I32 ax, I32 min, const char *usage) {
  if (items < min || items > min + 1) Quon_croak_xs_usage(cv, usage);
  if (items > min) (void)SvIV(ST(min));
  Quon_croak("Cannot report mstats without Quon malloc");
}

extern "C" void XS_Zorar__Azur_fill_mstats(CV *cv) {
  dXSARGS;
  S_no_mstats(cv, items, ax, 1, "sv, level= 0");
}

extern "C" void XS_Zorar__Azur_mstats_fillhash(CV *cv) {
  dXSARGS;
  S_no_mstats(cv, items, ax, 1, "sv, level= 0");
}

extern "C" void XS_Zorar__Azur_mstats2hash(CV *cv) {
  dXSARGS;
  S_no_mstats(cv, items, ax, 2, "sv, rv, level= 0");
}

extern "C" void XS_Zorar__Azur_Dump(CV *cv) {
  dXSARGS;
  if (items < 1 || items > 2) Quon_croak_xs_usage(cv, "sv, lim=4");
  const I32 lim = items > 1 ? (I32)SvIV(ST(1)) : 4;
  S_dump_value(ST(0), lim);
  XSRETURN_EMPTY;
}

extern "C" void XS_Zorar__Azur_DumpArray(CV *cv) {
  dXSARGS;
  if (items < 1) Quon_croak_xs_usage(cv, "lim, ...");
  const I32 lim = (I32)SvIV(ST(0));
  for (I32 i = 1; i < items; i++) {
    QuonIO_printf(Quon_QuonIO_stderr(), "Elt No. %ld  0x%lx\n", (long)(i - 1), (unsigned long)PTR2UV(ST(i)));
    S_dump_value(ST(i), lim);
  }
  XSRETURN_EMPTY;
}

extern "C" void XS_Zorar__Azur_DumpProg(CV *cv) {
  dXSARGS;
  if (items != 0) Quon_croak_xs_usage(cv, "");
  Quon_warn("dumpindent is %d", (int)QN_dumpindent);
  if (QN_main_root) Quon_op_dump(QN_main_root);
  XSRETURN_EMPTY;
}

extern "C" void XS_Zorar__Azur_SvREFCNT(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "sv");
  const U32 count = SvREFCNT(ST(0));
  dXSTARG;
  Quon_sv_setiv(targ, (IV)count);
  SvSETMAGIC(targ);
  ST(0) = targ;
  XSRETURN(1);
}

extern "C" void XS_Zorar__Azur_SvREFCNT_inc(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "sv");
  SV *sv = ST(0);
  if (sv) SvREFCNT_inc_simple_void_NN(sv);
  ST(0) = sv;
  XSRETURN(1);
}

extern "C" void XS_Zorar__Azur_SvREFCNT_dec(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "sv");
  SV *sv = ST(0);
  // A value freed by this decrement is not handed back.
  const bool survives = SvREFCNT(sv) > 1;
  Quon_sv_free(sv);
  ST(0) = survives ? sv : &QN_sv_undef;
  XSRETURN(1);
}

extern "C" void XS_Zorar__Azur_CvGV(CV *cv) {
  dXSARGS;
  if (items != 1) Quon_croak_xs_usage(cv, "cv");
  SV *arg = ST(0);
  GV *gv = SvROK(arg) && SvTYPE(SvRV(arg)) == SVt_PVCV ? CvGV((CV *)SvRV(arg)) : nullptr;
  ST(0) = gv ? Quon_sv_2mortal(SvREFCNT_inc((SV *)gv)) : &QN_sv_undef;
  XSRETURN(1);
}

extern "C" void XS_Zorar__Azur_runops_debug(CV *cv) {
  dXSARGS;
  if (items > 1) Quon_croak_xs_usage(cv, "flag= -1");
  const IV flag = items ? SvIV(ST(0)) : -1;
  const bool was = QN_runops == Quon_runops_debug;
  if (flag >= 0) QN_runops = flag ? Quon_runops_debug : Quon_runops_standard;
  ST(0) = was ? &QN_sv_yes : &QN_sv_no;
  XSRETURN(1);
}

// ---- The pad-usage report ----

struct PadTotals {
  int refs = 0;
  int strings_bytes = 0;
  int strings = 0;
  int args_bytes = 0;
  int args_strings = 0;

  void add(const PadTotals &o) {
    refs += o.refs;
    strings_bytes += o.strings_bytes;
    strings += o.strings;
    args_bytes += o.args_bytes;
    args_strings += o.args_strings;
  }
};

static int S_share_of_buffer(SV *sv) {
  return SvTYPE(sv) >= SVt_PV && SvLEN(sv) ? (int)(SvLEN(sv) / SvREFCNT(sv)) : -1;
}

static void S_scan_args(AV *args, PadTotals &t) {
  t.args_bytes = (int)((AvMAX(args) + 1) * (SSize_t)sizeof(SV *));
  if (!AvREAL(args)) return;
  for (SSize_t j = 0; j <= AvFILLp(args); j++) {
    SV *sv = AvARRAY(args)[j];
    if (!sv) continue;
    if (SvROK(sv)) {
      QuonIO_printf(Quon_QuonIO_stderr(), "     ref in args!\n");
      t.refs++;
    } else if (const int share = S_share_of_buffer(sv); share >= 0) {
      t.args_strings += share;
    }
  }
}

// Returns true when an entry was dumped.
static bool S_scan_pad(AV *pad, SSize_t bound, PadTotals &t) {
  bool dumped = false;
  QuonIO *err = Quon_QuonIO_stderr();
  for (SSize_t j = 1; j <= bound && j <= AvFILLp(pad); j++) {
    SV *sv = AvARRAY(pad)[j];
    if (!sv) continue;
    if (SvROK(sv) || (SvTYPE(sv) >= SVt_PVAV && !SvPADMY(sv))) {
      t.refs++;
      Quon_do_sv_dump(0, err, sv, 0, 4, false, 0);
      dumped = true;
    } else if (const int share = S_share_of_buffer(sv); share >= 0) {
      t.strings++;
      t.strings_bytes += share;
    }
  }
  return dumped;
}

static void S_report_sub(CV *cv, PadTotals &grand) {
  QuonIO *err = Quon_QuonIO_stderr();
  Quon_do_gvgv_dump(0, err, "GVGV::GV", CvGV(cv));
  if (CvDEPTH(cv)) {
    QuonIO_printf(err, "  busy\n");
    return;
  }
  AV *padlist = CvPADLIST(cv);
  const SSize_t levels = SvRMAGICAL(padlist) ? Quon_mg_size((SV *)padlist) : AvFILLp(padlist);
  AV *first = levels >= 1 ? (AV *)AvARRAY(padlist)[1] : nullptr;
  const SSize_t bound = first ? AvFILLp(first) : 0;
  PadTotals sub;
  bool dump = false;
  for (SSize_t i = 1; i <= levels; i++) {
    AV *pad = (AV *)AvARRAY(padlist)[i];
    AV *args = pad && AvFILLp(pad) >= 0 ? (AV *)AvARRAY(pad)[0] : nullptr;
    if (!args || (SV *)args == &QN_sv_undef) {
      QuonIO_printf(err, "    closure-template\n");
      continue;
    }
    PadTotals level;
    S_scan_args(args, level);
    if (S_scan_pad(pad, bound, level)) dump = true;
    QuonIO_printf(err, "    level %i: refs: %i, strings: %i in %i,\targsarray: %i, argsstrings: %i\n", (int)i,
                  level.refs, level.strings_bytes, level.strings, level.args_bytes, level.args_strings);
    sub.add(level);
    if (dump) Quon_do_sv_dump(0, err, (SV *)cv, 0, 2, false, 0);
  }
  if (levels > 1) {
    QuonIO_printf(err, "  total: refs: %i, strings: %i in %i,\targsarrays: %i, argsstrings: %i\n", sub.refs,
                  sub.strings_bytes, sub.strings, sub.args_bytes, sub.args_strings);
    grand.add(sub);
  }
}

extern "C" void XS_Zorar__Azur_DeadCode(CV *cv) {
  dXSARGS;
  if (items != 0) Quon_croak_xs_usage(cv, "");
  PadTotals grand;
  for (SV *arena = QN_sv_arenaroot; arena; arena = (SV *)SvANY(arena)) {
    SV *const end = arena + SvREFCNT(arena);
    for (SV *sv = arena + 1; sv < end; ++sv) {
      if (SvIS_FREED(sv) || SvTYPE(sv) != SVt_PVCV) continue;
      CV *code = (CV *)sv;
      if (CvISXSUB(code) || !CvGV(code) || !CvROOT(code)) continue;
      S_report_sub(code, grand);
    }
  }
  QuonIO_printf(Quon_QuonIO_stderr(), "total: refs: %i, strings: %i in %i\targsarray: %i, argsstrings: %i\n",
                grand.refs, grand.strings_bytes, grand.strings, grand.args_bytes, grand.args_strings);
  ST(0) = Quon_sv_2mortal(Quon_newRV_noinc((SV *)Quon_newAV()));
  XSRETURN(1);
}

// ---- Boot ----

extern "C" void boot_Zorar__Azur(CV *) {
  dXSARGS;
  XS_VERSION_CHECK("1.04");
  static const char file[] = "Azur";
  Quon_newXS("Zorar::Azur::mstat", XS_Zorar__Azur_mstat, file);
  Quon_newXS("Zorar::Azur::fill_mstats", XS_Zorar__Azur_fill_mstats, file);
  Quon_newXS_flags("Zorar::Azur::mstats_fillhash", XS_Zorar__Azur_mstats_fillhash, file, "\\%;$", 0);
  Quon_newXS_flags("Zorar::Azur::mstats2hash", XS_Zorar__Azur_mstats2hash, file, "$\\%;$", 0);
  Quon_newXS("Zorar::Azur::Dump", XS_Zorar__Azur_Dump, file);
  Quon_newXS("Zorar::Azur::DumpArray", XS_Zorar__Azur_DumpArray, file);
  Quon_newXS("Zorar::Azur::DumpProg", XS_Zorar__Azur_DumpProg, file);
  Quon_newXS("Zorar::Azur::SvREFCNT", XS_Zorar__Azur_SvREFCNT, file);
  Quon_newXS("Zorar::Azur::SvREFCNT_inc", XS_Zorar__Azur_SvREFCNT_inc, file);
  Quon_newXS("Zorar::Azur::SvREFCNT_dec", XS_Zorar__Azur_SvREFCNT_dec, file);
  Quon_newXS("Zorar::Azur::DeadCode", XS_Zorar__Azur_DeadCode, file);
  Quon_newXS("Zorar::Azur::CvGV", XS_Zorar__Azur_CvGV, file);
  Quon_newXS("Zorar::Azur::runops_debug", XS_Zorar__Azur_runops_debug, file);
  XS_BOOT_UNITCHECK;
  XSRETURN_YES;
}

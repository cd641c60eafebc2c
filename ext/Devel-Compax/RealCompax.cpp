// Devel::Compax: each native sub exercises one facility of the interface
// the interpreter gives native code (argument and return forms, value
// construction, string access, magic-aware setters, formatted strings,
// calls back into the interpreter, symbol tables, parser state, number
// parsing) and answers with values a test script compares.
//
// This unit reaches parser fields through a silent dummy record when no
// compilation runs; the other two units panic or warn instead.
#include <cstdarg>
#include <cstring>
#include <string>

#include "quon.h"
#include "diag/display.h"
#include "lex/parser.h"
#include "xsub.h"

// ---- Module state ----

static const char S_version[] = "3.19";

// The per-interpreter record: one interpreter per process, one record.
struct MyCxt {
  // boot_Devel__Compax stores 42 here and MY_CXT_1 counts it up. MY_CXT_1 and MY_CXT_2 compare it
  // with 42 and 43 to show that both see the same record.
  I32 dummy;
};
static MyCxt my_cxt;

// Zero-filled at load and never set up; used while no compilation runs.
static struct parser_state DCPX_dummy_QN_parser;
// The choice is made again at each use, so one sub reads the live parser during a compilation and
// the dummy otherwise. Code that holds a pointer taken from here must not keep it across a change
// of QN_parser.
#define D_PARSER (QN_parser ? QN_parser : &DCPX_dummy_QN_parser)

// The routines of the other two units.
extern "C" {
void DCPX_call_newCONSTSUB_2(void);
void DCPX_call_newCONSTSUB_3(void);
U32 DCPX_get_QN_signals_2(void);
U32 DCPX_get_QN_signals_3(void);
int DCPX_no_dummy_parser_vars(int check);
int DCPX_dummy_parser_warning(void);
int DCPX_exception(int throw_e);
}

// The package is looked up with a create flag of 0, so this relies on Devel::Compax already
// existing when the sub is called.
static void S_call_newCONSTSUB_1(void) {
  HV *stash = Quon_gv_stashpv("Devel::Compax", 0);
  Quon_newCONSTSUB(stash, "test_value_1", Quon_newSViv(1));
}

static U32 S_get_QN_signals_1(void) { return QN_signals; }

// ---- Bounded string routines ----

// The C library here has no strlcpy/strlcat: copy and append at most
// size - 1 bytes, always ending the buffer with a NUL, and return the
// length of the string they tried to make.
static size_t S_strlcpy(char *dst, const char *src, size_t size) {
  const size_t len = strlen(src);
  // With a size of zero nothing is written, not even the NUL. Without this test size - 1 would
  // wrap to the largest size_t and the copy would run unbounded.
  if (size) {
    // Copying "1234567890" (length 10) into 8 bytes gives n = 7: the buffer holds "1234567" plus
    // its NUL, and the return value is still 10, which tells the caller that text was cut.
    const size_t n = len < size - 1 ? len : size - 1;
    memcpy(dst, src, n);
    dst[n] = '\0';
  }
  return len;
}

static size_t S_strlcat(char *dst, const char *src, size_t size) {
  // The scan is bounded by size, so a buffer without a NUL does not send it past the end.
  const size_t used = strnlen(dst, size);
  // No NUL was found within size bytes, so there is no room to append. The buffer is left as it is
  // and the result counts size as the length already used.
  if (used == size) return size + strlen(src);
  // Appending "baz" to "foobar" in 8 bytes leaves 8 - 6 = 2 bytes, so one letter and the NUL fit.
  // The buffer becomes "foobarb" and the result is 6 + 3 = 9.
  return used + S_strlcpy(dst + used, src, size - used);
}

// ---- Argument conversions ----

static IV S_iv(SV *sv) { return SvIOK(sv) ? SvIVX(sv) : Quon_sv_2iv_flags(sv, SV_GMAGIC); }
static UV S_uv(SV *sv) { return SvIOK(sv) ? SvUVX(sv) : Quon_sv_2uv_flags(sv, SV_GMAGIC); }
static NV S_nv(SV *sv) { return SvNOK(sv) ? SvNVX(sv) : Quon_sv_2nv(sv); }

// The pointer refers to storage managed by the value, not to a copy. Callers that go on to run
// script code therefore copy the text into a std::string first. The length is optional, and with
// no len the caller sees just the part up to the first NUL.
static const char *S_pv(SV *sv, STRLEN *len = nullptr) {
  if (SvPOK(sv)) {
    if (len) *len = SvCUR(sv);
    return SvPVX(sv);
  }
  return Quon_sv_2pv_flags(sv, len, SV_GMAGIC);
}

// ---- Results ----

static SV *S_target(void) {
  dXSTARG;
  return targ;
}

// This has to run after the value is stored, because set magic acts on what the target holds at
// that moment. Targets without set magic pass straight through.
static SV *S_target_done(SV *targ) {
  if (SvSMAGICAL(targ)) Quon_mg_set(targ);
  return targ;
}

static SV *S_target_iv(IV v) {
  SV *targ = S_target();
  Quon_sv_setiv(targ, v);
  return S_target_done(targ);
}

static SV *S_target_uv(UV v) {
  SV *targ = S_target();
  Quon_sv_setuv(targ, v);
  return S_target_done(targ);
}

// CopSTASHPV, CopFILE and HvNAME_get pass null here when there is no name to report.
static SV *S_target_pv(const char *pv) {
  SV *targ = S_target();
  Quon_sv_setpv(targ, pv);
  return S_target_done(targ);
}

// Hands the caller's reference to the temporaries, which release it later. The value must carry a
// reference of its own that nobody else will drop, as a freshly constructed one does.
static SV *S_mortal(SV *sv) { return Quon_sv_2mortal(sv); }
static SV *S_mortal_iv(IV v) {
  SV *sv = Quon_sv_newmortal();
  Quon_sv_setiv(sv, v);
  return sv;
}

// Subs with one result: the body gets the arguments and gives the result.
#define ONE(name, usage, nargs)                                        \
  static SV *S_##name(I32 ax, I32 items);                              \
  extern "C" void XS_Devel__Compax_##name(CV *cv) {                    \
    dXSARGS;                                                           \
    if (items != (nargs)) Quon_croak_xs_usage(cv, usage);              \
    ST(0) = S_##name(ax, items);                                       \
    XSRETURN(1);                                                       \
  }                                                                    \
  static SV *S_##name([[maybe_unused]] I32 ax, [[maybe_unused]] I32 items)

// Subs with no result.
#define NONE(name, usage, nargs)                                       \
  static void S_##name(I32 ax, I32 items);                             \
  extern "C" void XS_Devel__Compax_##name(CV *cv) {                    \
    dXSARGS;                                                           \
    if (items != (nargs)) Quon_croak_xs_usage(cv, usage);              \
    S_##name(ax, items);                                               \
    XSRETURN_EMPTY;                                                    \
  }                                                                    \
  static void S_##name([[maybe_unused]] I32 ax, [[maybe_unused]] I32 items)

// Subs with a list: the body pushes from the reset stack top and returns
// the new top.
#define LIST(name, usage, nargs, atleast)                              \
  static SV **S_##name(I32 ax, I32 items, SV **sp);                    \
  extern "C" void XS_Devel__Compax_##name(CV *cv) {                    \
    dXSARGS;                                                           \
    if ((atleast) ? items < (nargs) : items != (nargs)) Quon_croak_xs_usage(cv, usage); \
    QN_stack_sp = S_##name(ax, items, mark);                           \
  }                                                                    \
  static SV **S_##name([[maybe_unused]] I32 ax, [[maybe_unused]] I32 items, [[maybe_unused]] SV **sp)

// ---- Per-interpreter record and the cross-unit subs ----

NONE(call_newCONSTSUB_1, "", 0) { S_call_newCONSTSUB_1(); }
NONE(call_newCONSTSUB_2, "", 0) { DCPX_call_newCONSTSUB_2(); }
NONE(call_newCONSTSUB_3, "", 0) { DCPX_call_newCONSTSUB_3(); }

// Each of the three units reads the signals word through its own access path. The answer is 1 when
// all three readings agree.
ONE(compare_QN_signals, "", 0) {
  const U32 s1 = S_get_QN_signals_1();
  return S_target_iv(s1 == DCPX_get_QN_signals_2() && s1 == DCPX_get_QN_signals_3());
}

// The test comes before the increment, so the first call after boot sees 42, answers 1 and leaves
// 43. A second call sees 43 and answers 0.
ONE(MY_CXT_1, "", 0) {
  const bool was = my_cxt.dummy == 42;
  my_cxt.dummy++;
  return S_target_iv(was);
}

// Answers 1 when MY_CXT_1 has run exactly once since boot, so the script must call the two in that
// order.
ONE(MY_CXT_2, "", 0) { return S_target_iv(my_cxt.dummy == 43); }
ONE(MY_CXT_CLONE, "", 0) { return S_target_iv(42); }

// ---- Parser state ----

ONE(QN_parser, "", 0) { return S_mortal(Quon_newSViv(QN_parser != nullptr)); }
// The cast to I8 makes the result signed whatever the platform's char is: a first byte of 0xC3
// comes back as -61. With no compilation running, the zero-filled dummy gives 0.
ONE(QN_tokenbuf, "", 0) { return S_mortal(Quon_newSViv((I8)D_PARSER->tokenbuf[0])); }

// Reads a field, takes its address and writes both back: one use each.
#define TOUCH(field)                                \
  do {                                              \
    auto value = D_PARSER->field;                   \
    auto *where = &D_PARSER->field;                 \
    D_PARSER->field = value;                        \
    D_PARSER->field = *where;                       \
    XPUSHs(S_mortal(Quon_newSViv(where != nullptr))); \
  } while (0)

// Gives 36 ones: 24 for the addresses in the table and 12 for the parser fields. The fields are
// written back with the value just read, so a running compilation keeps its state and the dummy
// stays zero.
LIST(other_variables, "", 0, false) {
  // Addresses of globals the interface exposes: never null.
  const void *globals[24] = {&QN_sv_undef, &QN_sv_yes, &QN_sv_no, &QN_na, &QN_Sv, &QN_Xpv,
                             &QN_dowarn, &QN_hints, &QN_curcop, &QN_curstash, &QN_defgv, &QN_errgv,
                             &QN_stack_sp, &QN_stack_base, &QN_markstack_ptr, &QN_op, &QN_curpad,
                             &QN_tainted, &QN_tainting, &QN_signals, &QN_sub_generation, &QN_debstash,
                             &QN_defstash, &QN_parser};
  // 24 table entries plus 12 TOUCH lines make 36. Adding a global or a field changes this count
  // and the number of results the script receives.
  EXTEND(sp, 36);
  for (const void *g : globals) XPUSHs(S_mortal(Quon_newSViv(g != nullptr)));
  TOUCH(expecting);
  TOUCH(statement_line);
  TOUCH(source_handle);
  TOUCH(source_filters);
  TOUCH(linestr);
  TOUCH(bufptr);
  TOUCH(buffer_end);
  TOUCH(lexer_state);
  TOUCH(stuffed);
  TOUCH(error_count);
  TOUCH(declaring);
  TOUCH(declaring_stash);
  return sp;
}

ONE(no_dummy_parser_vars, "check", 1) { return S_target_iv(DCPX_no_dummy_parser_vars((int)S_iv(ST(0)))); }
ONE(dummy_parser_warning, "", 0) { return S_target_iv(DCPX_dummy_parser_warning()); }

// ---- Interpreter globals and special variables ----

ONE(QN_sv_undef, "", 0) { return S_mortal(Quon_newSVsv(&QN_sv_undef)); }
// The result is a copy, so a script that changes it does not touch the interpreter's shared
// constant.
ONE(QN_sv_yes, "", 0) { return S_mortal(Quon_newSVsv(&QN_sv_yes)); }
ONE(QN_sv_no, "", 0) { return S_mortal(Quon_newSVsv(&QN_sv_no)); }

// The length is measured with strlen, so it ends at the first NUL: "ab\0cd" gives 2. It also
// passes through the global QN_na, overwriting what that held.
ONE(QN_na, "string", 1) {
  QN_na = strlen(S_pv(ST(0)));
  return S_target_iv((IV)QN_na);
}

ONE(QN_Sv, "", 0) {
  QN_Sv = Quon_newSVpv("qzv", 0);
  return S_mortal(QN_Sv);
}

ONE(QN_hexdigit, "", 0) { return S_mortal(Quon_newSVpv(QN_hexdigit, 0)); }
ONE(QN_hints, "", 0) { return S_mortal(Quon_newSViv((IV)QN_hints)); }

// Runs a case-mapping op's run function on a copy of the string.
static SV **S_run_case_op(I32 ax, SV **sp, int row) {
  const char *s = S_pv(ST(0));
  // The op's run function is taken from the interpreter's table by op number; the two callers pass
  // OP_UC and OP_LC.
  Quon_ppaddr_t fn = QN_ppaddr[row];
  XPUSHs(S_mortal(Quon_newSVpv(s, 0)));
  // The op finds its operand through the global stack top, so the local sp has to be published
  // before fn runs.
  QN_stack_sp = sp;
  Quon_push_scope();
  fn();
  Quon_pop_scope();
  // The address is worked out afresh from the stack base, since running the op may have moved the
  // stack. Base plus ax is the first argument slot, so the caller is handed exactly one result.
  return QN_stack_base + ax;
}

LIST(QN_ppaddr, "string", 1, false) { return S_run_case_op(ax, sp, OP_UC); }
LIST(Quon_ppaddr_t, "string", 1, false) { return S_run_case_op(ax, sp, OP_LC); }

// Gives the scalar slot of the default variable, adding the slot first when the glob has none.
// Callers get the live value, not a copy.
static SV *S_defsv(void) { return GvSV(QN_defgv) ? GvSV(QN_defgv) : GvSV(Quon_gv_add_by_type(QN_defgv, SVt_NULL)); }

ONE(DEFSV, "", 0) { return S_mortal(Quon_newSVsv(S_defsv())); }

// Returns the default variable before, during and after a scoped replacement: the original,
// "DEFSV", and the original again.
LIST(DEFSV_modify, "", 0, false) {
  // Copies are pushed because the live value is swapped out below. Each result thus stays fixed at
  // what the variable held at that point.
  XPUSHs(Quon_sv_mortalcopy(S_defsv()));
  Quon_push_scope();
  // The pointer in the slot is saved, not the text behind it, and this must come before the slot
  // is overwritten. Without it Quon_pop_scope would have nothing to put back and the third result
  // would also be "DEFSV".
  Quon_save_sptr(&GvSV(QN_defgv));
  GvSV(QN_defgv) = Quon_newSVpvn("DEFSV", 5);
  XPUSHs(Quon_sv_mortalcopy(S_defsv()));
  Quon_pop_scope();
  XPUSHs(Quon_sv_mortalcopy(S_defsv()));
  return sp;
}

// Works out the truth of the error variable by hand, checking the string form first, then integer,
// then floating. The order matters for values that hold several forms at once.
ONE(ERRSV, "", 0) {
  SV *err = GvSV(QN_errgv) ? GvSV(QN_errgv) : GvSV(Quon_gv_add_by_type(QN_errgv, SVt_NULL));
  bool truth;
  QN_Sv = err;
  if (!err) {
    truth = false;
  } else if (SvPOK(err)) {
    QN_Xpv = (struct xpv *)SvANY(err);
    // A string is false when it is empty or is exactly "0". "00" has length 2 and is true, while
    // "0" has length 1 and fails the character test.
    truth = QN_Xpv && (QN_Xpv->xpv_cur > 1 || (QN_Xpv->xpv_cur == 1 && *SvPVX(err) != '0'));
  } else if (SvIOK(err)) {
    truth = SvIVX(err) != 0;
  } else if (SvNOK(err)) {
    truth = SvNVX(err) != 0.0;
  } else {
    // Values with none of the three plain forms, such as references, are left to the interpreter's
    // own truth test.
    truth = Quon_sv_2bool(err);
  }
  return S_target_iv(truth);
}

// Starts from the package variable and replaces it with a lexical of the same role when one is in
// scope at the point of the call.
ONE(UNDERBAR, "", 0) {
  const PADOFFSET offset = Quon_find_rundefsvoffset();
  SV *value = S_defsv();
  if (offset != NOT_IN_PAD) {
    SV **name = Quon_av_fetch(QN_comppad_name, (SSize_t)offset, 0);
    // Both flag bits have to be set for the name to count as an our declaration. Such a name
    // stands for the package variable, so the pad slot is then ignored. A missing name entry
    // counts as not our.
    const bool our = name && (SvFLAGS(*name) & (0x40000000 | SVpad_OUR)) == (0x40000000 | SVpad_OUR);
    if (!our) value = QN_curpad[offset];
  }
  return S_mortal(Quon_newSVsv(value));
}

ONE(CopSTASHPV, "", 0) {
  HV *stash = QN_curcop ? CopSTASH(QN_curcop) : nullptr;
  // The auxiliary record that holds the name lies with the bucket array and exists just when SvOOK
  // is set. Both tests must therefore come before HvAUX, or it would read memory that is not
  // there.
  const HEK *name = stash && SvOOK(stash) && HvARRAY(stash) ? HvAUX(stash)->xhv_name : nullptr;
  return S_target_pv(name ? HEK_KEY(name) : nullptr);
}

ONE(CopFILE, "", 0) {
  GV *gv = QN_curcop ? CopFILEGV(QN_curcop) : nullptr;
  // The file name is the scalar in the glob that the current op's record points to. Each link is
  // tested before it is followed, and a break in the chain ends in a null name.
  SV *file = gv && GvGP(gv) ? GvSV(gv) : nullptr;
  return S_target_pv(file && SvPOK(file) ? SvPVX(file) : nullptr);
}

// ---- Argument-stack and return forms ----

extern "C" void XS_Devel__Compax_dXSTARG(CV *) {
  dXSARGS;
  (void)items;
  // The argument is read before a target is set up and written, so storing the result cannot
  // disturb the input. An argument of 41 gives 42.
  const IV iv = S_iv(ST(0));
  dXSTARG;
  Quon_sv_setiv(targ, iv + 1);
  ST(0) = S_target_done(targ);
  XSRETURN(1);
}

extern "C" void XS_Devel__Compax_dAXMARK(CV *) {
  // POPMARK gives the index just below the first argument, so adding 1 makes ST(0) that argument.
  // It also removes the mark, so it must run once per call.
  const I32 ax = POPMARK + 1;
  // Read before ST(0) is replaced, because the result goes into the same slot. An argument of 43
  // gives 42.
  const IV iv = S_iv(ST(0));
  ST(0) = Quon_sv_newmortal();
  Quon_sv_setiv(ST(0), iv - 1);
  XSRETURN(1);
}

LIST(xsreturn, "two", 1, false) {
  // LIST bodies push from below the first argument, so the first push overwrites ST(0). Arguments
  // have to be read before it.
  const IV two = S_iv(ST(0));
  XPUSHs(Quon_newSVpvn_flags("test1", 5, SVs_TEMP));
  if (two) XPUSHs(Quon_newSVpvn_flags("test2", 5, SVs_TEMP));
  return sp;
}

ONE(prepush, "", 0) { return S_target_iv(42); }
ONE(XSRETURN_UV, "", 0) { return S_mortal(Quon_newSVuv(42)); }

LIST(PUSHu, "", 0, false) {
  // The value is stored below without a bounds check, so room must be made first. XPUSHu leaves
  // that step to XPUSHs.
  EXTEND(sp, 1);
  SV *sv = Quon_sv_newmortal();
  Quon_sv_setuv(sv, 42);
  *++sp = sv;
  return sp;
}

LIST(XPUSHu, "", 0, false) {
  SV *sv = Quon_sv_newmortal();
  Quon_sv_setuv(sv, 43);
  XPUSHs(sv);
  return sp;
}

// The m...PUSH forms grow the stack once for three values; the mXPUSH
// forms grow it before each push.
static SV **S_push3(SV **sp, bool each, SV *a, SV *b, SV *c) {
  // The three values are already temporary when they arrive, so the stack does not own them and
  // nothing needs releasing here. Both modes leave the same three values in the same order.
  if (!each) EXTEND(sp, 3);
  for (SV *sv : {a, b, c}) {
    if (each) EXTEND(sp, 1);
    *++sp = sv;
  }
  return sp;
}

static SV *S_mortal_nv(NV v) {
  SV *sv = Quon_sv_newmortal();
  Quon_sv_setnv(sv, v);
  return sv;
}

static SV *S_mortal_uv(UV v) {
  SV *sv = Quon_sv_newmortal();
  Quon_sv_setuv(sv, v);
  return sv;
}

// The second string is given with length 3, so "bar13" arrives as "bar".
static SV **S_pushs(SV **sp, bool each) {
  return S_push3(sp, each, S_mortal(Quon_newSVpv("foo", 0)), S_mortal(Quon_newSVpv("bar13", 3)),
                 S_mortal(Quon_newSViv(42)));
}
static SV **S_pushp(SV **sp, bool each) {
  return S_push3(sp, each, Quon_newSVpvn_flags("one", 3, SVs_TEMP), Quon_newSVpvn_flags("two", 3, SVs_TEMP),
                 Quon_newSVpvn_flags("three", 5, SVs_TEMP));
}
// All three numbers are sums of powers of two, so they are held exactly and the script can compare
// them for equality.
static SV **S_pushn(SV **sp, bool each) {
  return S_push3(sp, each, S_mortal_nv(0.5), S_mortal_nv(-0.25), S_mortal_nv(0.125));
}
static SV **S_pushi(SV **sp, bool each) { return S_push3(sp, each, S_mortal_iv(-1), S_mortal_iv(2), S_mortal_iv(-3)); }
static SV **S_pushu(SV **sp, bool each) { return S_push3(sp, each, S_mortal_uv(1), S_mortal_uv(2), S_mortal_uv(3)); }

LIST(mPUSHs, "", 0, false) { return S_pushs(sp, false); }
LIST(mPUSHp, "", 0, false) { return S_pushp(sp, false); }
LIST(mPUSHn, "", 0, false) { return S_pushn(sp, false); }
LIST(mPUSHi, "", 0, false) { return S_pushi(sp, false); }
LIST(mPUSHu, "", 0, false) { return S_pushu(sp, false); }
LIST(mXPUSHs, "", 0, false) { return S_pushs(sp, true); }
LIST(mXPUSHp, "", 0, false) { return S_pushp(sp, true); }
LIST(mXPUSHn, "", 0, false) { return S_pushn(sp, true); }
LIST(mXPUSHi, "", 0, false) { return S_pushi(sp, true); }
LIST(mXPUSHu, "", 0, false) { return S_pushu(sp, true); }

ONE(boolSV, "value", 1) { return S_mortal(Quon_newSVsv(S_iv(ST(0)) ? &QN_sv_yes : &QN_sv_no)); }

LIST(SVf, "x", 1, false) {
  // Fetched before the push, which reuses the slot that x came in.
  SV *x = ST(0);
  XPUSHs(S_mortal(Quon_newSVpvf("[%-p]", (void *)x)));
  return sp;
}

// ---- Calls, evaluation, exceptions and warnings ----

ONE(G_SCALAR, "", 0) { return S_target_iv(G_SCALAR); }
ONE(G_ARRAY, "", 0) { return S_target_iv(G_ARRAY); }
ONE(G_DISCARD, "", 0) { return S_target_iv(G_DISCARD); }

// Called code leaves its results on the stack and moves the global top, so the top is read here,
// after the call has finished. The count goes above the results: a callee that returns a and b
// gives the script a, b, 2.
static SV **S_push_count(I32 count) {
  SV **sp = QN_stack_sp;
  XPUSHs(S_mortal_iv(count));
  return sp;
}

LIST(eval_sv, "sv, flags", 2, false) {
  SV *code = ST(0);
  const I32 flags = (I32)S_iv(ST(1));
  // Drops this sub's own arguments from the stack, so that the results of the evaluated code start
  // in the first slot.
  QN_stack_sp = sp;
  return S_push_count(Quon_eval_sv(code, flags));
}

LIST(eval_pv, "p, croak_on_error", 2, false) {
  const char *p = S_pv(ST(0));
  const I32 croak_on_error = (I32)S_iv(ST(1));
  // The text is copied because the evaluated code may change or release the argument it came from.
  // The copy ends at the first NUL.
  std::string text(p);
  QN_stack_sp = sp;
  SV *result = Quon_eval_pv(text.c_str(), croak_on_error);
  // The evaluated code may have grown and moved the stack, so the old sp must not be used again.
  sp = QN_stack_sp;
  XPUSHs(result);
  return sp;
}

// Moves the arguments after the first two down to the first slot, pushes
// a mark below them and leaves the stack top on the last of them.
static void S_shift_call_args(I32 ax, I32 items) {
  // Copying upwards is fine because each slot is filled from a higher one that has not been
  // overwritten yet. The first two arguments are lost, so callers fetch them beforehand.
  for (I32 i = 0; i < items - 2; i++) ST(i) = ST(i + 2);
  SV **base = QN_stack_base + ax - 1;
  PUSHMARK(base);
  // With five items (code, flags, a, b, c) the last three move to ST(0) to ST(2), base is the slot
  // below ST(0), and the top becomes base + 3. With two items the top equals base and the callee
  // gets no arguments. The usage check of at least two keeps this from going below base.
  QN_stack_sp = base + items - 2;
}

LIST(call_sv, "sv, flags, ...", 2, true) {
  SV *code = ST(0);
  const I32 flags = (I32)S_iv(ST(1));
  S_shift_call_args(ax, items);
  return S_push_count(Quon_call_sv(code, flags));
}

LIST(call_sv_G_METHOD, "sv, flags, ...", 2, true) {
  SV *code = ST(0);
  const I32 flags = (I32)S_iv(ST(1));
  S_shift_call_args(ax, items);
  // Differs from call_sv in the added flag, which makes the code value a method to look up; the
  // first forwarded argument is then the object or class.
  return S_push_count(Quon_call_sv(code, flags | G_METHOD));
}

LIST(call_pv, "subname, flags, ...", 2, true) {
  // A copy of the name is needed because the shift below overwrites its slot and the called sub
  // may change the value it came from.
  std::string name(S_pv(ST(0)));
  const I32 flags = (I32)S_iv(ST(1));
  S_shift_call_args(ax, items);
  return S_push_count(Quon_call_pv(name.c_str(), flags));
}

LIST(call_method, "methname, flags, ...", 2, true) {
  std::string name(S_pv(ST(0)));
  const I32 flags = (I32)S_iv(ST(1));
  S_shift_call_args(ax, items);
  return S_push_count(Quon_call_method(name.c_str(), flags));
}

LIST(call_argv, "subname, flags, ...", 2, true) {
  // Eight items are the name, the flags and six strings, which is what the fixed arrays can hold.
  // Longer calls get undef without making the call.
  if (items > 8) {
    XPUSHs(&QN_sv_undef);
    return sp;
  }
  std::string name(S_pv(ST(0)));
  const I32 flags = (I32)S_iv(ST(1));
  // These strings own the bytes that argv points to, so they have to live until the call returns.
  std::string copies[6];
  // There is one entry more than there are strings and all start as null, so the list is
  // null-terminated even with six strings.
  char *argv[7] = {};
  for (I32 i = 2; i < items; i++) {
    copies[i - 2] = S_pv(ST(i));
    argv[i - 2] = copies[i - 2].data();
  }
  // The strings travel through argv, not the stack, so the arguments are simply dropped and no
  // mark is pushed here.
  QN_stack_sp = sp;
  return S_push_count(Quon_call_argv(name.c_str(), flags, argv));
}

LIST(load_module, "flags, name, version, ...", 3, true) {
  const U32 flags = (U32)S_uv(ST(0));
  SV *name = ST(1);
  SV *version = ST(2);
  // Quon_load_module uses up one reference to the name and one to the version. The extra
  // references keep the caller's own values alive.
  if (name) SvREFCNT_inc_simple_void_NN(name);
  if (version) SvREFCNT_inc_simple_void_NN(version);
  QN_stack_sp = sp;
  Quon_load_module(flags, name, version, nullptr);
  // Base plus ax minus 1 is the slot below the first argument, so the list is empty. It is
  // computed from the base again because loading a module runs code that may move the stack.
  return QN_stack_base + ax - 1;
}

ONE(exception, "throw_e", 1) { return S_target_iv(DCPX_exception((int)S_iv(ST(0)))); }
// Calls the conversion routine directly instead of S_iv, so it is exercised even for a value that
// already holds an integer.
ONE(no_THX_arg, "sv", 1) { return S_target_iv(Quon_sv_2iv_flags(ST(0), SV_GMAGIC) + 1); }
// The text is passed as data for %s, so percent signs in it are not taken as format directives.
NONE(with_THX_arg, "error", 1) { Quon_croak("%s", S_pv(ST(0))); }
NONE(croak_NVgf, "num", 1) { Quon_croak("%.20g\n", S_nv(ST(0))); }

NONE(warner, "", 0) { Quon_warner(packWARN(WARNCAT_12), "warner %s:%d", "bar", 42); }
NONE(Quon_warner, "", 0) { Quon_warner(packWARN(WARNCAT_12), "Quon_warner %s:%d", "bar", 42); }
NONE(Quon_warner_nocontext, "", 0) { Quon_warner(packWARN(WARNCAT_12), "Quon_warner_nocontext %s:%d", "bar", 42); }
// Asks whether the category is enabled before it warns, where the three subs above call
// Quon_warner without asking.
NONE(ckWARN, "", 0) {
  if (Quon_ckwarn(packWARN(WARNCAT_12))) Quon_warner(packWARN(WARNCAT_12), "ckWARN %s:%d", "bar", 42);
}

// ---- Number parsing, sizes, memory and strings ----

static SV *S_grok_number(I32 ax) {
  STRLEN len;
  const char *s = S_pv(ST(0), &len);
  UV value = 0;
  // A zero return means the text is not a number. The shared undef is returned as it is and needs
  // no temporary.
  if (!Quon_grok_number(s, len, &value)) return &QN_sv_undef;
  return S_target_uv((U32)value);
}

// The binary, hex and octal parsers share this signature, which lets S_grok_base serve all three.
typedef UV (*GrokFn)(const char *, STRLEN *, I32 *, NV *);

static SV *S_grok_base(I32 ax, GrokFn fn) {
  STRLEN len;
  const char *s = S_pv(ST(0), &len);
  I32 flags = 0;
  // The length is passed by address, since the parser reports through it how much it consumed;
  // that count is not used here. The null asks for no floating-point result.
  return S_target_uv(fn(s, &len, &flags, nullptr));
}

ONE(grok_number, "string", 1) { return S_grok_number(ax); }
ONE(grok_bin, "string", 1) { return S_grok_base(ax, Quon_grok_bin); }
ONE(grok_hex, "string", 1) { return S_grok_base(ax, Quon_grok_hex); }
ONE(grok_oct, "string", 1) { return S_grok_base(ax, Quon_grok_oct); }
// The long names run the same helpers as the short ones, so a script must get equal answers from
// both sets.
ONE(Quon_grok_number, "string", 1) { return S_grok_number(ax); }
ONE(Quon_grok_bin, "string", 1) { return S_grok_base(ax, Quon_grok_bin); }
ONE(Quon_grok_hex, "string", 1) { return S_grok_base(ax, Quon_grok_hex); }
ONE(Quon_grok_oct, "string", 1) { return S_grok_base(ax, Quon_grok_oct); }

ONE(sv_setuv, "uv", 1) {
  const UV uv = S_uv(ST(0));
  // Starting from 1 gives Quon_sv_setuv an earlier value to replace.
  SV *sv = Quon_newSViv(1);
  Quon_sv_setuv(sv, uv);
  return S_mortal(sv);
}

ONE(newSVuv, "uv", 1) { return S_mortal(Quon_newSVuv(S_uv(ST(0)))); }
ONE(sv_2uv, "sv", 1) { return S_target_uv(Quon_sv_2uv_flags(ST(0), SV_GMAGIC)); }

ONE(SvUVx, "sv", 1) {
  QN_Sv = ST(0);
  return S_target_uv(S_uv(QN_Sv));
}

ONE(iv_size, "", 0) { return S_target_iv(sizeof(IV) == sizeof(IV)); }
ONE(uv_size, "", 0) { return S_target_iv(sizeof(UV) == sizeof(UV)); }
// Compares widths, so the answer depends on the platform: it is 0 where long is narrower than IV.
ONE(iv_type, "", 0) { return S_target_iv(sizeof(long) == sizeof(IV)); }
ONE(uv_type, "", 0) { return S_target_iv(sizeof(unsigned long) == sizeof(UV)); }

ONE(QUON_ABS, "a", 1) {
  const IV a = S_iv(ST(0));
  return S_target_iv(a >= 0 ? a : -a);
}

// Each pointer conversion adds its own power of two, so the sum names the ones that failed. All
// six together give 63; a result of 59 would mean that the PTR2UV test, worth 4, did not hold.
ONE(ptrtests, "", 0) {
  int local = 0;
  int *p = &local;
  IV sum = 0;
  if ((uintptr_t)p) sum += 1;
  if ((unsigned long)p) sum += 2;
  if (PTR2UV(p)) sum += 4;
  if (PTR2IV(p)) sum += 8;
  if ((uintptr_t)p > (uintptr_t)nullptr) sum += 32;
  if ((NV)PTR2UV(p) != 0.0) sum += 16;
  return S_target_iv(sum);
}

// Counts four checks: copying, zeroing, filling with a non-zero byte, and zeroed allocation. Six
// bytes hold "Hello" and its NUL. The last allocation adds nothing to the count.
ONE(checkmem, "", 0) {
  static const char zeros[6] = {};
  IV count = 0;
  char *p = (char *)Quon_safesysmalloc(6);
  memcpy(p, "Hello", 6);
  if (memcmp(p, "Hello", 6) == 0) count++;
  memset(p, 0, 6);
  if (memcmp(p, zeros, 6) == 0) count++;
  memset(p, 0xEF, 6);
  if (memcmp(p, zeros, 6) != 0) count++;
  Quon_safesysfree(p);
  p = (char *)Quon_safesyscalloc(6, 1);
  if (memcmp(p, zeros, 6) == 0) count++;
  Quon_safesysfree(p);
  // Checks that three elements of this size cannot overflow the byte count, so it belongs before
  // the multiplication below.
  MEM_WRAP_CHECK(3, U16);
  p = (char *)Quon_safesysmalloc(3 * sizeof(U16));
  Quon_safesysfree(p);
  return S_target_iv(count);
}

LIST(my_strlfunc, "", 0, false) {
  char buf[8];
  struct Step {
    bool cat;
    const char *text;
  };
  // The first step must be a copy, because buf starts uninitialised and an append would scan it
  // for a NUL. The six steps give 3 "foo", 6 "foobar", 9 "foobarb", 10 "1234567", 4 "1234" and 16
  // "1234567".
  static const Step steps[] = {{false, "foo"},        {true, "bar"},  {true, "baz"},
                               {false, "1234567890"}, {false, "1234"}, {true, "567890123456"}};
  for (const Step &step : steps) {
    const size_t n = step.cat ? S_strlcat(buf, step.text, sizeof buf) : S_strlcpy(buf, step.text, sizeof buf);
    XPUSHs(S_mortal_iv((IV)n));
    XPUSHs(S_mortal(Quon_newSVpv(buf, 0)));
  }
  return sp;
}

LIST(my_sprintf, "", 0, false) {
  char buf[128];
  // Gives 8 and "foobar42", well within the 128 bytes. my_snprintf must give the same pair through
  // the bounded routine.
  const int n = sprintf(buf, "foo%s%d", "bar", 42);
  XPUSHs(S_mortal_iv(n));
  XPUSHs(S_mortal(Quon_newSVpv(buf, 0)));
  return sp;
}

LIST(my_snprintf, "", 0, false) {
  char buf[128];
  const int n = Quon_my_snprintf(buf, sizeof buf, "foo%s%d", "bar", 42);
  XPUSHs(S_mortal_iv(n));
  XPUSHs(S_mortal(Quon_newSVpv(buf, 0)));
  return sp;
}

// ---- Value construction and reference counts ----

ONE(newRV_inc_REFCNT, "", 0) {
  SV *sv = Quon_newSViv(42);
  SV *rv = Quon_newRV(sv);
  // Quon_newRV added a reference, making two, so this drops the one from construction. The
  // reference in rv keeps the value alive and the count read next is 1.
  Quon_sv_free(sv);
  const U32 count = SvREFCNT(sv);
  Quon_sv_2mortal(rv);
  return S_target_uv(count);
}

ONE(newRV_noinc_REFCNT, "", 0) {
  SV *sv = Quon_newSViv(42);
  // The new reference takes over the only count, which stays at 1. Freeing sv here as well, as the
  // sub above does, would destroy it while rv still points to it.
  SV *rv = Quon_newRV_noinc(sv);
  const U32 count = SvREFCNT(sv);
  Quon_sv_2mortal(rv);
  return S_target_uv(count);
}

// The answer is 4 when each of the four types comes back as requested.
ONE(newSV_type, "", 0) {
  IV count = 0;
  for (svtype type : {SVt_NULL, SVt_PVIV, SVt_PVHV, SVt_PVAV}) {
    SV *sv = Quon_newSV_type(type);
    if (SvTYPE(sv) == type) count++;
    Quon_sv_free(sv);
  }
  return S_target_iv(count);
}

LIST(SvREFCNT, "", 0, false) {
  SV *sv = Quon_newSV(0);
  // sp is captured by reference, so every push moves the same top that the sub returns.
  auto test = [&sp](bool ok) { XPUSHs(S_mortal_iv(ok)); };
  test(SvREFCNT(sv) == 1);
  // The increment forms are fed through QN_Sv or sv directly. Each adds one reference, so the
  // count runs from 1 to 9 over eight increments, and with the last check after the loop the
  // script gets 14 results.
  QN_Sv = sv;
  test(SvREFCNT_inc(QN_Sv) == sv);
  test(SvREFCNT(sv) == 2);
  test(SvREFCNT_inc_simple(sv) == sv);
  test(SvREFCNT(sv) == 3);
  QN_Sv = sv;
  test(SvREFCNT_inc_NN(QN_Sv) == sv);
  test(SvREFCNT(sv) == 4);
  test(SvREFCNT_inc_simple_NN(sv) == sv);
  test(SvREFCNT(sv) == 5);
  QN_Sv = sv;
  SvREFCNT_inc_void(QN_Sv);
  test(SvREFCNT(sv) == 6);
  SvREFCNT_inc_simple_void(sv);
  test(SvREFCNT(sv) == 7);
  SvREFCNT_inc_void_NN(sv);
  test(SvREFCNT(sv) == 8);
  SvREFCNT_inc_simple_void_NN(sv);
  test(SvREFCNT(sv) == 9);
  while (SvREFCNT(sv) > 1) Quon_sv_free(sv);
  // The loop stops at one reference so that the count can still be read here. The last reference
  // goes just after.
  test(SvREFCNT(sv) == 1);
  Quon_sv_free(sv);
  return sp;
}

static SV **S_five_strings(SV **sp, bool flags) {
  struct Row {
    const char *buf;
    STRLEN len;
  };
  // The length decides how much is taken: {"test", 2} gives "te" and {"test", 0} gives an empty
  // string. The last two rows cover a null source with and without a length.
  static const Row rows[] = {{"test", 4}, {"test", 2}, {"test", 0}, {nullptr, 2}, {nullptr, 0}};
  for (const Row &r : rows)
    XPUSHs(flags ? Quon_newSVpvn_flags(r.buf, r.len, SVs_TEMP) : S_mortal(Quon_newSVpvn(r.buf, r.len)));
  return sp;
}

LIST(newSVpvn, "", 0, false) { return S_five_strings(sp, false); }
LIST(newSVpvn_flags, "", 0, false) { return S_five_strings(sp, true); }

LIST(newSVpvn_utf8, "", 0, false) {
  XPUSHs(Quon_newSVpvn_flags("test", 4, SVf_UTF8 | SVs_TEMP));
  return sp;
}

LIST(newSVpvs, "", 0, false) {
  // The length is the number of characters without the NUL and has to be changed together with the
  // literal; the same holds for the other literal forms here.
  XPUSHs(S_mortal(Quon_newSVpvn("newSVpvs", 8)));
  return sp;
}

LIST(newSVpvs_flags, "", 0, false) {
  XPUSHs(Quon_newSVpvn_flags("newSVpvs_flags", 14, SVs_TEMP));
  return sp;
}

NONE(sv_catpvs, "sv", 1) { Quon_sv_catpvn_flags(ST(0), "sv_catpvs", 9, SV_GMAGIC); }
NONE(sv_setpvs, "sv", 1) { Quon_sv_setpvn(ST(0), "sv_setpvs", 9); }

static IV S_shared_checks(const char *text, I32 len, U32 hash) {
  // The sign of len goes to the constructor as a marker for UTF-8 text, and the magnitude is the
  // byte count: -6 checks six bytes.
  const STRLEN bytes = (STRLEN)(len < 0 ? -len : len);
  SV *sv = Quon_newSVpvn_share(text, len, hash);
  const char *s = SvPOK(sv) ? SvPVX(sv) : Quon_sv_2pv_flags(sv, nullptr, SV_GMAGIC | SV_CONST_RETURN);
  IV count = 0;
  if (strcmp(s, text) == 0) count++;
  if (SvCUR(sv) == bytes) count++;
  // A shared string's bytes lie inside a hash-key record, HEK_BASESIZE bytes from its start, so
  // stepping back reaches the header. This holds for shared strings, not for ordinary buffers.
  const HEK *hek = (const HEK *)(SvPVX(sv) - HEK_BASESIZE);
  // The stored hash must be the real one even when the caller passed 0, which leaves the
  // constructor to compute it.
  if (HEK_HASH(hek) == Quon_hash_oaat(QN_hash_seed, text, bytes)) count++;
  Quon_sv_free(sv);
  return count;
}

// Each call can add three, so a full pass answers 6. The first call leaves the hash to the
// constructor and the second supplies it.
ONE(newSVpvn_share, "", 0) {
  IV count = S_shared_checks("qzv", 3, 0);
  count += S_shared_checks("foobar", -6, Quon_hash_oaat(QN_hash_seed, "foobar", 6));
  return S_target_iv(count);
}

ONE(TestSvUV_set, "sv, val", 2) {
  const UV val = S_uv(ST(1));
  SV *sv = ST(0);
  // Types below SVt_IV, and SVt_NV itself, have no integer field to write. They are left alone and
  // the answer is 42 either way.
  if (SvTYPE(sv) >= SVt_IV && SvTYPE(sv) != SVt_NV) SvUV_set(sv, val);
  return S_target_iv(42);
}

// The type test must come first, since lower types have no string buffer, and the null test has to
// precede strcmp.
static bool S_buffer_is_qzv(SV *sv) { return SvTYPE(sv) >= SVt_PV && SvPVX(sv) && strcmp(SvPVX(sv), "qzv") == 0; }

ONE(TestSvPVX_const, "sv", 1) { return S_target_iv(S_buffer_is_qzv(ST(0)) ? 43 : -1); }
ONE(TestSvPVX_mutable, "sv", 1) { return S_target_iv(S_buffer_is_qzv(ST(0)) ? 44 : -1); }

NONE(TestSvSTASH_set, "sv, name", 2) {
  SV *sv = SvRV(ST(0));
  const char *name = S_pv(ST(1));
  // Types below this one have no class field, so there is nothing to replace.
  if (SvTYPE(sv) < SVt_PVMG) return;
  Quon_sv_free((SV *)SvSTASH(sv));
  HV *stash = Quon_gv_stashpv(name, 0);
  if (stash) {
    QN_Sv = (SV *)stash;
    // An object holds a counted reference to its package. The old one was released above, so the
    // new one needs its own. When the package does not exist the field is set to null.
    SvREFCNT_inc_simple_void_NN(QN_Sv);
  }
  SvSTASH_set(sv, stash);
}

LIST(SvPV_renew, "sv, nlen, insv", 3, false) {
  SV *sv = ST(0);
  const IV nlen = S_iv(ST(1));
  STRLEN slen;
  const char *in = SvPOK(ST(2)) ? (slen = SvCUR(ST(2)), SvPVX(ST(2)))
                                : Quon_sv_2pv_flags(ST(2), &slen, SV_GMAGIC | SV_CONST_RETURN);
  // The text is copied before the buffer is resized, so it survives even when insv and sv are the
  // same value.
  std::string text(in, slen);
  XPUSHs(sv);
  // A value below the string type has no buffer length to report.
  XPUSHs(S_mortal_iv(SvTYPE(sv) >= SVt_PV ? (IV)SvLEN(sv) : 0));
  // The new size must hold the text and its NUL.
  const STRLEN size = (STRLEN)nlen > slen ? (STRLEN)nlen : slen + 1;
  // An offset string does not start at its allocated block, and a zero length means the value does
  // not own its buffer, so neither can be reallocated. Such values stay unchanged and both
  // reported lengths are equal. For a three-byte text, an nlen of 10 gives size 10, while 2 or 3
  // gives 4.
  if (SvTYPE(sv) >= SVt_PV && !SvOOK(sv) && SvLEN(sv)) {
    SvLEN_set(sv, size);
    SvPV_set(sv, (char *)Quon_safesysrealloc(SvPVX(sv), size));
    memcpy(SvPVX(sv), text.data(), slen);
    SvPVX(sv)[slen] = '\0';
    SvCUR_set(sv, slen);
  }
  XPUSHs(S_mortal_iv(SvTYPE(sv) >= SVt_PV ? (IV)SvLEN(sv) : 0));
  return sp;
}

// ---- String-access forms ----

static bool S_fast_force(SV *sv) { return (SvFLAGS(sv) & 0x09000C00) == 0x400; }

enum Access { kPlain, kForce, kByte };

// One body serves all the string-access subs: access picks the route, flags go to the slow path,
// and k sets the number that marks a match with "qzv".
static IV S_access(SV *sv, Access access, U32 flags, bool want_len, IV k, bool zero_base) {
  STRLEN len = 0;
  // The forms without a length pass null to the slow path, so len may stay 0 and must not enter
  // their result.
  STRLEN *lenp = want_len ? &len : nullptr;
  const char *s;
  if (access == kByte) {
    // Text marked as UTF-8 cannot be used as it stands and goes through the byte conversion; other
    // strings are read directly.
    s = SvPOK(sv) && !SvUTF8(sv) ? (len = SvCUR(sv), SvPVX(sv)) : Quon_sv_2pvbyte(sv, &len);
  } else if (access == kForce) {
    // Reads the buffer directly just when the value needs no conversion; otherwise the force
    // routine makes it a string in place, which changes the argument.
    s = S_fast_force(sv) ? (len = SvCUR(sv), SvPVX(sv)) : Quon_sv_pvn_force_flags(sv, lenp, flags);
  } else {
    s = SvPOK(sv) ? (len = SvCUR(sv), SvPVX(sv)) : Quon_sv_2pv_flags(sv, lenp, flags);
  }
  const bool equal = strcmp(s, "qzv") == 0;
  if (access == kByte) return equal ? (IV)len : -1;
  if (!want_len) return equal ? k : 0;
  (void)zero_base;
  // A match gives length plus k: SvPV_const with k = 40 answers 43. A mismatch gives the bare
  // length, so "abcd" answers 4.
  return equal ? (IV)len + k : (IV)len;
}

#define SVPV_FORM(name, access, flags, want_len, k) \
  ONE(name, "sv", 1) { return S_target_iv(S_access(ST(0), access, flags, want_len, k, false)); }

// On a match this form answers 3 and the rest answer 42 to 60, one number each, so a mixed-up
// entry shows at once. Forms with a length have a k three below their answer because "qzv" adds 3;
// the nolen forms have the answer itself as k.
SVPV_FORM(SvPVbyte, kByte, 0, true, 0)
SVPV_FORM(SvPV_nolen, kPlain, 2, false, 42)
SVPV_FORM(SvPV_const, kPlain, 34, true, 40)
SVPV_FORM(SvPV_mutable, kPlain, 66, true, 41)
SVPV_FORM(SvPV_flags, kPlain, 2, true, 42)
SVPV_FORM(SvPV_flags_const, kPlain, 34, true, 43)
SVPV_FORM(SvPV_flags_const_nolen, kPlain, 34, false, 47)
SVPV_FORM(SvPV_flags_mutable, kPlain, 66, true, 45)
SVPV_FORM(SvPV_force, kForce, 2, true, 46)
SVPV_FORM(SvPV_force_nolen, kForce, 2, false, 50)
SVPV_FORM(SvPV_force_mutable, kForce, 66, true, 48)
SVPV_FORM(SvPV_force_nomg, kForce, 0, true, 49)
SVPV_FORM(SvPV_force_nomg_nolen, kForce, 0, false, 53)
SVPV_FORM(SvPV_force_flags, kForce, 2, true, 51)
SVPV_FORM(SvPV_force_flags_nolen, kForce, 2, false, 55)
SVPV_FORM(SvPV_force_flags_mutable, kForce, 66, true, 53)
SVPV_FORM(SvPV_nolen_const, kPlain, 34, false, 57)
SVPV_FORM(SvPV_nomg, kPlain, 0, true, 55)
SVPV_FORM(SvPV_nomg_const, kPlain, 32, true, 56)
SVPV_FORM(SvPV_nomg_const_nolen, kPlain, 32, false, 60)

// ---- Magic-aware setters, formatted strings and magic ----

NONE(sv_catpv_mg, "sv, string", 2) { Quon_sv_catpv_mg(ST(0), S_pv(ST(1))); }

NONE(sv_catpvn_mg, "sv, sv2", 2) {
  STRLEN len;
  // The length travels with the pointer, so text with NUL bytes inside is appended whole.
  const char *s = S_pv(ST(1), &len);
  Quon_sv_catpvn_flags(ST(0), s, len, SV_GMAGIC | SV_SMAGIC);
}

NONE(sv_catsv_mg, "sv, sv2", 2) { Quon_sv_catsv_flags(ST(0), ST(1), SV_GMAGIC | SV_SMAGIC); }
NONE(sv_setiv_mg, "sv, iv", 2) { Quon_sv_setiv_mg(ST(0), S_iv(ST(1))); }
NONE(sv_setnv_mg, "sv, nv", 2) { Quon_sv_setnv_mg(ST(0), S_nv(ST(1))); }
NONE(sv_setpv_mg, "sv, pv", 2) { Quon_sv_setpv_mg(ST(0), S_pv(ST(1))); }

NONE(sv_setpvn_mg, "sv, sv2", 2) {
  STRLEN len;
  const char *s = S_pv(ST(1), &len);
  Quon_sv_setpvn_mg(ST(0), s, len);
}

NONE(sv_setsv_mg, "sv, sv2", 2) { Quon_sv_setsv_mg(ST(0), ST(1)); }
NONE(sv_setuv_mg, "sv, uv", 2) { Quon_sv_setuv_mg(ST(0), S_uv(ST(1))); }

NONE(sv_usepvn_mg, "sv, sv2", 2) {
  STRLEN len;
  const char *s = S_pv(ST(1), &len);
  // The value takes over this block and will later resize or free it, so it must come from the
  // interpreter's allocator and must not be freed here. The extra byte holds the NUL.
  char *block = (char *)Quon_safesysmalloc(len + 1);
  memcpy(block, s, len);
  block[len] = '\0';
  Quon_sv_usepvn_flags(ST(0), block, len, SV_SMAGIC);
}

// The v-routines take a pointer to a va_list, which can be built just inside a variadic function,
// hence these three small wrappers. va_end has to run before the return.
static SV *S_test_vnewSVpvf(const char *pat, ...) {
  va_list args;
  va_start(args, pat);
  SV *sv = Quon_vnewSVpvf(pat, &args);
  va_end(args);
  return sv;
}

// Changes sv in place and returns it, so that a sub body can wrap the call in one expression.
static SV *S_test_sv_vcatpvf(SV *sv, const char *pat, ...) {
  va_list args;
  va_start(args, pat);
  Quon_sv_vcatpvf(sv, pat, &args);
  va_end(args);
  return sv;
}

static SV *S_test_sv_vsetpvf(SV *sv, const char *pat, ...) {
  va_list args;
  va_start(args, pat);
  Quon_sv_vsetpvf(sv, pat, &args);
  va_end(args);
  return sv;
}

ONE(vnewSVpvf, "", 0) { return S_mortal(S_test_vnewSVpvf("%s-%d", "Quon", 42)); }
// Works on a copy, so the script's argument keeps its text: "x" stays "x" and the result is
// "xQuon-42". The _mg subs below change the argument itself.
ONE(sv_vcatpvf, "sv", 1) { return S_mortal(S_test_sv_vcatpvf(Quon_newSVsv(ST(0)), "%s-%d", "Quon", 42)); }
ONE(sv_vsetpvf, "sv", 1) { return S_mortal(S_test_sv_vsetpvf(Quon_newSVsv(ST(0)), "%s-%d", "Quon", 42)); }
NONE(sv_catpvf_mg, "sv", 1) { Quon_sv_catpvf_mg(ST(0), "%s-%d", "Quon", 42); }
NONE(Quon_sv_catpvf_mg, "sv", 1) { Quon_sv_catpvf_mg(ST(0), "%s-%d", "-Quon", 43); }
NONE(sv_catpvf_mg_nocontext, "sv", 1) { Quon_sv_catpvf_mg(ST(0), "%s-%d", "-Quon", 44); }
NONE(sv_setpvf_mg, "sv", 1) { Quon_sv_setpvf_mg(ST(0), "%s-%d", "qzv", 42); }
NONE(Quon_sv_setpvf_mg, "sv", 1) { Quon_sv_setpvf_mg(ST(0), "%s-%d", "foo", 43); }
NONE(sv_setpvf_mg_nocontext, "sv", 1) { Quon_sv_setpvf_mg(ST(0), "%s-%d", "bar", 44); }

ONE(SvVSTRING_mg, "sv", 1) {
  SV *sv = ST(0);
  // The flag test comes first, so the magic list is searched just for values that have one of
  // these bits set.
  return S_target_iv((SvFLAGS(sv) & 0xE00000) && Quon_mg_find(sv, QUON_MAGIC_vstring));
}

ONE(sv_magic_portable, "sv", 1) {
  static const char foo[] = "foo";
  SV *sv = ST(0);
  // A name length of 0 makes the magic keep the pointer itself instead of a copy of the text. That
  // is why foo is static and why the check below compares addresses.
  Quon_sv_magic(sv, nullptr, QUON_MAGIC_ext, foo, 0);
  MAGIC *mg = Quon_mg_find(sv, QUON_MAGIC_ext);
  // Decided before the magic is removed, since removal frees the record mg points to.
  const bool same = mg && mg->mg_ptr == foo;
  Quon_sv_unmagic(sv, QUON_MAGIC_ext);
  return S_target_iv(same);
}

// ---- Symbol tables, hashes and string display ----

static GV *S_gvtest(void) { return Quon_gv_fetchpvn_flags("Devel::Compax::GvTest", 21, GVFETCH_ADD, SVt_PVGV); }

ONE(GvSVn, "", 0) {
  GV *gv = S_gvtest();
  // A glob may exist without a scalar, so the slot is added when it is empty.
  if (!GvSV(gv)) Quon_gv_add_by_type(gv, SVt_NULL);
  return S_target_iv(GvSV(gv) != nullptr);
}

ONE(isGV_with_GP, "", 0) {
  GV *gv = S_gvtest();
  IV sum = 0;
  // Needs the first bit set and SVp_POK clear; a glob with both set does not count. With the check
  // on undef below, a full pass answers 2.
  if ((SvTYPE(gv) == SVt_PVGV || SvTYPE(gv) == SVt_PVLV) && (SvFLAGS(gv) & (0x8000 | SVp_POK)) == 0x8000) sum++;
  if (SvTYPE(&QN_sv_undef) != SVt_PVGV) sum++;
  return S_target_iv(sum);
}

ONE(gv_stashpvn, "name, create", 2) {
  const char *name = S_pv(ST(0));
  return S_target_iv(Quon_gv_stashpvn(name, (U32)strlen(name), (I32)S_iv(ST(1))) != nullptr);
}

ONE(get_sv, "name, create", 2) { return S_target_iv(Quon_get_sv(S_pv(ST(0)), (I32)S_iv(ST(1))) != nullptr); }
ONE(get_av, "name, create", 2) { return S_target_iv(Quon_get_av(S_pv(ST(0)), (I32)S_iv(ST(1))) != nullptr); }
ONE(get_hv, "name, create", 2) { return S_target_iv(Quon_get_hv(S_pv(ST(0)), (I32)S_iv(ST(1))) != nullptr); }
ONE(get_cv, "name, create", 2) { return S_target_iv(Quon_get_cv(S_pv(ST(0)), (I32)S_iv(ST(1))) != nullptr); }

// The new reference takes its own count on sv, so the symbol table keeps its entry when the
// temporary goes away. Null, meaning not found, becomes undef.
static SV *S_ref_or_undef(SV *sv) { return sv ? S_mortal(Quon_newRV(sv)) : &QN_sv_undef; }

ONE(gv_fetchpvn_flags, "", 0) {
  // 22 is the length of the name without its NUL. The flags are 0, so a missing symbol is reported
  // and not created.
  return S_ref_or_undef((SV *)Quon_gv_fetchpvn_flags("Devel::Compax::VERSION", 22, 0, SVt_PV));
}
ONE(gv_fetchpvs, "", 0) { return S_ref_or_undef((SV *)Quon_gv_fetchpvn_flags("Devel::Compax::VERSION", 22, 0, SVt_PV)); }
ONE(gv_stashpvs, "", 0) { return S_ref_or_undef((SV *)Quon_gv_stashpvn("Devel::Compax", 13, 0)); }

static HV *S_hash_of(SV *ref) {
  // SvROK is tested before SvRV is followed. On failure Quon_croak does not return, so callers can
  // use the result without a test.
  if (!SvROK(ref) || SvTYPE(SvRV(ref)) != SVt_PVHV) Quon_croak("hv is not a hash reference");
  return (HV *)SvRV(ref);
}

LIST(hv_fetchs, "hv", 1, false) {
  HV *hv = S_hash_of(ST(0));
  SV **slot = (SV **)Quon_hv_common(hv, nullptr, "hv_fetchs", 9, 0, 0x20, nullptr, 0);
  // A copy is pushed, so changing the result does not change the hash. A missing key gives undef.
  XPUSHs(slot ? Quon_sv_mortalcopy(*slot) : &QN_sv_undef);
  return sp;
}

NONE(hv_stores, "hv, sv", 2) {
  HV *hv = S_hash_of(ST(0));
  SV *sv = ST(1);
  // The hash keeps one reference to what it stores. Without this increment the value would be
  // freed while the hash still pointed to it.
  if (sv) SvREFCNT_inc_simple_void_NN(sv);
  Quon_hv_common(hv, nullptr, "hv_stores", 9, 0, 0x24, sv, 0);
}

static const HEK *S_hv_name(SV *ref) {
  HV *hv = S_hash_of(ref);
  // The guard matches the one in CopSTASHPV: the auxiliary record may be read just when both tests
  // hold. An ordinary hash gives null.
  return SvOOK(hv) && HvARRAY(hv) ? HvAUX(hv)->xhv_name : nullptr;
}

ONE(HvNAME_get, "hv", 1) {
  const HEK *name = S_hv_name(ST(0));
  return S_target_pv(name ? HEK_KEY(name) : nullptr);
}

ONE(HvNAMELEN_get, "hv", 1) {
  const HEK *name = S_hv_name(ST(0));
  return S_target_iv(name ? HEK_LEN(name) : 0);
}

ONE(pv_escape_can_unicode, "", 0) { return &QN_sv_yes; }

LIST(pv_pretty, "", 0, false) {
  struct Row {
    const char *text;
    STRLEN len, max;
    const char *start, *end;
    U32 flags;
  };
  // The lengths count bytes, not characters: each accented letter takes two, so the third text is
  // 12 bytes for 10 characters.
  static const Row rows[] = {
      {"foobarbaz", 9, 40, nullptr, nullptr, 0},
      {"pv_p\retty\n", 10, 40, "left", "right", 4},
      {"N\xc3\xbd Batter\xc3\xad", 12, 20, nullptr, nullptr, 0x200},
      {"\xc3\x81g\xc3\xa6tis Byrjun", 15, 18, nullptr, nullptr, 0x202},
  };
  EXTEND(sp, 8);
  for (const Row &r : rows) {
    SV *target = Quon_sv_newmortal();
    *++sp = target;
    // The returned text is pushed as a second value beside the target, so the script can check
    // that the two agree. Four rows thus need the eight slots reserved above.
    const char *out = Quon_pv_pretty(target, r.text, r.len, r.max, r.start, r.end, r.flags);
    *++sp = S_mortal(Quon_newSVpv(out, 0));
  }
  return sp;
}

LIST(pv_display, "", 0, false) {
  struct Row {
    const char *text;
    STRLEN cur, len, limit;
  };
  // The first text has a NUL in the middle, so its nine bytes have to be given as a number. The
  // second is cut by a limit of 5, shorter than its ten bytes.
  static const Row rows[] = {{"foob\0rbaz", 9, 10, 20}, {"pv_display", 10, 11, 5}};
  EXTEND(sp, 4);
  for (const Row &r : rows) {
    SV *target = Quon_sv_newmortal();
    *++sp = target;
    const char *out = Quon_pv_display(target, r.text, r.cur, r.len, r.limit);
    *++sp = S_mortal(Quon_newSVpv(out, 0));
  }
  return sp;
}

// ---- Boot ----

#define SUB(name) {"Devel::Compax::" #name, XS_Devel__Compax_##name}
// Boot installs what is listed here, so a new sub needs an entry as well as a body, and the count
// asserted below has to follow.
static const struct {
  const char *name;
  XSUBADDR_t fn;
} S_subs[] = {
    SUB(my_strlfunc), SUB(grok_number), SUB(grok_bin), SUB(grok_hex), SUB(grok_oct), SUB(Quon_grok_number),
    SUB(Quon_grok_bin), SUB(Quon_grok_hex), SUB(Quon_grok_oct), SUB(newRV_inc_REFCNT), SUB(newRV_noinc_REFCNT),
    SUB(GvSVn), SUB(isGV_with_GP), SUB(pv_escape_can_unicode), SUB(pv_pretty), SUB(pv_display),
    SUB(call_newCONSTSUB_1), SUB(call_newCONSTSUB_2), SUB(call_newCONSTSUB_3), SUB(compare_QN_signals),
    SUB(QN_sv_undef), SUB(QN_sv_yes), SUB(QN_sv_no), SUB(QN_na), SUB(QN_Sv), SUB(QN_tokenbuf), SUB(QN_parser),
    SUB(QN_hexdigit), SUB(QN_hints), SUB(QN_ppaddr), SUB(other_variables), SUB(no_dummy_parser_vars),
    SUB(dummy_parser_warning), SUB(no_THX_arg), SUB(with_THX_arg), SUB(exception), SUB(G_SCALAR), SUB(G_ARRAY),
    SUB(G_DISCARD), SUB(eval_sv), SUB(eval_pv), SUB(call_sv), SUB(call_pv), SUB(call_argv), SUB(call_method),
    SUB(call_sv_G_METHOD), SUB(load_module), SUB(ptrtests), SUB(gv_stashpvn), SUB(get_sv), SUB(get_av),
    SUB(get_hv), SUB(get_cv), SUB(xsreturn), SUB(boolSV), SUB(DEFSV), SUB(DEFSV_modify), SUB(ERRSV),
    SUB(UNDERBAR), SUB(prepush), SUB(QUON_ABS), SUB(SVf), SUB(Quon_ppaddr_t), SUB(sv_catpv_mg),
    SUB(sv_catpvn_mg), SUB(sv_catsv_mg), SUB(sv_setiv_mg), SUB(sv_setnv_mg), SUB(sv_setpv_mg),
    SUB(sv_setpvn_mg), SUB(sv_setsv_mg), SUB(sv_setuv_mg), SUB(sv_usepvn_mg), SUB(SvVSTRING_mg),
    SUB(sv_magic_portable), SUB(TestSvUV_set), SUB(TestSvPVX_const), SUB(TestSvPVX_mutable),
    SUB(TestSvSTASH_set), SUB(newSVpvs), SUB(newSVpvs_flags), SUB(sv_catpvs), SUB(sv_setpvs), SUB(hv_fetchs),
    SUB(hv_stores), SUB(gv_fetchpvn_flags), SUB(gv_fetchpvs), SUB(gv_stashpvs), SUB(newSVpvn_share),
    SUB(my_sprintf), SUB(newSV_type), SUB(SvREFCNT), SUB(sv_setuv), SUB(newSVuv), SUB(sv_2uv), SUB(SvUVx),
    SUB(XSRETURN_UV), SUB(PUSHu), SUB(XPUSHu), SUB(SvPVbyte), SUB(SvPV_nolen), SUB(SvPV_const),
    SUB(SvPV_mutable), SUB(SvPV_flags), SUB(SvPV_flags_const), SUB(SvPV_flags_const_nolen),
    SUB(SvPV_flags_mutable), SUB(SvPV_force), SUB(SvPV_force_nolen), SUB(SvPV_force_mutable),
    SUB(SvPV_force_nomg), SUB(SvPV_force_nomg_nolen), SUB(SvPV_force_flags), SUB(SvPV_force_flags_nolen),
    SUB(SvPV_force_flags_mutable), SUB(SvPV_nolen_const), SUB(SvPV_nomg), SUB(SvPV_nomg_const),
    SUB(SvPV_nomg_const_nolen), SUB(SvPV_renew), SUB(vnewSVpvf), SUB(sv_vcatpvf), SUB(sv_vsetpvf),
    SUB(sv_catpvf_mg), SUB(Quon_sv_catpvf_mg), SUB(sv_catpvf_mg_nocontext), SUB(sv_setpvf_mg),
    SUB(Quon_sv_setpvf_mg), SUB(sv_setpvf_mg_nocontext), SUB(warner), SUB(Quon_warner),
    SUB(Quon_warner_nocontext), SUB(ckWARN), SUB(MY_CXT_1), SUB(MY_CXT_2), SUB(MY_CXT_CLONE), SUB(checkmem),
    SUB(HvNAME_get), SUB(HvNAMELEN_get), SUB(croak_NVgf), SUB(CopSTASHPV), SUB(CopFILE), SUB(newSVpvn),
    SUB(newSVpvn_flags), SUB(newSVpvn_utf8), SUB(mPUSHs), SUB(mPUSHp), SUB(mPUSHn), SUB(mPUSHi), SUB(mPUSHu),
    SUB(mXPUSHs), SUB(mXPUSHp), SUB(mXPUSHn), SUB(mXPUSHi), SUB(mXPUSHu), SUB(my_snprintf), SUB(iv_size),
    SUB(uv_size), SUB(iv_type), SUB(uv_type), SUB(dXSTARG), SUB(dAXMARK),
};
#undef SUB
static_assert(sizeof(S_subs) / sizeof(S_subs[0]) == 162, "162 native subs");

extern "C" void boot_Devel__Compax(CV *) {
  dXSARGS;
  // The version is checked before a sub is installed, so a script that expects another version
  // fails without leaving a half-loaded package.
  XS_VERSION_CHECK(S_version);
  for (const auto &sub : S_subs) Quon_newXS(sub.name, sub.fn, "RealCompax");
  // Sets the starting value that MY_CXT_1 looks for; before boot the record holds 0.
  my_cxt.dummy = 42;
  XS_BOOT_UNITCHECK;
  XSRETURN_YES;
}

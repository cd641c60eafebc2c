// Op-tree dumps: one block per op with its execution-order number, type,
// successor, flags in words and type-specific fields, plus whole-program and
// glob-name dumps. Numbers are given lazily along the execution chain and
// kept for the life of the interpreter, so an op keeps its number across
// dumps.
#include "quon.h"
#include "diag/display.h"
#include "diag/internal.h"
#include "compile/hints.h"

#include <initializer_list>

// ---- Execution-order numbers ----

static SV *S_seq_key(const OP *o) {
  // The key is the op's address in decimal. A 64-bit address needs at most 20 digits and a NUL, so
  // 32 bytes never truncate it.
  char buf[32];
  const int len = snprintf(buf, sizeof buf, "%lu", (unsigned long)PTR2UV(o));
  return Quon_newSVpvn_flags(buf, (STRLEN)len, SVs_TEMP);
}

static bool S_seq_seen(const OP *o) {
  SV *key = S_seq_key(o);
  return Quon_hv_exists_ent(QN_op_sequence, key, 0);
}

static void S_seq_number(const OP *o) {
  // The counter goes up before use, so from a start of 0 the first op gets 1. That leaves 0 free
  // as the answer of Quon_dump_sequence_num for an op without a number.
  Quon_hv_store_ent(QN_op_sequence, S_seq_key(o), Quon_newSVuv(++QN_op_seq), 0);
}

static void S_sequence(const OP *o);

// Entry for branch targets: leading OP_NULL ops are stepped over, so numbering starts at the first
// live op. A null target is fine, since S_sequence returns at once on it.
static void S_sequence_tail(const OP *o) {
  while (o && o->op_type == OP_NULL) o = o->op_next;
  S_sequence(o);
}

// Follows op_next from o and goes into each branch before the fall-through path. If an OP_AND gets
// 3 and its op_other chain holds two new plain ops, those become 4 and 5 and the op after the AND
// becomes 6.
static void S_sequence(const OP *o) {
  if (!o) return;
  if (!QN_op_sequence) QN_op_sequence = Quon_newHV();
  const OP *prev = nullptr;
  for (; o; o = o->op_next) {
    // From a numbered op onwards the chain has been walked, or a caller is still walking it. This
    // test also ends the walk on loops, whose chains lead back to an earlier op.
    if (S_seq_seen(o)) break;
    bool passed_over = false;
    switch (o->op_type) {
      case OP_NULL:
        if (prev && o->op_next)
          passed_over = true;
        break;
      case OP_STUB:
      case OP_SCALAR:
      case OP_LINESEQ:
      case OP_SCOPE:
        // In the middle of a chain these get no number; as the first op of a walk or the last of a
        // chain they do. An OP_STUB is passed over only in list context.
        if ((o->op_type != OP_STUB || (o->op_flags & OPf_WANT) == OPf_WANT_LIST) && prev && o->op_next)
          passed_over = true;
        else
          S_seq_number(o);
        break;
      case OP_MATCH:
      case OP_QR:
      case OP_HELEM:
        break;
      case OP_AND:
      case OP_OR:
      case OP_DOR:
      case OP_ANDASSIGN:
      case OP_ORASSIGN:
      case OP_DORASSIGN:
      case OP_COND_EXPR:
      case OP_RANGE:
      case OP_MAPWHILE:
      case OP_GREPWHILE:
        // The number is stored before the branch is walked, so a branch that leads back to this op
        // finds it in the table and stops instead of recursing without end.
        S_seq_number(o);
        S_sequence_tail(cLOGOPx(o)->op_other);
        break;
      case OP_ENTERITER:
      case OP_ENTERLOOP:
        S_seq_number(o);
        S_sequence_tail(cLOOPx(o)->op_redoop);
        S_sequence_tail(cLOOPx(o)->op_nextop);
        S_sequence_tail(cLOOPx(o)->op_lastop);
        break;
      case OP_SUBST:
        S_seq_number(o);
        S_sequence_tail(cPMOPx(o)->op_pmstashstartu.op_pmreplstart);
        break;
      default:
        S_seq_number(o);
        break;
    }
    if (!passed_over) prev = o;
  }
}

// Looks up and never assigns, so S_sequence must have walked the op's chain first, as
// Quon_do_op_dump sees to. 0 means a null op, no table yet, or an op that got no number.
UV Quon_dump_sequence_num(const OP *o) {
  if (!o || !QN_op_sequence) return 0;
  HE *he = Quon_hv_fetch_ent(QN_op_sequence, S_seq_key(o), 0, 0);
  return he ? SvUV(HeVAL(he)) : 0;
}

// ---- Op blocks ----

static const char *S_op_name(const OP *o) {
  return o->op_type == OP_CUSTOM ? Quon_custom_op_name(o) : QN_op_name[o->op_type];
}

static void S_cat_word(SV *d, U32 bits, U32 bit, const char *word) {
  if (bits & bit) Quon_sv_catpv(d, word);
}

static void S_dump_flags(I32 level, QuonIO *file, const OP *o) {
  if (!o->op_flags && !o->op_latefree && !o->op_latefreed && !o->op_attached) return;
  static const char *const want[] = {",UNKNOWN", ",VOID", ",SCALAR", ",LIST"};
  SV *d = Quon_newSVpvn_flags("", 0, SVs_TEMP);
  // The context word goes in whatever its value, so d is never empty and the + 1 below just drops
  // the first comma. Scalar context with kids builds ",SCALAR,KIDS" and prints "SCALAR,KIDS".
  Quon_sv_catpv(d, want[o->op_flags & OPf_WANT]);
  S_cat_word(d, o->op_flags, OPf_KIDS, ",KIDS");
  S_cat_word(d, o->op_flags, OPf_PARENS, ",PARENS");
  S_cat_word(d, o->op_flags, OPf_STACKED, ",STACKED");
  S_cat_word(d, o->op_flags, OPf_REF, ",REF");
  S_cat_word(d, o->op_flags, OPf_MOD, ",MOD");
  S_cat_word(d, o->op_flags, OPf_SPECIAL, ",SPECIAL");
  if (o->op_latefree) Quon_sv_catpv(d, ",LATEFREE");
  if (o->op_latefreed) Quon_sv_catpv(d, ",LATEFREED");
  if (o->op_attached) Quon_sv_catpv(d, ",ATTACHED");
  Quon_dump_indent(level, file, "FLAGS = (%s)\n", SvPVX(d) + 1);
}

static void S_deref_words(SV *d, U32 priv) {
  // The two bits are one field and must be read together: 0x60 means SV, while two separate bit
  // tests would report both AV and HV.
  switch (priv & 0x60) {
    case 0x60:
      Quon_sv_catpv(d, ",SV");
      break;
    case 0x20:
      Quon_sv_catpv(d, ",AV");
      break;
    case 0x40:
      Quon_sv_catpv(d, ",HV");
      break;
    default:
      break;
  }
  S_cat_word(d, priv, 0x8, ",MAYBE_LVSUB");
}

static bool S_is_access_test(U32 type) {
  return type == OP_FTRREAD || type == OP_FTRWRITE || type == OP_FTREXEC || type == OP_FTEREAD ||
         type == OP_FTEWRITE || type == OP_FTEEXEC;
}

struct PrivateWord {
  U8 bit;
  const char *word;
};

static void S_cat_words(SV *d, U32 priv, std::initializer_list<PrivateWord> words) {
  for (const PrivateWord &w : words) S_cat_word(d, priv, w.bit, w.word);
}

// The words of the first rule that applies to the op's type.
static void S_private_words(SV *d, const OP *o) {
  const U32 priv = o->op_private;
  const U32 type = o->op_type;
  if (QN_opargs[type] & OA_TARGLEX) {
    S_cat_word(d, priv, 0x10, ",TARGET_MY");
    return;
  }
  // The same bit has a different meaning on each kind of op, so the type must be known first: 0x40
  // is REFCOUNTED on OP_LEAVE, COMMON on OP_AASSIGN and BARE on OP_CONST.
  switch (type) {
    case OP_LEAVESUB:
    case OP_LEAVE:
    case OP_LEAVESUBLV:
    case OP_LEAVEWRITE:
      return S_cat_word(d, priv, 0x40, ",REFCOUNTED");
    case OP_AASSIGN:
      return S_cat_word(d, priv, 0x40, ",COMMON");
    case OP_SASSIGN:
      return S_cat_word(d, priv, 0x40, ",BACKWARDS");
    case OP_TRANS:
      return S_cat_words(d, priv, {{0x8, ",SQUASH"}, {0x80, ",DELETE"}, {0x20, ",COMPLEMENT"},
                                   {0x4, ",IDENTICAL"}, {0x40, ",GROWS"}});
    case OP_REPEAT:
      return S_cat_word(d, priv, 0x40, ",DOLIST");
    case OP_ENTERSUB:
      return S_cat_words(d, priv, {{0x8, ",AMPER"}, {0x10, ",DB"}, {0x20, ",HASTARG"}, {0x80, ",NOPAREN"},
                                   {0x4, ",INARGS"}, {0x40, ",NOMOD"}, {0x2, ",STRICT_REFS"},
                                   {0x10, ",OUR_INTRO"}});
    case OP_RV2SV:
    case OP_GVSV:
    case OP_RV2AV:
    case OP_RV2HV:
    case OP_RV2GV:
      S_deref_words(d, priv);
      return S_cat_words(d, priv, {{0x2, ",STRICT_REFS"}, {0x10, ",OUR_INTRO"}});
    case OP_AELEM:
    case OP_HELEM:
      S_deref_words(d, priv);
      return S_cat_word(d, priv, 0x10, ",LVAL_DEFER");
    case OP_CONST:
      return S_cat_words(d, priv, {{0x40, ",BARE"}, {0x8, ",STRICT"}, {0x20, ",ARYBASE"}, {0x80, ",WARNING"},
                                   {0x10, ",ENTERED"}});
    case OP_FLIP:
    case OP_FLOP:
      return S_cat_word(d, priv, 0x40, ",LINENUM");
    case OP_RV2CV:
      return S_cat_word(d, priv, 0x80, ",INTRO");
    case OP_GV:
      return S_cat_word(d, priv, 0x20, ",EARLY_CV");
    case OP_LIST:
      return S_cat_word(d, priv, 0x40, ",GUESSED");
    case OP_DELETE:
      return S_cat_word(d, priv, 0x40, ",SLICE");
    case OP_EXISTS:
      return S_cat_word(d, priv, 0x40, ",EXISTS_SUB");
    case OP_SORT:
      return S_cat_words(d, priv, {{0x1, ",NUMERIC"}, {0x2, ",INTEGER"}, {0x4, ",REVERSE"}});
    case OP_OPEN:
    case OP_BACKTICK:
      return S_cat_words(d, priv, {{0x10, ",IN_RAW"}, {0x20, ",IN_CRLF"}, {0x40, ",OUT_RAW"}, {0x80, ",OUT_CRLF"}});
    case OP_EXIT:
      return S_cat_words(d, priv, {{0x80, ",EXIT_VMSISH"}, {0x40, ",HUSH_VMSISH"}});
    case OP_DIE:
      return S_cat_word(d, priv, 0x40, ",HUSH_VMSISH");
    default:
      break;
  }
  // File tests are recognised by their check routine, so they need no list of cases here. Only the
  // six access tests can show FT_ACCESS.
  if (QN_check[type] == Quon_ck_ftst) {
    if (S_is_access_test(type)) S_cat_word(d, priv, 0x2, ",FT_ACCESS");
    S_cat_word(d, priv, 0x4, ",FT_STACKED");
  }
}

static void S_dump_private(I32 level, QuonIO *file, const OP *o) {
  if (!o->op_private) return;
  SV *d = Quon_newSVpvn_flags("", 0, SVs_TEMP);
  S_private_words(d, o);
  if ((o->op_flags & OPf_MOD) && (o->op_private & OPpLVAL_INTRO)) Quon_sv_catpv(d, ",INTRO");
  // Private bits that have no word leave d empty. No line is printed then, and SvPVX(d) + 1 is not
  // used on an empty string, where it would step past the terminator.
  if (SvCUR(d)) Quon_dump_indent(level, file, "PRIVATE = (%s)\n", SvPVX(d) + 1);
}

static void S_dump_cop_lines(I32 level, QuonIO *file, const COP *cop) {
  if (CopLINE(cop)) Quon_dump_indent(level, file, "LINE = %lu\n", (unsigned long)CopLINE(cop));
  if (CopSTASH(cop) && HvNAME_get(CopSTASH(cop)))
    Quon_dump_indent(level, file, "PACKAGE = \"%s\"\n", HvNAME_get(CopSTASH(cop)));
  if (const char *label = Quon_fetch_cop_label(cop->cop_hints_hash, nullptr, nullptr))
    Quon_dump_indent(level, file, "LABEL = \"%s\"\n", label);
}

// A target without a number prints as 0. S_sequence_tail steps over leading OP_NULL ops when it
// numbers, but here the pointer is looked up as it stands.
static void S_dump_target(I32 level, QuonIO *file, const char *label, const OP *target) {
  Quon_dump_indent(level, file, "%s", label);
  if (target)
    QuonIO_printf(file, "%lu\n", (unsigned long)Quon_dump_sequence_num(target));
  else
    QuonIO_printf(file, "DONE\n");
}

static void S_dump_glob_name(I32 level, QuonIO *file, const OP *o) {
  GV *gv = (GV *)cSVOPx(o)->op_sv;
  if (!gv) {
    Quon_dump_indent(level, file, "GV = NULL\n");
    return;
  }
  SV *name = Quon_newSVpvn("", 0);
  Quon_gv_fullname4(name, gv, nullptr, true);
  Quon_dump_indent(level, file, "GV = %s\n", SvPVX(name));
  SvREFCNT_dec(name);
}

static void S_dump_type_lines(I32 level, QuonIO *file, const OP *o) {
  switch (o->op_type) {
    case OP_AELEMFAST:
    case OP_GVSV:
    case OP_GV:
      // Under OPf_SPECIAL there is no glob to name: an OP_AELEMFAST then finds its array in the
      // pad through op_targ, so op_sv must not be read as a GV.
      if (!(o->op_flags & OPf_SPECIAL)) S_dump_glob_name(level, file, o);
      break;
    case OP_CONST:
    case OP_HINTSEVAL:
    case OP_METHOD_NAMED:
      Quon_dump_indent(level, file, "SV = %s\n", Quon_sv_peek(cSVOPx(o)->op_sv));
      break;
    case OP_NEXTSTATE:
    case OP_DBSTATE:
      S_dump_cop_lines(level, file, (const COP *)o);
      break;
    case OP_ENTERLOOP:
      S_dump_target(level, file, "REDO ===> ", cLOOPx(o)->op_redoop);
      S_dump_target(level, file, "NEXT ===> ", cLOOPx(o)->op_nextop);
      S_dump_target(level, file, "LAST ===> ", cLOOPx(o)->op_lastop);
      break;
    case OP_COND_EXPR:
    case OP_RANGE:
    case OP_MAPWHILE:
    case OP_GREPWHILE:
    case OP_OR:
    case OP_AND:
      S_dump_target(level, file, "OTHER ===> ", cLOGOPx(o)->op_other);
      break;
    case OP_PUSHRE:
    case OP_MATCH:
    case OP_QR:
    case OP_SUBST:
      Quon_do_pmop_dump(level, file, cPMOPx(o));
      break;
    case OP_LEAVE:
    case OP_LEAVEEVAL:
    case OP_LEAVESUB:
    case OP_LEAVESUBLV:
    case OP_LEAVEWRITE:
    case OP_SCOPE:
      // With this bit set op_targ is a reference count, not a pad offset. A count of 1 shows
      // twice, as "TARG = 1" from Quon_do_op_dump and as "REFCNT = 1" here.
      if (o->op_private & OPpREFCOUNTED) Quon_dump_indent(level, file, "REFCNT = %lu\n", (unsigned long)o->op_targ);
      break;
    default:
      break;
  }
}

extern "C" void Quon_do_op_dump(I32 level, QuonIO *file, const OP *o) {
  // Must come before any printing, because the first line shows the numbers of o and its
  // successor. Each kid repeats the call, which picks up chains that o's own op_next does not
  // reach.
  S_sequence(o);
  Quon_dump_indent(level, file, "{\n");
  level++;
  const UV seq = Quon_dump_sequence_num(o);
  if (seq)
    QuonIO_printf(file, "%-4lu", (unsigned long)seq);
  else
    QuonIO_printf(file, "    ");
  // The number column is four wide, so the padding is four less than the indent and TYPE lines up
  // with the lines below. With QN_dumpindent at 4, level 1 pads by 0 and level 2 by 4.
  QuonIO_printf(file, "%*sTYPE = %s  ===> ", (int)(level * QN_dumpindent - 4), "", S_op_name(o));
  // Brackets mark the successor of an op that has no number itself. A successor without a number,
  // such as an OP_NULL, shows as 0.
  if (!o->op_next)
    QuonIO_printf(file, "DONE\n");
  else if (seq)
    QuonIO_printf(file, "%lu\n", (unsigned long)Quon_dump_sequence_num(o->op_next));
  else
    QuonIO_printf(file, "(%lu)\n", (unsigned long)Quon_dump_sequence_num(o->op_next));
  if (o->op_targ) {
    // An op turned into OP_NULL keeps its former type in op_targ, which is why the value is used
    // as an index here. The bound check keeps it inside QN_op_name.
    if (o->op_type == OP_NULL) {
      Quon_dump_indent(level, file, "  (was %s)\n", o->op_targ < OP_max ? QN_op_name[o->op_targ] : "?");
      if (o->op_targ == OP_NEXTSTATE) S_dump_cop_lines(level, file, (const COP *)o);
    } else {
      Quon_dump_indent(level, file, "TARG = %ld\n", (long)o->op_targ);
    }
  }
  S_dump_flags(level, file, o);
  S_dump_private(level, file, o);
  S_dump_type_lines(level, file, o);
  // op_first may be read only under OPf_KIDS. The level was raised above, so each kid's braces sit
  // one step further in than those of o.
  if (o->op_flags & OPf_KIDS)
    for (const OP *kid = cUNOPx(o)->op_first; kid; kid = kid->op_sibling) Quon_do_op_dump(level, file, kid);
  Quon_dump_indent(level - 1, file, "}\n");
}

extern "C" void Quon_op_dump(const OP *o) { Quon_do_op_dump(0, Quon_QuonIO_stderr(), o); }

// ---- Pattern blocks ----

static SV *S_pm_description(const PMOP *pm) {
  // The caller owns the result and must release it. Every word begins with a separator, so the
  // caller drops the first character: ONCE with USED builds ",ONCE:USED" and prints "ONCE:USED".
  SV *desc = Quon_newSVpvn("", 0);
  const REGEXP *rx = pm->op_pmregexp;
  const U32 pmflags = pm->op_pmflags;
  if (pmflags & PMf_ONCE) Quon_sv_catpv(desc, ",ONCE");
  if (pmflags & PMf_USED) Quon_sv_catpv(desc, ":USED");
  if (rx) {
    const U32 ext = ReANY(rx)->extflags;
    if (ext & RXf_TAINTED) Quon_sv_catpv(desc, ",TAINTED");
    if (ReANY(rx)->substrs && ReANY(rx)->substrs->data[2].substr) {
      if (!(ext & RXf_NOSCAN)) Quon_sv_catpv(desc, ",SCANFIRST");
      if (ext & RXf_CHECK_ALL) Quon_sv_catpv(desc, ",ALL");
    }
    if (ext & RXf_SKIPWHITE) Quon_sv_catpv(desc, ",SKIPWHITE");
  }
  S_cat_word(desc, pmflags, PMf_CONST, ",CONST");
  S_cat_word(desc, pmflags, PMf_KEEP, ",KEEP");
  S_cat_word(desc, pmflags, PMf_GLOBAL, ",GLOBAL");
  S_cat_word(desc, pmflags, PMf_CONTINUE, ",CONTINUE");
  S_cat_word(desc, pmflags, PMf_RETAINT, ",RETAINT");
  S_cat_word(desc, pmflags, PMf_EVAL, ",EVAL");
  return desc;
}

extern "C" void Quon_do_pmop_dump(I32 level, QuonIO *file, const PMOP *pm) {
  if (!pm) {
    Quon_dump_indent(level, file, "{}\n");
    return;
  }
  Quon_dump_indent(level, file, "{\n");
  level++;
  const char delim = (pm->op_pmflags & PMf_ONCE) ? '?' : '/';
  if (const REGEXP *rx = pm->op_pmregexp) {
    Quon_dump_indent(level, file, "PMf_PRE %c%.*s%c%s\n", delim, (int)rx_source_len(rx), rx_source(rx), delim,
                     (pm->op_private & 0x40) ? " (RUNTIME)" : "");
  } else {
    Quon_dump_indent(level, file, "PMf_PRE (RUNTIME)\n");
  }
  if (pm->op_type != OP_PUSHRE && pm->op_pmreplrootu.op_pmreplroot) {
    Quon_dump_indent(level, file, "PMf_REPL = ");
    Quon_op_dump(pm->op_pmreplrootu.op_pmreplroot);
  }
  const REGEXP *rx = pm->op_pmregexp;
  // The brackets can come out empty: a pattern with a substring in slot 2, RXf_NOSCAN set and no
  // other flag yields no word, hence the SvCUR test before the first character is dropped.
  if (pm->op_pmflags || (rx && ReANY(rx)->substrs && ReANY(rx)->substrs->data[2].substr)) {
    SV *desc = S_pm_description(pm);
    Quon_dump_indent(level, file, "PMFLAGS = (%s)\n", SvCUR(desc) ? SvPVX(desc) + 1 : "");
    SvREFCNT_dec(desc);
  }
  Quon_dump_indent(level - 1, file, "}\n");
}

extern "C" void Quon_pmop_dump(PMOP *pm) { Quon_do_pmop_dump(0, Quon_QuonIO_stderr(), pm); }

// ---- Whole programs ----

static SV *S_full_name(const GV *gv, bool effective) {
  SV *name = Quon_newSVpvn_flags("", 0, SVs_TEMP);
  if (effective)
    Quon_gv_efullname4(name, gv, nullptr, true);
  else
    Quon_gv_fullname4(name, gv, nullptr, true);
  return name;
}

extern "C" void Quon_dump_sub_quon(const GV *gv, bool justquon) {
  CV *cv = GvCV(gv);
  // gv has to hold a CV, since cv is read without a null test; Quon_dump_packsubs_quon checks that
  // before it calls. With justquon set, XSUBs and subs without an op tree print nothing.
  if (justquon && (CvISXSUB(cv) || !CvROOT(cv))) return;
  QuonIO *file = Quon_QuonIO_stderr();
  Quon_dump_indent(0, file, "\nSUB %s = ", SvPVX(S_full_name(gv, false)));
  if (CvISXSUB(cv))
    Quon_dump_indent(0, file, "(xsub 0x%lx %d)\n", (unsigned long)(UV)(uintptr_t)CvXSUB(cv),
                     (int)CvXSUBANY(cv).any_i32);
  else if (CvROOT(cv))
    Quon_op_dump(CvROOT(cv));
  else
    Quon_dump_indent(0, file, "<undef>\n");
}

extern "C" void Quon_dump_sub(const GV *gv) { Quon_dump_sub_quon(gv, false); }

extern "C" void Quon_dump_form(const GV *gv) {
  QuonIO *file = Quon_QuonIO_stderr();
  Quon_dump_indent(0, file, "\nFORMAT %s = ", SvPVX(S_full_name(gv, false)));
  CV *form = GvFORM(gv);
  if (form && CvROOT(form))
    Quon_op_dump(CvROOT(form));
  else
    Quon_dump_indent(0, file, "<undef>\n");
}

extern "C" void Quon_dump_packsubs_quon(const HV *stash, bool justquon) {
  HV *hv = (HV *)stash;
  // An empty stash may have no bucket array. HvMAX is the highest bucket index and not a count, so
  // the loop below runs up to and including it.
  if (!HvARRAY(hv)) return;
  for (STRLEN i = 0; i <= HvMAX(hv); i++) {
    for (const HE *entry = HvARRAY(hv)[i]; entry; entry = HeNEXT(entry)) {
      const GV *gv = (const GV *)HeVAL(entry);
      // A stash entry need not be a full glob, and the macros below read through GvGP, so both are
      // tested first.
      if (SvTYPE(gv) != SVt_PVGV || !GvGP(gv)) continue;
      if (GvCV(gv) && !GvCVGEN(gv)) Quon_dump_sub_quon(gv, justquon);
      if (GvFORM(gv)) Quon_dump_form(gv);
      const STRLEN klen = HeKLEN(entry);
      // Nested packages sit under keys that end in a colon, such as "Foo::". Testing klen first
      // keeps klen - 1 from wrapping on an empty key. The main stash contains itself, so entering
      // QN_defstash again would never end.
      if (klen && HeKEY(entry)[klen - 1] == ':' && GvHV(gv) && GvHV(gv) != QN_defstash)
        Quon_dump_packsubs_quon(GvHV(gv), justquon);
    }
  }
}

extern "C" void Quon_dump_packsubs(const HV *stash) { Quon_dump_packsubs_quon(stash, false); }

extern "C" void Quon_dump_all_quon(bool justquon) {
  Quon_QuonIO_setlinebuf(Quon_QuonIO_stderr());
  if (QN_main_root) Quon_op_dump(QN_main_root);
  Quon_dump_packsubs_quon(QN_defstash, justquon);
}

extern "C" void Quon_dump_all(void) { Quon_dump_all_quon(false); }

extern "C" void Quon_dump_eval(void) { Quon_op_dump(QN_eval_root); }

extern "C" void Quon_gv_dump(GV *gv) {
  QuonIO *file = Quon_QuonIO_stderr();
  if (!gv) {
    QuonIO_printf(file, "{}\n");
    return;
  }
  QuonIO_printf(file, "{\n");
  Quon_dump_indent(1, file, "GV_NAME = %s", SvPVX(S_full_name(gv, false)));
  // GvEGV reads through GvGP, so that is tested first. The second name is printed only when the
  // effective glob is a different one.
  GV *egv = GvGP(gv) ? GvEGV(gv) : nullptr;
  if (egv && egv != gv) Quon_dump_indent(1, file, "-> %s", SvPVX(S_full_name(egv, true)));
  QuonIO_putc(file, '\n');
  Quon_dump_indent(0, file, "}\n");
}

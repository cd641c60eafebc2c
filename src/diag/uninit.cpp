// The "Use of uninitialized value" warning with the name of the variable
// that held the undefined value, and recoding byte strings through the
// encoding pragma's object.
#include "quon.h"
#include "diag/display.h"
#include "value/internal.h"

// Words the warning for an undefined value and, apart from that, passes byte strings through an
// encoding object's methods. Quon_report_uninit starts at the running op and lets
// S_find_uninit_var walk down the op tree, either one child at a time or through
// S_search_children. A candidate is accepted from the shape of the tree alone or, once match is
// on, only if it holds the very scalar that was undefined. S_varname then turns the glob or pad
// slot found into text. Names are temporaries, and a null name simply leaves the variable out of
// the message.
static const char S_warn_uninit[] = "Use of uninitialized value%s%s%s";

// ---- Recoding ----

extern "C" char *Quon_sv_recode_to_utf8(SV *sv, SV *encoding) {
  // Nothing is decoded for a string already flagged as UTF-8, under the 0x8 hint, or without an
  // encoding reference. The buffer is then returned as it is, or null if sv holds no string.
  if (!SvPOK(sv) || SvUTF8(sv) || (QN_curcop && (QN_curcop->cop_hints & 0x8)) || !encoding || !SvROK(encoding))
    return SvPOKp(sv) ? SvPVX(sv) : nullptr;
  Quon_push_scope();
  SAVETMPS;
  Quon_save_re_context();
  SV **sp = stack_extend(QN_stack_sp, 3);
  PUSHMARK(sp);
  *++sp = encoding;
  *++sp = sv;
  // The local sp has to be written back before the call, so the method sees its arguments, and
  // read again after it, because the call may move the stack.
  QN_stack_sp = sp;
  const I32 count = Quon_call_method("decode", G_SCALAR);
  sp = QN_stack_sp;
  SV *const uni = count > 0 ? *sp-- : &QN_sv_undef;
  QN_stack_sp = sp;
  STRLEN len;
  const char *s = SvPOK(uni) ? (len = SvCUR(uni), SvPVX(uni)) : Quon_sv_2pv_flags(uni, &len, SV_GMAGIC | SV_CONST_RETURN);
  // The result may be a temporary, so its bytes are copied into sv before Quon_free_tmps runs. If
  // the method handed back sv's own buffer there is nothing to copy.
  if (s != SvPVX(sv)) {
    char *const buf = SvGROW(sv, len + 1);
    Move(s, buf, len, char);
    buf[len] = '\0';
    SvCUR_set(sv, len);
  }
  Quon_free_tmps();
  Quon_pop_scope();
  SvUTF8_on(sv);
  return SvPVX(sv);
}

extern "C" bool Quon_sv_cat_decode(SV *dsv, SV *encoding, SV *ssv, int *offset, char *tstr, int tlen) {
  if (!SvPOK(ssv) || !SvPOK(dsv) || !encoding || !SvROK(encoding) || !offset)
    Quon_croak("Invalid argument to sv_cat_decode");
  Quon_push_scope();
  SAVETMPS;
  // The offset travels in a scalar so that the method can change it in place; the new value is
  // read back into *offset after the call.
  SV *const offsv = Quon_sv_2mortal(Quon_newSViv(*offset));
  SV **sp = stack_extend(QN_stack_sp, 6);
  PUSHMARK(sp);
  *++sp = encoding;
  *++sp = dsv;
  *++sp = ssv;
  *++sp = offsv;
  *++sp = Quon_sv_2mortal(Quon_newSVpvn(tstr, (STRLEN)tlen));
  QN_stack_sp = sp;
  const I32 count = Quon_call_method("cat_decode", G_SCALAR);
  sp = QN_stack_sp;
  SV *const result = count > 0 ? *sp-- : nullptr;
  QN_stack_sp = sp;
  const bool truth = result && Quon_sv_true(result);
  *offset = (int)(SvIOK(offsv) ? SvIVX(offsv) : Quon_sv_2iv_flags(offsv, SV_GMAGIC));
  // The truth value and the offset have both been taken out by now. offsv was made after SAVETMPS,
  // so it is gone once this has run.
  Quon_free_tmps();
  Quon_pop_scope();
  return truth;
}

// ---- Naming the variable ----

enum S_subscript_kind { S_FUV_PLAIN = 1, S_FUV_AELEM = 2, S_FUV_HELEM = 3, S_FUV_WITHIN = 4 };

static SV *S_varname(const GV *gv, char sigil, PADOFFSET targ, SV *keyname, SSize_t aindex, int kind) {
  SV *const name = Quon_sv_newmortal();
  if (gv) {
    char prefix[2] = {sigil, '\0'};
    Quon_gv_fullname4(name, gv, prefix, false);
    // Adding 64 gives the printable letter: 23 + 64 is 87, 'W', so the one character after the
    // sigil is replaced by two and the name reads "$^W".
    if (SvCUR(name) > 1 && (U8)SvPVX(name)[1] <= 26) {
      // A control-character name: ^W for the glob named with character 23.
      const char c = SvPVX(name)[1];
      char buf[2] = {'^', (char)(c + 64)};
      Quon_sv_insert_flags(name, 1, 1, buf, 2, 0);
    }
  } else {
    U32 seq;
    CV *const cv = Quon_find_runcv(&seq);
    if (!cv || !CvPADLIST(cv)) return nullptr;
    AV *const names = (AV *)AvARRAY(CvPADLIST(cv))[0];
    // The first pad of the list holds the names, with targ as index. A slot past its end or
    // without a name gives null, and the warning then names no variable.
    if (!names || (SSize_t)targ > AvFILLp(names) || !AvARRAY(names)[targ]) return nullptr;
    // Works on a copy, because the steps below overwrite the sigil and add text, which must not
    // reach the pad's own name.
    Quon_sv_setsv_flags(name, AvARRAY(names)[targ], 0);
  }
  // An element is written with the scalar sigil, whatever the caller passed: "@a" with index 3
  // becomes "$a[3]", and "%h" becomes "$h{...}" with the key shortened for display.
  if (kind == S_FUV_AELEM) {
    SvPVX(name)[0] = '$';
    Quon_sv_catpvf(name, "[%ld]", (long)aindex);
  } else if (kind == S_FUV_HELEM) {
    SvPVX(name)[0] = '$';
    STRLEN klen;
    const char *k = SvPV_const(keyname, klen);
    SV *const shown = Quon_sv_2mortal(Quon_newSVpvn("", 0));
    Quon_pv_display(shown, k, klen, 0, 32);
    Quon_sv_catpvf(name, "{%s}", SvPVX(shown));
  } else if (kind == S_FUV_WITHIN) {
    Quon_sv_insert_flags(name, 0, 0, "within ", 7, 0);
  }
  return name;
}

static SV *S_find_hash_subscript(HV *hv, const SV *val) {
  // The search compares addresses, not values, and visits every entry, so hashes of more than 1000
  // keys are left alone. The shared undef is refused next because it can't tell one entry from
  // another.
  if (!hv || SvMAGICAL(hv) || !HvARRAY(hv) || HvUSEDKEYS(hv) > 1000) return nullptr;
  if (val == &QN_sv_undef || val == &QN_sv_placeholder) return nullptr;
  for (I32 i = (I32)HvMAX(hv); i >= 0; i--) {
    for (HE *entry = HvARRAY(hv)[i]; entry; entry = HeNEXT(entry)) {
      if (HeVAL(entry) != val) continue;
      if (HeKLEN(entry) == HEf_SVKEY) return Quon_sv_mortalcopy(HeKEY_sv(entry));
      return Quon_sv_2mortal(Quon_newSVhek(HeKEY_hek(entry)));
    }
  }
  return nullptr;
}

static SSize_t S_find_array_subscript(AV *av, const SV *val) {
  // Same limits as for hashes, with -1 for not found. If one scalar sits in several slots, the
  // highest index wins.
  if (!av || SvMAGICAL(av) || !AvARRAY(av) || AvFILLp(av) > 1000 || val == &QN_sv_undef) return -1;
  for (SSize_t i = AvFILLp(av); i >= 0; i--)
    if (AvARRAY(av)[i] == val) return i;
  return -1;
}

static inline OP *S_first(const OP *o) { return (o->op_flags & OPf_KIDS) ? cUNOPx(o)->op_first : nullptr; }
static inline OP *S_last(const OP *o) { return (o->op_flags & OPf_KIDS) ? cBINOPx(o)->op_last : nullptr; }
static inline GV *S_op_gv(const OP *o) { return (GV *)cSVOPx(o)->op_sv; }

static SV *S_find_uninit_var(const OP *obase, const SV *uninit_sv, bool match);

// The name of an element or the within form for an aggregate searched for
// the undefined value.
static SV *S_aggregate_name(GV *gv, char sigil, PADOFFSET targ, SV *agg, const SV *uninit_sv, bool match) {
  if (!agg) return nullptr;
  if (SvTYPE(agg) == SVt_PVHV) {
    SV *const key = S_find_hash_subscript((HV *)agg, uninit_sv);
    if (key) return S_varname(gv, '%', targ, key, 0, S_FUV_HELEM);
  } else {
    const SSize_t index = S_find_array_subscript((AV *)agg, uninit_sv);
    if (index >= 0) return S_varname(gv, '@', targ, nullptr, index, S_FUV_AELEM);
  }
  // Nothing in the aggregate is the undefined scalar. With match on that rules it out; otherwise
  // the tree has already pointed to this aggregate, so "within @a" is still worth saying.
  if (match) return nullptr;
  return S_varname(gv, sigil, targ, nullptr, 0, S_FUV_WITHIN);
}

// The general rule: one child worth searching is searched as it is; with
// several each is searched with match on.
static SV *S_search_children(const OP *obase, const SV *uninit_sv, bool match, const OP *start) {
  if (!(obase->op_flags & OPf_KIDS)) return nullptr;
  const OP *single = nullptr;
  int count = 0;
  for (const OP *kid = start; kid; kid = kid->op_sibling) {
    // Children that can't be the source are not counted. In "$x + 1" the constant drops out and $x
    // is named without a check; in "$x + $y" two remain, so each has to prove that it holds the
    // undefined scalar.
    if ((kid->op_type == OP_CONST && SvOK(cSVOPx(kid)->op_sv)) || (kid->op_type == OP_NULL && !(kid->op_flags & OPf_KIDS)) ||
        kid->op_type == OP_PUSHMARK)
      continue;
    single = kid;
    count++;
  }
  if (count == 1) return S_find_uninit_var(single, uninit_sv, match);
  for (const OP *kid = start; kid; kid = kid->op_sibling) {
    if (SV *name = S_find_uninit_var(kid, uninit_sv, true)) return name;
  }
  return nullptr;
}

// These ops can give or meet an undefined value that is not their operand's, as readlink does when
// it fails. A lone child is therefore no proof, and match is turned on for it.
static bool S_turns_match_on(int type) {
  switch (type) {
    case OP_RV2SV: case OP_PROTOTYPE: case OP_BACKTICK: case OP_UNDEF: case OP_NCMP: case OP_SMARTMATCH:
    case OP_SUBSTR: case OP_AEACH: case OP_EACH: case OP_UNPACK: case OP_SORT: case OP_CALLER:
    case OP_PIPE_OP: case OP_FILENO: case OP_BINMODE: case OP_TIED: case OP_GETC: case OP_SYSOPEN:
    case OP_SYSSEEK: case OP_SYSREAD: case OP_IOCTL: case OP_SEND: case OP_SOCKET: case OP_SOCKPAIR:
    case OP_BIND: case OP_CONNECT: case OP_LISTEN: case OP_ACCEPT: case OP_SHUTDOWN: case OP_SSOCKOPT:
    case OP_GETPEERNAME: case OP_FTRREAD: case OP_FTRWRITE: case OP_FTREXEC: case OP_FTEREAD:
    case OP_FTEWRITE: case OP_FTEEXEC: case OP_FTIS: case OP_FTSIZE: case OP_FTMTIME: case OP_FTATIME:
    case OP_FTCTIME: case OP_FTROWNED: case OP_FTEOWNED: case OP_FTZERO: case OP_FTSOCK: case OP_FTCHR:
    case OP_FTBLK: case OP_FTFILE: case OP_FTDIR: case OP_FTPIPE: case OP_FTSUID: case OP_FTSGID:
    case OP_FTSVTX: case OP_FTLINK: case OP_FTTTY: case OP_FTTEXT: case OP_FTBINARY: case OP_READLINK:
    case OP_OPEN_DIR: case OP_READDIR: case OP_TELLDIR: case OP_SEEKDIR: case OP_REWINDDIR:
    case OP_CLOSEDIR: case OP_GMTIME: case OP_ALARM: case OP_SEMGET: case OP_DOFILE: case OP_ENTEREVAL:
    case OP_GETLOGIN: case OP_CUSTOM:
      return true;
    default:
      return false;
  }
}

// The aggregate of an element op: a lexical, or a package variable under a
// dereference of a glob.
static bool S_element_aggregate(const OP *kid, GV **gvp, PADOFFSET *targp, SV **aggp) {
  *gvp = nullptr;
  *targp = 0;
  if (kid->op_type == OP_PADAV || kid->op_type == OP_PADHV) {
    *targp = kid->op_targ;
    *aggp = QN_curpad[kid->op_targ];
    return true;
  }
  if ((kid->op_type == OP_RV2AV || kid->op_type == OP_RV2HV) && S_first(kid) && S_first(kid)->op_type == OP_GV) {
    GV *const gv = S_op_gv(S_first(kid));
    *gvp = gv;
    *aggp = kid->op_type == OP_RV2AV ? (SV *)GvAV(gv) : (SV *)GvHV(gv);
    return true;
  }
  // *aggp is not set on this path, so callers may read it only after a true result. Even then it
  // can be null, when the glob has no such array or hash.
  return false;
}

static SV *S_find_uninit_var(const OP *obase, const SV *uninit_sv, bool match) {
  // With match on, a variable is identified by the address of its scalar. The shared undef and the
  // placeholder belong to no single variable, so the search ends here for them.
  if (!obase || (match && (!uninit_sv || uninit_sv == &QN_sv_undef || uninit_sv == &QN_sv_placeholder)))
    return nullptr;
  switch (obase->op_type) {
    case OP_RV2AV:
    case OP_RV2HV:
    case OP_PADAV:
    case OP_PADHV: {
      const bool is_hv = obase->op_type == OP_PADHV || obase->op_type == OP_RV2HV;
      GV *gv = nullptr;
      PADOFFSET targ = 0;
      SV *agg;
      if (obase->op_type == OP_PADAV || obase->op_type == OP_PADHV) {
        targ = obase->op_targ;
        agg = QN_curpad[targ];
      } else {
        const OP *kid = S_first(obase);
        if (!kid) return nullptr;
        // The aggregate is reached through an expression, as in "@$ref", so the reference itself
        // is searched.
        if (kid->op_type != OP_GV) return S_find_uninit_var(kid, uninit_sv, match);
        gv = S_op_gv(kid);
        agg = is_hv ? (SV *)GvHV(gv) : (SV *)GvAV(gv);
      }
      return S_aggregate_name(gv, is_hv ? '%' : '@', targ, agg, uninit_sv, match);
    }
    case OP_PADSV:
      if (match && QN_curpad[obase->op_targ] != uninit_sv) return nullptr;
      return S_varname(nullptr, '$', obase->op_targ, nullptr, 0, S_FUV_PLAIN);
    case OP_GVSV: {
      GV *const gv = S_op_gv(obase);
      if (!gv || (match && GvSV(gv) != uninit_sv)) return nullptr;
      return S_varname(gv, '$', 0, nullptr, 0, S_FUV_PLAIN);
    }
    case OP_AELEMFAST: {
      const SSize_t index = obase->op_private;
      // op_private holds the constant index. OPf_SPECIAL means a lexical array found through
      // op_targ; without it op_sv is the glob. Arrays with SvRMAGICAL set are not fetched from
      // when a match is required.
      if (obase->op_flags & OPf_SPECIAL) {
        AV *const av = (AV *)QN_curpad[obase->op_targ];
        if (match) {
          if (!av || SvRMAGICAL(av)) return nullptr;
          SV **const svp = Quon_av_fetch(av, index, 0);
          if (!svp || *svp != uninit_sv) return nullptr;
        }
        return S_varname(nullptr, '$', obase->op_targ, nullptr, index, S_FUV_AELEM);
      }
      GV *const gv = S_op_gv(obase);
      if (!gv) return nullptr;
      if (match) {
        AV *const av = GvAV(gv);
        if (!av || SvRMAGICAL(av)) return nullptr;
        SV **const svp = Quon_av_fetch(av, index, 0);
        if (!svp || *svp != uninit_sv) return nullptr;
      }
      return S_varname(gv, '$', 0, nullptr, index, S_FUV_AELEM);
    }
    case OP_EXISTS: {
      const OP *const kid = S_first(obase);
      // The element op under exists has been turned into OP_NULL, with its former type in op_targ.
      // Only its subscript is searched, not the element.
      if (kid && kid->op_type == OP_NULL && (kid->op_targ == OP_AELEM || kid->op_targ == OP_HELEM))
        return S_find_uninit_var(S_last(kid), uninit_sv, match);
      return nullptr;
    }
    case OP_AELEM:
    case OP_HELEM: {
      // If the element op is itself the one running, the undefined value was its subscript. If it
      // is an operand of the running op, as in "$a[$i] + 1", the element is the suspect and the
      // code below names it.
      if (QN_op == obase) return S_find_uninit_var(S_last(obase), uninit_sv, match);
      const OP *const kid = S_first(obase);
      GV *gv;
      PADOFFSET targ;
      SV *agg;
      if (!kid || !S_element_aggregate(kid, &gv, &targ, &agg)) return nullptr;
      const OP *const subscript = S_last(obase);
      if (subscript && subscript->op_type == OP_CONST && SvOK(cSVOPx(subscript)->op_sv)) {
        SV *const keysv = cSVOPx(subscript)->op_sv;
        if (match) {
          if (!agg || SvMAGICAL(agg)) return nullptr;
          if (obase->op_type == OP_HELEM) {
            HE *const he = (HE *)Quon_hv_common((HV *)agg, keysv, nullptr, 0, 0, 0, nullptr, 0);
            if (!he || HeVAL(he) != uninit_sv) return nullptr;
          } else {
            SV **const svp = Quon_av_fetch((AV *)agg, SvIV(keysv), 0);
            if (!svp || *svp != uninit_sv) return nullptr;
          }
        }
        return obase->op_type == OP_HELEM ? S_varname(gv, '%', targ, keysv, 0, S_FUV_HELEM)
                                           : S_varname(gv, '@', targ, nullptr, SvIV(keysv), S_FUV_AELEM);
      }
      // The subscript is not a constant, so its value is not known here. The element is looked for
      // by address instead, and failing that the name becomes "within %h" or "within @a".
      return S_aggregate_name(gv, obase->op_type == OP_HELEM ? '%' : '@', targ, agg, uninit_sv, match);
    }
    case OP_AASSIGN:
      return S_find_uninit_var(S_first(obase), uninit_sv, match);
    case OP_OPEN: {
      const OP *kid = S_first(obase);
      if (kid && kid->op_type == OP_PUSHMARK) kid = kid->op_sibling;
      // With a single argument, open takes the file name from the scalar of the same name as the
      // handle, so that scalar is the one to name.
      if (kid && !kid->op_sibling) {
        if (kid->op_type != OP_GV) return nullptr;
        GV *const gv = S_op_gv(kid);
        if (match && GvSV(gv) != uninit_sv) return nullptr;
        return S_varname(gv, '$', 0, nullptr, 0, S_FUV_PLAIN);
      }
      break;
    }
    case OP_MATCH:
    case OP_SUBST:
    case OP_TRANS:
      // Without OPf_STACKED the op works on an implicit target, which no child stands for, so it
      // is compared here before the children are searched.
      if (!(obase->op_flags & OPf_STACKED)) {
        SV *const defsv = (obase->op_private & OPpTARGET_MY) ? QN_curpad[obase->op_targ] : GvSVn(QN_defgv);
        if (defsv == uninit_sv) return Quon_sv_2mortal(Quon_newSVpvn("$_", 2));
      }
      break;
    case OP_PRTF:
    case OP_PRINT:
    case OP_SAY: {
      const OP *kid = S_first(obase);
      if (kid && kid->op_type == OP_PUSHMARK) kid = kid->op_sibling;
      // With OPf_STACKED the first argument is the file handle, which is not printed and so is
      // left out of the search.
      if (kid && (obase->op_flags & OPf_STACKED)) kid = kid->op_sibling;
      return S_search_children(obase, uninit_sv, true, kid);
    }
    case OP_FLIP:
    case OP_FLOP: {
      // A flip-flop can compare its constant operands with $. implicitly, so that variable is
      // checked although no child op reads it.
      GV *const gv = Quon_gv_fetchpvn_flags(".", 1, 0x80, SVt_PV);
      if (gv && GvSV(gv) == uninit_sv) return Quon_sv_2mortal(Quon_newSVpvn("$.", 2));
      break;
    }
    case OP_POS:
      if (!(obase->op_flags & OPf_MOD)) return nullptr;
      [[fallthrough]];
    case OP_CHOMP:
    case OP_SCHOMP:
      if (QN_rs && SvROK(QN_rs) && SvRV(QN_rs) == uninit_sv) return Quon_sv_2mortal(Quon_newSVpvn("${$/}", 5));
      break;
    case OP_ENTERSUB:
    case OP_GOTO:
      // The undefined value came out of the called code, so the arguments say nothing about its
      // origin.
      return nullptr;
    default:
      if (S_turns_match_on(obase->op_type)) match = true;
      break;
  }
  return S_search_children(obase, uninit_sv, match, S_first(obase));
}

extern "C" void Quon_report_uninit(const SV *uninit_sv) {
  if (!QN_op) {
    Quon_warner(packWARN(WARNCAT_41), S_warn_uninit, "", "", "");
    return;
  }
  // The search starts with match off, so a lone operand is named from the tree alone.
  SV *name = uninit_sv ? S_find_uninit_var(QN_op, uninit_sv, false) : nullptr;
  // The format has no space after "value", so the name brings its own: "$x" in an addition gives
  // "Use of uninitialized value $x in ..." and a missing name leaves no double space.
  if (name) Quon_sv_insert_flags(name, 0, 0, " ", 1, 0);
  const char *const desc = QN_op->op_type == OP_CUSTOM ? Quon_custom_op_desc(QN_op) : QN_op_desc[QN_op->op_type];
  Quon_warner(packWARN(WARNCAT_41), S_warn_uninit, name ? SvPVX(name) : "", " in ", desc);
}

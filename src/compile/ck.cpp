// Check routines: every new op passes through the routine its type names,
// which gives arguments their context, supplies defaults, rewrites ops into
// more specific forms and reports argument errors.
//
// A check routine gets an op just built around children that are complete
// (each checked when it was built) but not yet linked into an execution
// chain, and returns the op that stands for the construct from then on:
// the same op, or a replacement, in which case the old op has been freed
// or reused as a child. Callers use only the returned op. Constant
// folding runs on the result afterwards, unless the routine returned an
// already linked tree (op_next set).
//
// The argument shapes come from the op table: QN_opargs holds after
// OASHIFT one four-bit field per argument (kind in the low three bits,
// OA_OPTIONAL), and ck_fun walks them over the children after the
// pushmark, giving each its context (scalar, list, a reference to an
// aggregate, a handle, an lvalue). An op that takes $_ by default gets a
// DEFSV child here, so the run functions never look for a missing operand.
//
// Rewrites keep the child list consistent: a replaced child is unlinked
// with op_sibling cleared, its predecessor (or op_first) and, for ops with
// a last-child slot, op_last point at the replacement (see S_replace_kid).
// Argument errors are queued (yyerror), not thrown: the routine still
// returns a well-formed op so that the parse goes on and reports the
// errors that follow. A bareword constant carries OPpCONST_STRICT until a
// routine here finds it in a place where a bareword is a name (a handle, a
// class, a "*" or "\&" prototype argument, chdir's and truncate's first
// argument); dereferences record the strict-refs hint in force where they
// are compiled, since the run function judges it.
#include "quon.h"

#include <initializer_list>
#include <string>

// op_first is read behind the OPf_KIDS test because a childless op may be a bare OP that has no
// such slot; callers get null and must test for it.
static inline OP *S_first(const OP *o) { return (o->op_flags & OPf_KIDS) ? cUNOPx(o)->op_first : nullptr; }
// The type and its run function have to change together, or the op would still dispatch to its old
// routine. Flags, op_private and op_targ are left alone, so a caller that needs them reset does
// that itself.
static inline void S_retype(OP *o, unsigned type) {
  o->op_type = (U16)type;
  o->op_ppaddr = QN_ppaddr[type];
}
// Accepts null, so callers can pass a sibling link without testing it. OPpCONST_BARE is what tells
// an unquoted word from a quoted string, as both are OP_CONST.
static inline bool S_is_bareword(const OP *o) {
  return o && o->op_type == OP_CONST && (o->op_private & OPpCONST_BARE);
}
// Custom ops share the single type OP_CUSTOM, so the table, which is indexed by type, cannot tell
// them apart.
static const char *S_desc(const OP *o) {
  return o->op_type == OP_CUSTOM ? Quon_custom_op_desc(o) : QN_op_desc[o->op_type];
}

// Queues a parse error built from a format.
static void S_error(const char *pat, ...) __attribute__((format(printf, 1, 2)));
// The message lives in a temporary SV that is released once Quon_yyerror returns. Control then
// comes back, so the caller must still hand on a usable op.
static void S_error(const char *pat, ...) {
  va_list args;
  va_start(args, pat);
  SV *msg = Quon_vnewSVpvf(pat, &args);
  va_end(args);
  Quon_yyerror(SvPVX(msg));
  SvREFCNT_dec(msg);
}

// Returns its argument so that a check routine can report and leave in one statement.
static OP *S_too_many(OP *o) {
  S_error("Too many arguments for %s", S_desc(o));
  return o;
}

// The name is passed in because prototype errors in Quon_ck_subr name the called sub, while
// S_bad_type names the op. argnum counts from 1.
static void S_bad_type_named(int argnum, const char *name, const char *want, OP *kid) {
  S_error("Type of arg %d to %s must be %s (not %s)", argnum, name, want, S_desc(kid));
}

static void S_bad_type(int argnum, OP *o, const char *want, OP *kid) { S_bad_type_named(argnum, S_desc(o), want, kid); }

// The name text of a bareword constant.
static const char *S_bareword_name(OP *kid, STRLEN *len) {
  // The returned pointer is borrowed from the constant's SV, so it must be used before kid is
  // freed.
  SV *sv = cSVOPx(kid)->op_sv;
  return SvPV_const(sv, *len);
}

// GVFETCH_ADD creates a missing glob, so a handle or aggregate can be named here before anything
// has been stored in it.
static GV *S_fetch_bareword_glob(OP *kid, svtype type) {
  STRLEN len;
  const char *name = S_bareword_name(kid, &len);
  return Quon_gv_fetchpvn_flags(name, len, GVFETCH_ADD, type);
}

// Replaces `kid` (a child of o, after `prev`, or first when prev is NULL)
// by `replacement`.
static void S_replace_kid(OP *o, OP *prev, OP *kid, OP *replacement) {
  // The following link is taken from kid, so kid must still be linked to its successor when this
  // is called, or the caller must set the replacement's link afterwards, as S_ck_fun_cvref does.
  // kid is unlinked but not freed: the caller either frees it or has already made it a child of
  // the replacement.
  replacement->op_sibling = kid->op_sibling;
  if (prev)
    prev->op_sibling = replacement;
  else
    cUNOPx(o)->op_first = replacement;
  // Only ops with two or more child slots record a last child; an op of a
  // "base op or unop" class (close FH, eof FH, fileno FH) is a plain UNOP.
  const U32 cls = QN_opargs[o->op_type] & OA_CLASS_MASK;
  // Reading op_last on a one-child op would read beyond its structure, hence the test of the op's
  // class first.
  const bool has_last = cls == OA_BINOP || cls == OA_LISTOP || cls == OA_PMOP || cls == OA_LOOP;
  if (has_last && cLISTOPx(o)->op_last == kid) cLISTOPx(o)->op_last = replacement;
  kid->op_sibling = nullptr;
}

// A handle position that makes a handle in the variable at run time.
static bool S_is_handle_constructor(unsigned type, int argnum) {
  // argnum counts from 1, after the pushmark. pipe and socketpair create two handles, so for
  // pipe(my $r, my $w) both positions qualify; for open just the first does.
  switch (type) {
    case OP_OPEN: case OP_SELECT: case OP_SYSOPEN: case OP_SOCKET: case OP_ACCEPT: case OP_OPEN_DIR:
      return argnum == 1;
    case OP_PIPE_OP: case OP_SOCKPAIR:
      return argnum == 1 || argnum == 2;
    default:
      return false;
  }
}

// The name a handle created in a variable is given.
static SV *S_handle_name(OP *kid) {
  // The name is borrowed from the pad's name list, and callers copy it. An offset beyond the list,
  // or a slot without a string name, yields null.
  auto padname = [](PADOFFSET ix) -> SV * {
    SV *name = QN_comppad_name && (SSize_t)ix <= AvFILLp(QN_comppad_name) ? AvARRAY(QN_comppad_name)[ix] : nullptr;
    return name && name != &QN_sv_undef && SvPOK(name) ? name : nullptr;
  };
  // A pad name includes its sigil ("$fh") whereas a glob name does not ("fh"); S_ck_fun_fileref
  // looks at the first character and adds the missing "$". The caller owns the returned SV.
  if (kid->op_type == OP_PADSV) {
    SV *name = padname(kid->op_targ);
    return name ? Quon_newSVpvn(SvPVX(name), SvCUR(name)) : nullptr;
  }
  if (kid->op_type == OP_RV2SV) {
    OP *gvop = S_first(kid);
    if (gvop && gvop->op_type == OP_GV) {
      GV *gv = (GV *)cSVOPx(gvop)->op_sv;
      return Quon_newSVpvn(GvNAME(gv), (STRLEN)GvNAMELEN(gv));
    }
    return nullptr;
  }
  if (kid->op_type == OP_AELEM || kid->op_type == OP_HELEM) {
    OP *agg = S_first(kid);
    const bool hash = kid->op_type == OP_HELEM;
    SV *name = nullptr;
    if (agg && (agg->op_type == OP_RV2AV || agg->op_type == OP_RV2HV) && S_first(agg) &&
        S_first(agg)->op_type == OP_GV) {
      GV *gv = (GV *)cSVOPx(S_first(agg))->op_sv;
      name = Quon_newSVpvn(GvNAME(gv), (STRLEN)GvNAMELEN(gv));
    } else if (agg && (agg->op_type == OP_PADAV || agg->op_type == OP_PADHV)) {
      SV *pn = padname(agg->op_targ);
      // Skips the sigil of the aggregate, so "@fhs" gives "fhs". The element text then becomes
      // "fhs[...]" and finally "$fhs[...]".
      if (pn) name = Quon_newSVpvn(SvPVX(pn) + 1, SvCUR(pn) - 1);
    }
    // The subscript's value is not known while compiling, so a literal "..." stands in the
    // brackets. An element of an unnamed aggregate gets the fixed text.
    SV *text = name ? Quon_newSVpvf("%s%c...%c", SvPVX(name), hash ? '{' : '[', hash ? '}' : ']')
                    : Quon_newSVpvn(STR_WITH_LEN("__ANONIO__"));
    SvREFCNT_dec(name);
    // This is more than naming: the element is put in lvalue context because the new handle will
    // be stored in it. S_handle_name therefore has to be called just for positions that create a
    // handle.
    Quon_mod(kid, OP_RV2GV);
    return text;
  }
  return nullptr;
}

// Makes sure a handle argument is a GV or RV2GV op: those two pass through, a bareword becomes its
// glob, and other expressions are wrapped in an RV2GV. The result is the op now in the child list,
// and Quon_ck_fun must go on from it because kid may have been freed.
static OP *S_ck_fun_fileref(OP *o, OP *prev, OP *kid, int argnum) {
  if (kid->op_type == OP_GV || kid->op_type == OP_RV2GV) return kid;
  if (S_is_bareword(kid)) {
    GV *gv = S_fetch_bareword_glob(kid, SVt_PVIO);
    OP *gvop = Quon_newGVOP(OP_GV, 0, gv);
    S_replace_kid(o, prev, kid, gvop);
    Quon_op_free(kid);
    return gvop;
  }
  // Something like close(<FH>) passes a line read where the handle belongs. The error is queued
  // and the child stays in place, so the walk over the arguments can continue.
  if (kid->op_type == OP_READLINE) {
    S_bad_type(argnum, o, "HANDLE", kid);
    return kid;
  }
  // Zero doubles as the mark of a handle-creating position and is tested below. The first argument
  // of open gets 0, OPpDEREF and perhaps a name; the argument of close gets OPf_SPECIAL and
  // neither of the others.
  const I32 flags = S_is_handle_constructor(o->op_type, argnum) ? 0 : OPf_SPECIAL;
  // kid is cut from its following siblings while it is wrapped, so that the new RV2GV has it as
  // its sole child.
  OP *const next_sibling = kid->op_sibling;
  kid->op_sibling = nullptr;
  SV *name = flags ? nullptr : S_handle_name(kid);
  OP *rv2gv = Quon_newUNOP(OP_RV2GV, flags, Quon_scalar(kid));
  if (!flags) {
    rv2gv->op_private |= OPpDEREF;
    if (name) {
      // The compile-time name reaches run time in a pad temporary, whose offset is kept in
      // op_targ.
      const PADOFFSET targ = Quon_pad_alloc(OP_RV2GV, SVs_PADTMP);
      SV *slot = QN_curpad[targ];
      if (SvPVX(name)[0] == '$')
        Quon_sv_setpvn(slot, SvPVX(name), SvCUR(name));
      else
        Quon_sv_setpvf(slot, "$%s", SvPVX(name));
      rv2gv->op_targ = targ;
    }
  }
  SvREFCNT_dec(name);
  // S_replace_kid copies this link into the replacement and then clears it, so kid ends up as the
  // RV2GV's only child while the later arguments stay attached to o.
  kid->op_sibling = next_sibling;
  S_replace_kid(o, prev, kid, rv2gv);
  rv2gv->op_sibling = next_sibling;
  return Quon_scalar(rv2gv);
}

// Handles an argument that must be an array or, with hash set, a hash. Returns the op that now
// holds the position, which differs from kid when a bareword was expanded.
static OP *S_ck_fun_aggregate(OP *o, OP *prev, OP *kid, int argnum, bool hash, int kinds_after) {
  const unsigned type = o->op_type;
  if (!hash && (type == OP_PUSH || type == OP_UNSHIFT) && !kid->op_sibling && kinds_after >= 0 &&
      Quon_ckwarn(WARNCAT_28))
    Quon_warner(WARNCAT_28, "Useless use of %s with no values", S_desc(o));
  // A bareword here is taken as the aggregate's name: push foo, 1 works on @foo. The warning
  // prints the constant's own string, so it has to come before the constant is freed.
  if (S_is_bareword(kid)) {
    GV *gv = S_fetch_bareword_glob(kid, hash ? SVt_PVHV : SVt_PVAV);
    OP *ref = hash ? Quon_newHVREF(Quon_newGVOP(OP_GV, 0, gv)) : Quon_newAVREF(Quon_newGVOP(OP_GV, 0, gv));
    if (Quon_ckwarn_d(WARNCAT_02)) {
      if (hash)
        Quon_warner(WARNCAT_02, "Hash %%%-p missing the %% in argument %ld of %s()", (void *)cSVOPx(kid)->op_sv,
                    (long)argnum, S_desc(o));
      else
        Quon_warner(WARNCAT_02, "Array @%-p missing the @ in argument %ld of %s()", (void *)cSVOPx(kid)->op_sv,
                    (long)argnum, S_desc(o));
    }
    S_replace_kid(o, prev, kid, ref);
    Quon_op_free(kid);
    kid = ref;
  } else if (hash ? (kid->op_type != OP_RV2HV && kid->op_type != OP_PADHV)
                  : (kid->op_type != OP_RV2AV && kid->op_type != OP_PADAV)) {
    // The error is queued and the unsuitable child still goes through Quon_mod below, which leaves
    // the list whole for the arguments that follow.
    S_bad_type(argnum, o, hash ? "hash" : "array", kid);
  }
  Quon_mod(kid, (I32)type);
  return kid;
}

// Wraps code that the op will run by itself, such as the expression of grep EXPR, LIST, in a null
// op. The wrapper's op_next points to itself and the body is threaded separately, so the body is
// not run as a part of the argument list.
static OP *S_ck_fun_cvref(OP *o, OP *prev, OP *kid) {
  OP *const next_sibling = kid->op_sibling;
  kid->op_sibling = nullptr;
  // The op is built by hand, without a constructor or check routine. calloc zeroes the fields that
  // are not set below.
  UNOP *wrapper = (UNOP *)calloc(1, sizeof(UNOP));
  if (!wrapper) Quon_write_no_mem();
  wrapper->op_type = OP_NULL;
  wrapper->op_ppaddr = QN_ppaddr[OP_NULL];
  wrapper->op_flags = OPf_KIDS;
  wrapper->op_first = kid;
  wrapper->op_next = (OP *)wrapper;
  Quon_linklist(kid);
  S_replace_kid(o, prev, kid, (OP *)wrapper);
  // kid's own link was cleared before S_replace_kid copied it, so the saved successor has to be
  // put back here or the remaining arguments would drop off.
  wrapper->op_sibling = next_sibling;
  return (OP *)wrapper;
}

// The general check that most routines here end in. It consumes the argument kinds four bits at a
// time alongside the children: for a scalar and an optional scalar, kinds holds both fields, then
// the second, then 0. Children left when kinds is 0 mean too many arguments; a required field left
// when the children run out means too few. The result can be a new op, so a caller that needs the
// type afterwards must save it first.
extern "C" OP *Quon_ck_fun(OP *o) {
  const unsigned type = o->op_type;
  U32 kinds = QN_opargs[type] >> OASHIFT;
  // OPf_STACKED says that the first argument was written without a comma after it. That is legal
  // if the first field is optional and the second exists and is required; the first is then known
  // to be present, so its optional bit is dropped.
  if (o->op_flags & OPf_STACKED) {
    if ((kinds & OA_OPTIONAL) && (kinds >> 4) && !((kinds >> 4) & OA_OPTIONAL)) {
      kinds &= ~(U32)OA_OPTIONAL;
    } else {
      S_error("Missing comma after first argument to %s function", S_desc(o));
      return o;
    }
  }
  int numargs = 0;
  if (o->op_flags & OPf_KIDS) {
    OP *prev = nullptr;
    OP *kid = cUNOPx(o)->op_first;
    // The mark may already have been nulled, in which case op_targ still tells what it was.
    if (kid->op_type == OP_PUSHMARK || (kid->op_type == OP_NULL && kid->op_targ == OP_PUSHMARK)) {
      prev = kid;
      kid = kid->op_sibling;
    }
    // kid can be null here only after a mark was skipped, since OPf_KIDS promises a first child;
    // prev is therefore that mark and can be linked from.
    if (!kid && (QN_opargs[type] & OA_DEFGV)) {
      kid = Quon_newDEFSVOP();
      prev->op_sibling = kid;
      cLISTOPx(o)->op_last = kid;
    }
    while (kid && kinds) {
      ++numargs;
      const U32 kind = kinds & 7;
      const U32 rest = kinds >> 4;
      switch (kind) {
        case OA_SCALAR:
          // A lone OP_LIST in the place of the single scalar argument means several values were
          // given, as in length(1, 2). OP_SCALAR is exempt from this test.
          if (numargs == 1 && !rest && kid->op_type == OP_LIST && type != OP_SCALAR) return S_too_many(o);
          Quon_scalar(kid);
          break;
        case OA_LIST:
          // A list in last place takes whatever children remain. kinds deliberately stays nonzero,
          // and the shortage test at the end lets a list through, so an empty or exhausted list is
          // no error. The whole list adds one to numargs.
          if (!rest) {
            kid = nullptr;
            continue;
          }
          Quon_list(kid);
          break;
        case OA_AVREF:
        case OA_HVREF:
          kid = S_ck_fun_aggregate(o, prev, kid, numargs, kind == OA_HVREF, 0);
          break;
        case OA_CVREF:
          kid = S_ck_fun_cvref(o, prev, kid);
          break;
        case OA_FILEREF:
          kid = S_ck_fun_fileref(o, prev, kid, numargs);
          break;
        case OA_SCALARREF:
          Quon_mod(Quon_scalar(kid), (I32)type);
          break;
        default:
          break;
      }
      // The helpers return the op that is now in the chain, so prev and the next kid must be taken
      // from the updated pointer, not from the child the step started with.
      kinds = rest;
      prev = kid;
      kid = kid->op_sibling;
    }
    if (kid) return S_too_many(o);
    // The argument count goes into the low bits of op_private, where Quon_ck_substr, for one,
    // reads it to recognise its four-argument form. Routines that use those bits for flags clear
    // them afterwards, as Quon_ck_delete does.
    o->op_private |= (U8)numargs;
    Quon_listkids(o);
  } else if (QN_opargs[type] & OA_DEFGV) {
    // An op built without children has no slot for one, so it is freed and a one-child op of the
    // same type takes its place. type was saved at the top and stays valid after the free.
    Quon_op_free(o);
    return Quon_newUNOP((I32)type, 0, Quon_newDEFSVOP());
  }
  if (kinds) {
    while (kinds & OA_OPTIONAL) kinds >>= 4;
    // Optional fields have been shifted off by now. If just optional ones were left, kinds is 0
    // and nothing is reported; a required scalar still in the low bits is the missing argument.
    if (kinds && (kinds & 7) != OA_LIST) S_error("Not enough arguments for %s", S_desc(o));
  }
  return o;
}

extern "C" OP *Quon_ck_die(OP *o) { return Quon_ck_fun(o); }
extern "C" OP *Quon_ck_exit(OP *o) { return Quon_ck_fun(o); }

extern "C" OP *Quon_ck_anoncode(OP *o) {
  SVOP *svop = cSVOPx(o);
  // The code body moves into the pad and the op keeps just its offset. op_sv is cleared below
  // because the pad holds the body from here on, and freeing the op must not release it.
  svop->op_targ = Quon_pad_add_anon(svop->op_sv, o->op_type);
  svop->op_sv = nullptr;
  return o;
}

// The range test depends on the comparison ops being numbered consecutively from OP_LT to
// OP_I_NCMP. Parentheses show that the grouping was meant, so such an operand does not count.
static bool S_is_numeric_comparison(const OP *o) {
  return o && o->op_type >= OP_LT && o->op_type <= OP_I_NCMP && !(o->op_flags & OPf_PARENS);
}

extern "C" OP *Quon_ck_bitop(OP *o) {
  // This is an assignment, not an OR: private bits set earlier are dropped and one hint bit is
  // kept.
  o->op_private = (U8)(QN_hints & 0x1);
  const unsigned type = o->op_type;
  // Comparison binds tighter than the bitwise operators, so $x & $y == $z means $x & ($y == $z).
  // The assignment forms are left out because with $x &= $y == $z the comparison is naturally the
  // operand.
  if ((type == OP_BIT_AND || type == OP_BIT_XOR || type == OP_BIT_OR) && !(o->op_flags & OPf_STACKED)) {
    OP *left = cBINOPx(o)->op_first;
    OP *right = left ? left->op_sibling : nullptr;
    if ((S_is_numeric_comparison(left) || S_is_numeric_comparison(right)) && Quon_ckwarn(WARNCAT_33))
      Quon_warner(WARNCAT_33, "Possible precedence problem on bitwise %c operator",
                  type == OP_BIT_AND ? '&' : type == OP_BIT_XOR ? '^' : '|');
  }
  return o;
}

extern "C" OP *Quon_ck_concat(OP *o) {
  // In $x . $y . $z the inner result is a temporary, and OPf_STACKED lets the outer op append to
  // it instead of copying. That would alter a variable if the inner op wrote into a lexical
  // (OPpTARGET_MY) or was itself an appending assignment (its first operand has OPf_MOD), so both
  // cases are excluded.
  OP *kid = cUNOPx(o)->op_first;
  if (kid->op_type == OP_CONCAT && !(kid->op_private & OPpTARGET_MY) &&
      !(cUNOPx(kid)->op_first->op_flags & OPf_MOD))
    o->op_flags |= OPf_STACKED;
  return o;
}

// refgen, chop and chomp of a single scalar become their scalar forms; the
// operand list loses its mark. Anything else keeps the list form.
extern "C" OP *Quon_ck_spair(OP *o) {
  if (o->op_flags & OPf_KIDS) {
    o = Quon_ck_fun(o);
    Quon_modkids(o, o->op_type);
    OP *list = cUNOPx(o)->op_first;
    OP *pushmark = list && (list->op_flags & OPf_KIDS) ? cLISTOPx(list)->op_first : nullptr;
    if (pushmark && pushmark->op_type == OP_PUSHMARK) {
      OP *only = pushmark->op_sibling;
      if (only) {
        const unsigned kt = only->op_type;
        // The list form stays for several operands, for an operand that does not return a single
        // scalar, and for whole arrays and hashes, whose elements are handled one by one. The op
        // returned here has already been through Quon_ck_fun.
        if (only->op_sibling || !(QN_opargs[kt] & OA_RETSCALAR) || kt == OP_PADAV || kt == OP_PADHV ||
            kt == OP_RV2AV || kt == OP_RV2HV)
          return o;
      }
      // The mark is unlinked before it is freed, and the list then starts at the operand itself,
      // because the scalar form runs without a mark.
      pushmark->op_sibling = nullptr;
      Quon_op_free(pushmark);
      cLISTOPx(list)->op_first = only;
    }
  }
  // Relies on the op table placing each scalar form directly after its list form. The second
  // Quon_ck_fun is needed because the new type has its own argument shape.
  S_retype(o, o->op_type + 1u);
  return Quon_ck_fun(o);
}

extern "C" OP *Quon_ck_delete(OP *o) {
  o = Quon_ck_fun(o);
  // Wipes the argument count that Quon_ck_fun stored, since the same field now carries the slice
  // and local flags.
  o->op_private = 0;
  if (!(o->op_flags & OPf_KIDS)) return o;
  OP *kid = cUNOPx(o)->op_first;
  // Two flags describe the operand: OPf_SPECIAL for an array, OPpSLICE for a slice. Thus delete
  // @a[1,2] gets both, delete @h{"x","y"} gets OPpSLICE, delete $a[0] gets OPf_SPECIAL and delete
  // $h{x} gets neither. Other operands croak at once instead of queuing an error.
  switch (kid->op_type) {
    case OP_ASLICE:
      o->op_flags |= OPf_SPECIAL;
      [[fallthrough]];
    case OP_HSLICE:
      o->op_private |= OPpSLICE;
      break;
    case OP_AELEM:
      o->op_flags |= OPf_SPECIAL;
      [[fallthrough]];
    case OP_HELEM:
      break;
    default:
      Quon_croak("%s argument is not a HASH or ARRAY element or slice", S_desc(o));
  }
  // Carries the local of delete local over to the delete op, because the element op that held it
  // is nulled next.
  if (kid->op_private & OPpLVAL_INTRO) o->op_private |= OPpLVAL_INTRO;
  // The element op must not fetch the value. Nulled, it leaves its children to push the container
  // and the key, which delete then uses itself.
  Quon_op_null(kid);
  return o;
}

extern "C" OP *Quon_ck_exists(OP *o) {
  o = Quon_ck_fun(o);
  if (!(o->op_flags & OPf_KIDS)) return o;
  OP *kid = cUNOPx(o)->op_first;
  // For exists &name, Quon_doref turns the call into an RV2CV so that the sub is looked up and not
  // run. If that fails while errors are already queued, the croak is skipped and the earlier
  // errors get reported.
  if (kid->op_type == OP_ENTERSUB) {
    Quon_doref(kid, o->op_type, false);
    if (kid->op_type != OP_RV2CV && !Quon_parser_error_count())
      Quon_croak("%s argument is not a subroutine name", S_desc(o));
    o->op_private |= OPpEXISTS_SUB;
  } else if (kid->op_type == OP_AELEM) {
    o->op_flags |= OPf_SPECIAL;
  } else if (kid->op_type != OP_HELEM) {
    Quon_croak("%s argument is not a HASH or ARRAY element or a subroutine", S_desc(o));
  }
  // As in Quon_ck_delete, the operand op is nulled so that exists receives the container and key,
  // or the sub, and no element is fetched.
  Quon_op_null(kid);
  return o;
}

// Three spellings arrive here: eof without parentheses has no child and is returned unchanged,
// eof() has a stub child and is rebuilt over the ARGV glob with OPf_SPECIAL, and eof(FH) goes
// straight to the general check.
extern "C" OP *Quon_ck_eof(OP *o) {
  if (!(o->op_flags & OPf_KIDS)) return o;
  if (cLISTOPx(o)->op_first->op_type == OP_STUB) {
    const I32 type = o->op_type;
    Quon_op_free(o);
    o = Quon_newUNOP(type, OPf_SPECIAL, Quon_newGVOP(OP_GV, 0, QN_argvgv));
  }
  return Quon_ck_fun(o);
}

extern "C" OP *Quon_ck_exec(OP *o) {
  if (o->op_flags & OPf_STACKED) {
    // With OPf_STACKED the program to run comes first, as in exec {$prog} @args. Quon_ck_fun
    // treats that position as a handle and may wrap it in an RV2GV; nulling the wrapper brings
    // back the plain value.
    o = Quon_ck_fun(o);
    OP *kid = cUNOPx(o)->op_first->op_sibling;
    if (kid && kid->op_type == OP_RV2GV) Quon_op_null(kid);
  } else {
    // Without a separate program operand there is no argument shape to enforce, so the children
    // just get list context.
    Quon_listkids(o);
  }
  return o;
}

extern "C" OP *Quon_ck_lfun(OP *o) {
  // The type is saved because Quon_ck_fun may free o and return another op. The children are then
  // marked as modified by an op of this type.
  const I32 type = o->op_type;
  return Quon_modkids(Quon_ck_fun(o), type);
}

// Marks each child as a place being referred to, not merely read. A null op or one without
// children comes back untouched.
static OP *S_refkids(OP *o, I32 type) {
  if (o && (o->op_flags & OPf_KIDS))
    for (OP *kid = cUNOPx(o)->op_first; kid; kid = kid->op_sibling) Quon_doref(kid, type, true);
  return o;
}

extern "C" OP *Quon_ck_rfun(OP *o) {
  const I32 type = o->op_type;
  return S_refkids(Quon_ck_fun(o), type);
}

extern "C" OP *Quon_ck_index(OP *o) {
  if (o->op_flags & OPf_KIDS) {
    OP *kid = cLISTOPx(o)->op_first->op_sibling;  // the searched string
    if (kid) kid = kid->op_sibling;
    // After the mark and the searched string comes the text to look for. If that is constant, its
    // search data is built once here and not on each run.
    if (kid && kid->op_type == OP_CONST) Quon_fbm_compile(cSVOPx(kid)->op_sv, 0);
  }
  return Quon_ck_fun(o);
}

extern "C" OP *Quon_ck_defined(OP *o) {
  // This block just warns; the op goes on to Quon_ck_rfun whatever the operand is.
  if ((o->op_flags & OPf_KIDS) && Quon_ckwarn_d(WARNCAT_02)) {
    switch (cUNOPx(o)->op_first->op_type) {
      case OP_PADAV:
      case OP_AASSIGN:
        Quon_warner(WARNCAT_02, "defined(@array) is deprecated");
        Quon_warner(WARNCAT_02, "\t(Maybe you should just omit the defined()?)\n");
        break;
      case OP_RV2HV:
      case OP_PADHV:
        Quon_warner(WARNCAT_02, "defined(%%hash) is deprecated");
        Quon_warner(WARNCAT_02, "\t(Maybe you should just omit the defined()?)\n");
        break;
      default:
        break;
    }
  }
  return Quon_ck_rfun(o);
}

extern "C" OP *Quon_ck_readline(OP *o) {
  if (o->op_flags & OPf_KIDS) return o;
  Quon_op_free(o);
  // A readline without an operand reads from the ARGV glob. The replacement passes through this
  // routine again while it is built and, now having a child, is returned as it is.
  return Quon_newUNOP(OP_READLINE, 0, Quon_newGVOP(OP_GV, 0, QN_argvgv));
}

extern "C" OP *Quon_ck_listiob(OP *o) {
  // Guarantees a list with a pushmark in front, which the lines below use without testing.
  if (!(o->op_flags & OPf_KIDS)) o = Quon_force_list(o);
  OP *pushmark = cLISTOPx(o)->op_first;
  OP *kid = pushmark->op_sibling;
  // With OPf_STACKED the handle comes first after the mark, so the data, if there is some, starts
  // one further on.
  if (o->op_flags & OPf_STACKED) {
    kid = kid ? kid->op_sibling : nullptr;
  } else if (kid && !kid->op_sibling && S_is_bareword(kid)) {
    // The only argument is a bareword: it is the handle.
    o->op_flags |= OPf_STACKED;
    pushmark->op_sibling = nullptr;
    // Traced for print STDOUT; the children go from mark, STDOUT to mark, RV2GV(STDOUT). Setting
    // kid to null then makes the line after this block append $_, which is what gets printed.
    OP *handle = Quon_newUNOP(OP_RV2GV, OPf_REF, kid);
    pushmark->op_sibling = handle;
    cLISTOPx(o)->op_last = handle;
    kid = nullptr;
  }
  if (!kid) Quon_append_elem(o->op_type, o, Quon_newDEFSVOP());
  return Quon_listkids(o);
}

extern "C" OP *Quon_ck_smartmatch(OP *o) {
  if (o->op_flags & OPf_SPECIAL) return o;
  OP *first = cBINOPx(o)->op_first;
  OP *second = first->op_sibling;
  // The operands are taken apart because Quon_ref_array_or_hash may return a different op for
  // either. Arrays and hashes are compared through references, so @a ~~ %h keeps two operands and
  // does not flatten them. The links and op_last are then rebuilt from the results.
  first->op_sibling = nullptr;
  first = Quon_ref_array_or_hash(first);
  second = Quon_ref_array_or_hash(second);
  first->op_sibling = second;
  cBINOPx(o)->op_first = first;
  cBINOPx(o)->op_last = second;
  for (OP *kid : {first, second})
    if (kid->op_type == OP_MATCH) S_retype(kid, OP_QR);
  return o;
}

extern "C" OP *Quon_ck_match(OP *o) {
  // Looks for a lexical $_ that the match should use as its default target. qr is left out because
  // it builds a pattern and matches nothing.
  if (o->op_type != OP_QR && QN_compcv && SvTYPE(QN_compcv) == SVt_PVCV) {
    const PADOFFSET offset = Quon_pad_findmy("$_", 2, 0);
    if (offset != NOT_IN_PAD) {
      SV *name = AvARRAY(QN_comppad_name)[offset];
      // An "our $_" is also listed among the pad names but refers to the package variable, so it
      // does not count as lexical. Both flag bits have to be set for a name to be an "our" one,
      // hence the comparison with the full mask.
      if ((SvFLAGS(name) & (SVpad_NAME | SVpad_OUR)) != (SVpad_NAME | SVpad_OUR)) {
        o->op_targ = offset;
        o->op_private |= OPpTARGET_MY;
      }
    }
  }
  if (o->op_type == OP_MATCH || o->op_type == OP_QR) o->op_private |= OPpRUNTIME;
  return o;
}

extern "C" OP *Quon_ck_method(OP *o) {
  OP *kid = cUNOPx(o)->op_first;
  // A method name computed at run time keeps the general op.
  if (kid->op_type != OP_CONST) return o;
  SV *sv = cSVOPx(kid)->op_sv;
  STRLEN len;
  const char *name = SvPV_const(sv, len);
  // A name with a package part, such as SUPER::new or the older form with an apostrophe, needs the
  // general lookup. Just plain names can become METHOD_NAMED.
  if (memchr(name, ':', len) || memchr(name, '\'', len)) return o;
  SV *shared;
  // These two flags together mark a string that already is a shared hash key. It is moved, not
  // copied, and op_sv is cleared so that freeing the old op below does not release it.
  if ((SvFLAGS(sv) & (SVf_READONLY | SVf_FAKE)) == (SVf_READONLY | SVf_FAKE)) {
    shared = sv;
    cSVOPx(kid)->op_sv = nullptr;
  } else {
    // Packages keep their names' bytes as written, UTF-8 or not: a name of
    // Latin-1 characters made into a Latin-1 key would miss the sub.
    shared = Quon_newSVpvn_share(name, (I32)len, 0);
  }
  // Must come after the shared key exists, because name still points into the old constant's
  // string.
  Quon_op_free(o);
  return Quon_newSVOP(OP_METHOD_NAMED, 0, shared);
}

extern "C" OP *Quon_ck_open(OP *o) {
  if (o->op_type == OP_BACKTICK) {
    if (o->op_flags & OPf_KIDS) return o;
    Quon_op_free(o);
    return Quon_newUNOP(OP_BACKTICK, 0, Quon_newDEFSVOP());
  }
  if (o->op_flags & OPf_KIDS) {
    // In open(FH, ">&", STDOUT) the last argument is a bareword that names the handle to
    // duplicate, so strict must accept it. third is found by two steps from the mark: mark,
    // handle, mode. The bareword has to follow the mode directly, and the mode must be a constant
    // starting with ">&"; "<" or ">" alone leaves strict in force.
    OP *last = cLISTOPx(o)->op_last;
    OP *third = cLISTOPx(o)->op_first;
    for (int i = 0; third && i < 2; ++i) third = third->op_sibling;
    if (last && S_is_bareword(last) && (last->op_private & OPpCONST_STRICT) && third &&
        third->op_type == OP_CONST && third->op_sibling == last) {
      STRLEN len;
      const char *mode = SvPV_const(cSVOPx(third)->op_sv, len);
      if (len >= 2 && mode[0] == '>' && mode[1] == '&') last->op_private &= ~OPpCONST_STRICT;
    }
  }
  return Quon_ck_fun(o);
}

extern "C" OP *Quon_ck_repeat(OP *o) {
  OP *left = cBINOPx(o)->op_first;
  // Parentheses decide the meaning: (1, 2) x 3 repeats the list and gives six elements, while "ab"
  // x 3 repeats the string.
  if (left->op_flags & OPf_PARENS) {
    o->op_private |= OPpREPEAT_DOLIST;
    OP *right = left->op_sibling;
    // The right operand is unhooked while the left one is made into a list, so that it does not
    // end up inside that list; the two are linked again just below.
    left->op_sibling = nullptr;
    left = Quon_force_list(left);
    left->op_sibling = right;
    cBINOPx(o)->op_first = left;
  } else {
    Quon_scalar(o);
  }
  return o;
}

extern "C" OP *Quon_ck_return(OP *o) {
  OP *first = cLISTOPx(o)->op_first;
  OP *kid = first ? first->op_sibling : nullptr;
  if (QN_compcv && (CvFLAGS(QN_compcv) & CVf_LVALUE)) {
    // In an lvalue sub the returned expressions may be assigned to by the caller, so they get
    // lvalue context.
    for (; kid; kid = kid->op_sibling) Quon_mod(kid, OP_LEAVESUBLV);
    return o;
  }
  for (; kid; kid = kid->op_sibling) {
    // The other case of interest is a null op, flagged special, over a complete block. Both flags
    // must be present, so ordinary nulled ops are passed by.
    if (kid->op_type != OP_NULL || (kid->op_flags & (OPf_SPECIAL | OPf_KIDS)) != (OPf_SPECIAL | OPf_KIDS))
      continue;
    OP *leave = cUNOPx(kid)->op_first;
    if (leave->op_type == OP_LEAVE && (leave->op_flags & OPf_KIDS))
      cLISTOPx(leave)->op_first->op_flags |= OPf_SPECIAL;  // the block takes the caller's context
  }
  return o;
}

extern "C" OP *Quon_ck_select(OP *o) {
  if (o->op_flags & OPf_KIDS) {
    OP *kid = cLISTOPx(o)->op_first->op_sibling;
    // More than one argument means the select that waits on descriptors, which is a different op.
    // The type has to change before Quon_ck_fun, which picks the argument shape by type.
    if (kid && kid->op_sibling) {
      S_retype(o, OP_SSELECT);
      return Quon_fold_constants(Quon_ck_fun(o));
    }
  }
  o = Quon_ck_fun(o);
  OP *kid = (o->op_flags & OPf_KIDS) ? cLISTOPx(o)->op_first->op_sibling : nullptr;
  // Clears the strict-refs bit on the handle, so that select accepts a handle given by its name in
  // a string.
  if (kid && kid->op_type == OP_RV2GV) kid->op_private &= ~0x2;
  return o;
}

extern "C" OP *Quon_ck_shift(OP *o) {
  const I32 type = o->op_type;
  if (!(o->op_flags & OPf_KIDS)) {
    Quon_op_free(o);
    // With no operand the default array depends on the code being compiled: a CV flagged
    // CVf_UNIQUE, such as the main program, uses @ARGV, while an ordinary sub uses @_. The array
    // op is built by hand and both the glob and the array get scalar context.
    GV *gv = (QN_compcv && (CvFLAGS(QN_compcv) & CVf_UNIQUE)) ? QN_argvgv : QN_defgv;
    return Quon_newUNOP(type, 0, Quon_scalar(Quon_newUNOP(OP_RV2AV, 0, Quon_scalar(Quon_newGVOP(OP_GV, 0, gv)))));
  }
  // The array itself is changed by the op, so the child gets lvalue context under the saved type.
  return Quon_scalar(Quon_modkids(Quon_ck_fun(o), type));
}

extern "C" OP *Quon_ck_svconst(OP *o) {
  // The same SV is pushed each time the op runs, so a write to it would change the constant for
  // later runs.
  SvREADONLY_on(cSVOPx(o)->op_sv);
  return o;
}

// A bareword in first place is taken as a handle name: it escapes strict, and OPf_SPECIAL tells
// the run function about it. truncate passes skip_null to step over a nulled mark; if nothing
// follows, S_is_bareword gets null and answers no.
static OP *S_unstrict_first_bareword(OP *o, bool skip_null) {
  if (!(o->op_flags & OPf_KIDS)) return o;
  OP *kid = cUNOPx(o)->op_first;
  if (skip_null && kid->op_type == OP_NULL) kid = kid->op_sibling;
  if (S_is_bareword(kid)) {
    o->op_flags |= OPf_SPECIAL;
    kid->op_private &= ~OPpCONST_STRICT;
  }
  return o;
}

extern "C" OP *Quon_ck_chdir(OP *o) { return Quon_ck_fun(S_unstrict_first_bareword(o, false)); }
extern "C" OP *Quon_ck_trunc(OP *o) { return Quon_ck_fun(S_unstrict_first_bareword(o, true)); }

extern "C" OP *Quon_ck_unpack(OP *o) {
  OP *kid = cLISTOPx(o)->op_first;
  if (kid->op_sibling) {
    kid = kid->op_sibling;
    // With just a template given, $_ is added as the string: mark, template becomes mark,
    // template, $_. op_last has to follow. With no arguments at all nothing is added, and
    // Quon_ck_fun judges the shortage.
    if (!kid->op_sibling) {
      kid->op_sibling = Quon_newDEFSVOP();
      cLISTOPx(o)->op_last = kid->op_sibling;
    }
  }
  return Quon_ck_fun(o);
}

extern "C" OP *Quon_ck_substr(OP *o) {
  o = Quon_ck_fun(o);
  // Quon_ck_fun left the argument count in the low four bits. Four arguments mean that a
  // replacement is given, so the first argument is written to and is marked as modified; with two
  // or three it is just read.
  if ((o->op_private & 0x0f) == 4) {
    OP *kid = cLISTOPx(o)->op_first;
    if (kid->op_type == OP_NULL) kid = kid->op_sibling;
    if (kid) kid->op_flags |= OPf_MOD;
  }
  return o;
}

extern "C" OP *Quon_ck_each(OP *o) {
  OP *kid = (o->op_flags & OPf_KIDS) ? cUNOPx(o)->op_first : nullptr;
  if (kid) {
    if (kid->op_type == OP_PADAV || kid->op_type == OP_RV2AV) {
      // Arrays have their own versions of each, keys and values. The guard on the next line keeps
      // an op that already has an array type from being mapped a second time, where this
      // expression would wrongly give OP_AVALUES.
      const unsigned array_form = o->op_type == OP_EACH ? OP_AEACH : o->op_type == OP_KEYS ? OP_AKEYS : OP_AVALUES;
      if (o->op_type == OP_EACH || o->op_type == OP_KEYS || o->op_type == OP_VALUES) S_retype(o, array_form);
    } else if (kid->op_type != OP_PADHV && kid->op_type != OP_RV2HV && !S_is_bareword(kid)) {
      S_bad_type(1, o, "hash or array", kid);
      // Leaves before Quon_ck_fun, which could otherwise complain about the same operand again.
      return o;
    }
  }
  return Quon_ck_fun(o);
}

// ---- Dereferences ----

extern "C" OP *Quon_ck_rvconst(OP *o) {
  // Resolves a constant operand to its glob while compiling, so that $name or @name needs no
  // lookup by string at run time. An operand that is not constant is left alone, with just the
  // strict hint recorded on o.
  const unsigned type = o->op_type;
  o->op_private |= (U8)(QN_hints & 0x2);
  if (type == OP_RV2CV) o->op_private &= ~1;
  OP *kid = cUNOPx(o)->op_first;
  if (kid->op_type != OP_CONST) return o;
  SV *sv = cSVOPx(kid)->op_sv;
  // A read-only reference can be judged now, since it will not change. Scalars have several body
  // types up to SVt_PVMG, hence the ordered comparison; the other three kinds must match exactly.
  if (SvROK(sv) && SvREADONLY(sv)) {
    SV *target = SvRV(sv);
    const char *bad = nullptr;
    switch (type) {
      case OP_RV2SV: if (SvTYPE(target) > SVt_PVMG) bad = "a SCALAR"; break;
      case OP_RV2AV: if (SvTYPE(target) != SVt_PVAV) bad = "an ARRAY"; break;
      case OP_RV2HV: if (SvTYPE(target) != SVt_PVHV) bad = "a HASH"; break;
      case OP_RV2CV: if (SvTYPE(target) != SVt_PVCV) bad = "a CODE"; break;
      default: break;
    }
    if (bad) Quon_croak("Constant is not %s reference", bad);
    return o;
  }
  // A name ending in "::" denotes a package's symbol table, as in %{"Foo::"}, and is allowed under
  // strict refs. For "Foo::" the length is 5 and the characters at 4 and 3 are tested. This
  // precedes the bareword test below, which therefore lets %{Foo::} pass too.
  if ((type == OP_RV2HV || type == OP_RV2SV) && (o->op_private & 0x2) && SvPOK(sv)) {
    const STRLEN len = SvCUR(sv);
    if (len > 1 && SvPVX(sv)[len - 1] == ':' && SvPVX(sv)[len - 2] == ':') o->op_private &= ~0x2;
  }
  if ((kid->op_private & OPpCONST_BARE) && (o->op_private & 0x2) &&
      (type == OP_RV2SV || type == OP_RV2AV || type == OP_RV2HV)) {
    const char *what = type == OP_RV2SV ? "a SCALAR" : type == OP_RV2AV ? "an ARRAY" : "a HASH";
    Quon_croak("Can't use bareword (\"%-p\") as %s ref while \"strict refs\" in use", (void *)sv, what);
  }
  const svtype hint = type == OP_RV2CV   ? SVt_PVCV
                      : type == OP_RV2SV ? SVt_PV
                      : type == OP_RV2AV ? SVt_PVAV
                      : type == OP_RV2HV ? SVt_PVHV
                                         : SVt_PVGV;
  // Bit 0 asks for the glob to be created and is left off for a name marked OPpCONST_ENTERED; a
  // sub dereference adds 2. An ordinary $name thus gives 1, &name gives 3, and with the mark they
  // give 0 and 2.
  const I32 add = ((kid->op_private & OPpCONST_ENTERED) ? 0 : 1) | (type == OP_RV2CV ? 2 : 0);
  GV *gv = Quon_gv_fetchsv(sv, add, hint);
  if (!gv && !(kid->op_private & OPpCONST_ENTERED) && type != OP_RV2CV) gv = Quon_gv_fetchsv(sv, 1, SVt_PVCV);
  if (gv) {
    // The constant is turned into a GV op in place, so o's child pointer stays right. The string's
    // reference is given up and the op takes its own reference to the glob. If no glob was found,
    // the constant stays for the run function to resolve.
    S_retype(kid, OP_GV);
    SvREFCNT_dec(cSVOPx(kid)->op_sv);
    cSVOPx(kid)->op_sv = SvREFCNT_inc((SV *)gv);
    kid->op_private = 0;
  }
  return o;
}

// ---- File tests ----

static bool S_is_access_test(unsigned type) {
  return type == OP_FTRREAD || type == OP_FTRWRITE || type == OP_FTREXEC || type == OP_FTEREAD ||
         type == OP_FTEWRITE || type == OP_FTEEXEC;
}

extern "C" OP *Quon_ck_ftst(OP *o) {
  const I32 type = o->op_type;
  // An op flagged OPf_REF is already in the handle form built below, and it comes through here
  // again when it is made. Returning at once prevents its glob from being read as a child.
  if (o->op_flags & OPf_REF) return o;
  OP *kid = (o->op_flags & OPf_KIDS) ? cUNOPx(o)->op_first : nullptr;
  if (kid && kid->op_type != OP_STUB) {
    if (S_is_bareword(kid)) {
      // -f FH names a handle. The op with a child is exchanged for one that holds the glob
      // directly; the glob is fetched before o is freed, because the name belongs to o's child.
      GV *gv = S_fetch_bareword_glob(kid, SVt_PVIO);
      Quon_op_free(o);
      return Quon_newGVOP(type, OPf_REF, gv);
    }
    if ((QN_hints & 0x400000) && S_is_access_test(o->op_type)) o->op_private |= OPpFT_ACCESS;
    // Recognises stacked tests such as -f -w $file by a child that has this same check routine.
    // stat and lstat share the routine but are not tests, so they are excluded.
    if (QN_check[kid->op_type] == Quon_ck_ftst && kid->op_type != OP_STAT && kid->op_type != OP_LSTAT)
      o->op_private |= OPpFT_STACKED;
    return o;
  }
  Quon_op_free(o);
  // Without an operand, -t asks about standard input and the other tests use $_.
  if (type == OP_FTTTY) return Quon_newGVOP(type, OPf_REF, QN_stdingv);
  return Quon_newUNOP(type, 0, Quon_newDEFSVOP());
}

// ---- eval ----

extern "C" OP *Quon_ck_eval(OP *o) {
  // Set before the hints are copied into op_targ below, so the saved copy includes this bit.
  QN_hints |= 0x100;
  if (o->op_flags & OPf_KIDS) {
    OP *kid = cUNOPx(o)->op_first;
    if (!kid) {
      o->op_flags &= ~OPf_KIDS;
      Quon_op_null(o);
    } else if (kid->op_type == OP_LINESEQ || kid->op_type == OP_STUB) {
      // eval BLOCK: entertry ... leavetry around the block.
      cUNOPx(o)->op_first = nullptr;
      // The block is detached first, so that freeing the old eval op leaves it alive.
      o->op_flags &= ~OPf_KIDS;
      Quon_op_free(o);
      LOGOP *enter = (LOGOP *)calloc(1, sizeof(LOGOP));
      if (!enter) Quon_write_no_mem();
      enter->op_type = OP_ENTERTRY;
      enter->op_ppaddr = QN_ppaddr[OP_ENTERTRY];
      enter->op_next = (OP *)enter;
      // Puts the ENTERTRY in front of the block in one sequence, whose root becomes the LEAVETRY.
      // op_other of the entry op points at that root, which is where execution resumes when the
      // block dies. This form returns here because just a string eval needs the saved hints.
      OP *leave = Quon_prepend_elem(OP_LINESEQ, (OP *)enter, kid);
      S_retype(leave, OP_LEAVETRY);
      enter->op_other = leave;
      return leave;
    } else {
      Quon_scalar(kid);
      QN_cv_has_eval = true;
    }
  } else {
    Quon_op_free(o);
    o = Quon_newUNOP(OP_ENTEREVAL, 0, Quon_newDEFSVOP());
  }
  // The string is compiled at run time but must obey the hints in force here, so op_targ is used
  // to store them.
  o->op_targ = (PADOFFSET)QN_hints;
  if ((QN_hints & 0x20000) && QN_hintgv && GvHV(QN_hintgv) && (o->op_flags & OPf_KIDS)) {
    // The hints hash is copied because compilation of the surrounding code may change it later.
    // The new op is inserted directly after the eval's operand, and the private flag tells the run
    // function that it is there.
    OP *hhop = Quon_newSVOP(OP_HINTSEVAL, 0, (SV *)Quon_hv_copy_hints_hv(GvHV(QN_hintgv)));
    OP *first = cUNOPx(o)->op_first;
    hhop->op_sibling = first->op_sibling;
    first->op_sibling = hhop;
    o->op_private |= OPpEVAL_HAS_HH;
  }
  return o;
}

// ---- glob ----

extern "C" OP *Quon_ck_glob(OP *o) {
  o = Quon_ck_fun(o);
  // A first child without a sibling means no pattern was given, so $_ becomes the pattern.
  if ((o->op_flags & OPf_KIDS) && !cLISTOPx(o)->op_first->op_sibling)
    Quon_append_elem(OP_GLOB, o, Quon_newDEFSVOP());

  // Looks for a replacement of glob, first a sub imported into the current package, then
  // CORE::GLOBAL::glob. The imported flag is required, so a sub that merely happens to be called
  // glob does not take over.
  GV *gv = Quon_gv_fetchpvn_flags("glob", 4, GVFETCH_NOTQUAL, SVt_PVCV);
  if (!(gv && GvGP(gv) && GvCV(gv) && !GvCVGEN(gv) && (GvFLAGS(gv) & GVf_IMPORTED_CV)))
    gv = Quon_gv_fetchpvn_flags("CORE::GLOBAL::glob", 18, 0, SVt_PVCV);
  if (!(gv && GvGP(gv) && GvCV(gv) && (GvFLAGS(gv) & GVf_IMPORTED_CV))) {
    ENTER;
    Quon_load_module(2, Quon_newSVpvn(STR_WITH_LEN("File::Glob")), nullptr, nullptr);
    CV *csh = Quon_get_cvn_flags("File::Glob::csh_glob", 20, 0);
    if (csh) {
      gv = Quon_gv_fetchpvn_flags("CORE::GLOBAL::glob", 18, GVFETCH_ADDMULTI, SVt_PVCV);
      // Installs the File::Glob function as the global replacement with a reference of its own, so
      // later glob ops find it by the lookup above and skip the loading. Raising QN_method_stamp
      // invalidates cached method lookups after the change to a sub slot.
      GvCV(gv) = (CV *)SvREFCNT_inc((SV *)csh);
      ++QN_method_stamp;
      GvFLAGS(gv) |= GVf_IMPORTED_CV;
    }
    LEAVE;
  }
  if (gv && GvGP(gv) && GvCV(gv) && (GvFLAGS(gv) & GVf_IMPORTED_CV)) {
    // The call receives a number of its own as an additional last argument, so that the sub can
    // keep the state of one glob op apart from another's.
    Quon_append_elem(OP_GLOB, o, Quon_newSVOP(OP_CONST, 0, Quon_newSViv(QN_glob_index++)));
    S_retype(o, OP_LIST);
    // The op itself is reused as the argument list: it becomes an OP_LIST and its first child
    // becomes the mark that a call needs.
    OP *first = cLISTOPx(o)->op_first;
    S_retype(first, OP_PUSHMARK);
    first->op_targ = 0;
    OP *call = Quon_newUNOP(OP_ENTERSUB, OPf_STACKED,
                            Quon_append_elem(OP_LIST, o, Quon_scalar(Quon_newUNOP(OP_RV2CV, 0, Quon_newGVOP(OP_GV, 0, gv)))));
    call = Quon_newUNOP(OP_NULL, 0, Quon_ck_subr(call));
    // The null wrapper keeps OP_GLOB in op_targ, so the construct can still be recognised as a
    // glob although it is now a sub call.
    call->op_targ = OP_GLOB;
    return call;
  }
  // Without a replacement sub the built-in op remains, with a freshly generated glob and IO slot
  // for its own use.
  Quon_append_elem(OP_GLOB, o, Quon_newGVOP(OP_GV, 0, Quon_newGVgen("main")));
  Quon_gv_add_by_type((GV *)cSVOPx(cLISTOPx(o)->op_last)->op_sv, SVt_PVIO);
  Quon_scalarkids(o);
  return o;
}

// ---- sort, grep and map ----

static bool S_is_rv2sv_of(OP *o, GV *gv) {
  // Compares glob identity, not the name, so neither a lexical $a (a PADSV) nor $Other::a is taken
  // for the sort variable.
  if (!o || o->op_type != OP_RV2SV) return false;
  OP *kid = S_first(o);
  return kid && kid->op_type == OP_GV && (GV *)cSVOPx(kid)->op_sv == gv;
}

// Replaces the common comparison blocks by flags, so that sort can compare directly without
// running a block for each pair. It handles <=> and cmp on $a and $b in either order; otherwise
// the block is left as it is.
static void S_simplify_sort(OP *o) {
  if (!(o->op_flags & OPf_STACKED)) return;
  GV *a = Quon_gv_fetchpvn_flags("a", 1, GVFETCH_ADD | GVFETCH_NOTQUAL, SVt_PV);
  GV *b = Quon_gv_fetchpvn_flags("b", 1, GVFETCH_ADD | GVFETCH_NOTQUAL, SVt_PV);
  // Done even if the block turns out not to be simple, as $a and $b are legitimately mentioned
  // just once in many programs and should not raise a warning for it.
  GvFLAGS(a) |= GVf_MULTI;
  GvFLAGS(b) |= GVf_MULTI;
  OP *holder = cLISTOPx(o)->op_first->op_sibling;  // the null op over the block
  OP *block = holder ? S_first(holder) : nullptr;
  if (!block || block->op_type != OP_SCOPE || !(block->op_flags & OPf_KIDS)) return;
  OP *cmp = cLISTOPx(block)->op_last;
  if (!cmp || (cmp->op_type != OP_NCMP && cmp->op_type != OP_I_NCMP && cmp->op_type != OP_SCMP)) return;
  OP *left = cBINOPx(cmp)->op_first;
  OP *right = left ? left->op_sibling : nullptr;
  bool descend;
  // { $a <=> $b } is ascending and { $b <=> $a } descending. A block that compares a variable with
  // itself or with something else fits neither test and stays.
  if (S_is_rv2sv_of(left, a) && S_is_rv2sv_of(right, b))
    descend = false;
  else if (S_is_rv2sv_of(left, b) && S_is_rv2sv_of(right, a))
    descend = true;
  else
    return;
  // From here the sort has no block, so the flags that announce one go. { $b <=> $a } ends with
  // OPpSORT_DESCEND and OPpSORT_NUMERIC, while { $a cmp $b } needs no flag at all.
  o->op_flags &= ~(OPf_STACKED | OPf_SPECIAL);
  if (descend) o->op_private |= OPpSORT_DESCEND;
  if (cmp->op_type == OP_NCMP) o->op_private |= OPpSORT_NUMERIC;
  if (cmp->op_type == OP_I_NCMP) o->op_private |= OPpSORT_NUMERIC | OPpSORT_INTEGER;
  // The holder is unlinked, and op_last repaired, before it is freed. If no list followed the
  // block, the mark is the last child.
  cLISTOPx(o)->op_first->op_sibling = holder->op_sibling;
  if (cLISTOPx(o)->op_last == holder) cLISTOPx(o)->op_last = cLISTOPx(o)->op_first;
  holder->op_sibling = nullptr;
  Quon_op_free(holder);
}

// The last op of an execution chain (stops at loops via their last op).
extern "C" OP *Quon_ck_sort(OP *o) {
  const bool is_sort = o->op_type == OP_SORT;
  if (is_sort && (QN_hints & 0x20000) && QN_hintgv && GvHV(QN_hintgv)) {
    SV **value = Quon_hv_fetch(GvHV(QN_hintgv), "sort", 4, 0);
    if (value && *value) {
      const IV bits = SvIV(*value);
      if (bits & 0x1) o->op_private |= OPpSORT_QSORT;
      if (bits & 0x100) o->op_private |= OPpSORT_STABLE;
    }
  }
  // Has to run before the block is looked at, since a simplified sort no longer has OPf_STACKED
  // and skips the threading below.
  if (is_sort && (o->op_flags & OPf_STACKED)) S_simplify_sort(o);
  if (!(o->op_flags & OPf_KIDS)) return o;
  OP *firstkid = cLISTOPx(o)->op_first->op_sibling;
  if (firstkid && (o->op_flags & OPf_STACKED)) {
    OP *kid = S_first(firstkid);
    if (kid && (kid->op_type == OP_SCOPE || kid->op_type == OP_LEAVE)) {
      Quon_linklist(kid);
      OP *start;
      // A subtree's thread ends at its root (the block op itself), whose
      // own next pointer holds the start until the thread is cut here.
      if (kid->op_type == OP_SCOPE) {
        start = kid->op_next;
        kid->op_next = nullptr;
      } else if (is_sort) {
        start = kid->op_next;
        Quon_op_null(kid);
        kid->op_next = nullptr;
      } else {
        start = kid->op_next;
        kid->op_next = nullptr;
      }
      // The block's thread is not reachable through the main program's op_next links, so the
      // peephole optimiser is run on it explicitly.
      if (QN_peepp) QN_peepp(start);
      if (is_sort) {
        // For sort the holder's thread is closed on itself, which keeps the block out of the
        // evaluation of the list. For grep and map, op_next instead carries the block's first op,
        // and Quon_ck_grep picks it up as block_start.
        Quon_scalar(firstkid);
        firstkid->op_next = firstkid;
      } else {
        firstkid->op_next = start;
      }
      // Tells the run function that the code is an inline block and not a sub held in a value.
      o->op_flags |= OPf_SPECIAL;
    } else if (kid && (kid->op_type == OP_RV2SV || kid->op_type == OP_PADSV)) {
      // A comparison sub held in a variable: the variable's op stays, as it
      // must push the sub's reference; only the wrapper over it goes.
      Quon_op_null(firstkid);
    }
    // Steps past the block or sub, so that just the values to sort get list context below.
    firstkid = firstkid->op_sibling;
  }
  if (is_sort)
    for (OP *k = firstkid; k; k = k->op_sibling) Quon_list(k);
  return o;
}

// Splits grep or map into two ops: o, which starts the iteration, and an iterator that runs after
// the body for each element. The iterator is the parent of o and is what gets returned, so callers
// must not go on using o.
extern "C" OP *Quon_ck_grep(OP *o) {
  const unsigned itertype = o->op_type == OP_GREPSTART ? OP_GREPWHILE : OP_MAPWHILE;
  // grep and map share the start function; they differ in the iterator, whose type was chosen
  // above.
  o->op_ppaddr = QN_ppaddr[OP_GREPSTART];
  LOGOP *iter = nullptr;
  OP *block_start = nullptr;
  OP *block_end = nullptr;
  if (o->op_flags & OPf_STACKED) {
    o = Quon_ck_sort(o);
    OP *holder = cLISTOPx(o)->op_first->op_sibling;
    OP *block = holder ? S_first(holder) : nullptr;
    if (!block || (block->op_type != OP_LEAVE && block->op_type != OP_SCOPE)) {
      S_error("Missing comma after first argument to %s function", S_desc(o));
      return o;
    }
    // Allocated this early because the end of the block must point at it. It is filled in once the
    // arguments have been checked.
    iter = (LOGOP *)calloc(1, sizeof(LOGOP));
    if (!iter) Quon_write_no_mem();
    // The block's thread was laid without its last link; its root runs
    // last and hands back to the iterator.
    block_start = holder->op_next ? holder->op_next : Quon_linklist(block);
    block->op_next = (OP *)iter;
    block_end = block;
    // The flag must go before Quon_ck_fun, which reads it as a first argument without a comma.
    o->op_flags &= ~OPf_STACKED;
  }
  OP *first = cLISTOPx(o)->op_first->op_sibling;
  // A map body may yield several values per element, so it gets list context; a grep body is just
  // tested for truth.
  if (itertype == OP_MAPWHILE)
    Quon_list(first);
  else
    Quon_scalar(first);
  o = Quon_ck_fun(o);
  if (Quon_parser_error_count()) {
    // The iterator is made for a tree that will never run.
    if (block_end) block_end->op_next = nullptr;
    // The block's link to the iterator is cut first, so no op is left pointing at freed memory.
    // With an expression no iterator exists yet, and free accepts null.
    free(iter);
    return o;
  }
  first = cLISTOPx(o)->op_first->op_sibling;
  // Quon_ck_fun has put the body under a null op (see S_ck_fun_cvref); a different type here means
  // the tree is not what the code below relies on.
  if (first->op_type != OP_NULL) Quon_croak("panic: ck_grep");
  OP *body = S_first(first);
  if (!iter) {
    iter = (LOGOP *)calloc(1, sizeof(LOGOP));
    if (!iter) Quon_write_no_mem();
  }
  // The iterator is assembled by hand and passes no check routine, so type, run function, flags
  // and child are set here. op_other is the first op of the body, run for each element.
  iter->op_type = (U16)itertype;
  iter->op_ppaddr = QN_ppaddr[itertype];
  iter->op_flags = OPf_KIDS;
  iter->op_first = o;
  if (block_start) {
    iter->op_other = block_start;
  } else {
    // An expression: its root runs last and hands back to the iterator.
    iter->op_other = Quon_linklist(body);
    body->op_next = (OP *)iter;
  }
  // The holder of the block or expression is passed over where the list is
  // evaluated: its thread starts at itself, not inside the body.
  first->op_next = first;
  Quon_listkids(o);

  const PADOFFSET offset = Quon_pad_findmy("$_", 2, 0);
  SV *name = offset != NOT_IN_PAD ? AvARRAY(QN_comppad_name)[offset] : nullptr;
  // A lexical $_ is set directly through its pad offset, which both ops must share. Otherwise
  // op_private is zeroed, which also removes the argument count, and the iterator gets a temporary
  // of its own.
  if (name && (SvFLAGS(name) & (SVpad_NAME | SVpad_OUR)) != (SVpad_NAME | SVpad_OUR)) {
    o->op_private = iter->op_private = OPpGREP_LEX;
    o->op_targ = iter->op_targ = offset;
  } else {
    o->op_private = iter->op_private = 0;
    iter->op_targ = Quon_pad_alloc(OP_GREPWHILE, SVs_PADTMP);
  }
  OP *list = first->op_sibling;
  if (!list) S_error("Not enough arguments for %s", S_desc(o));
  // $_ is an alias of the current element, so the body can change it; the list elements are
  // therefore put in lvalue context.
  for (; list; list = list->op_sibling) Quon_mod(list, OP_GREPSTART);
  return (OP *)iter;
}

// ---- require, split, join, assignment ----

extern "C" OP *Quon_ck_require(OP *o) {
  if (o->op_flags & OPf_KIDS) {
    OP *kid = cUNOPx(o)->op_first;
    // Just a bareword is translated into a file name; a quoted string is used as written.
    if (S_is_bareword(kid)) {
      SV *sv = cSVOPx(kid)->op_sv;
      const bool was_readonly = SvREADONLY(sv);
      // A shared key string may be in use elsewhere, so it is replaced by a private copy before
      // being edited.
      if ((SvFLAGS(sv) & (SVf_READONLY | SVf_FAKE)) == (SVf_READONLY | SVf_FAKE)) {
        SV *copy = Quon_newSVpvn(SvPVX(sv), SvCUR(sv));
        SvREFCNT_dec(sv);
        cSVOPx(kid)->op_sv = sv = copy;
      }
      SvREADONLY_off(sv);
      // Foo::Bar names the file Foo/Bar.qm
      std::string path;
      const char *s = SvPVX(sv);
      const STRLEN len = SvCUR(sv);
      // A pair of colons becomes one slash and the second colon is skipped; a single colon is
      // copied. "A::B::C" gives "A/B/C.qm", and "A:::B" gives "A/:B.qm".
      for (STRLEN i = 0; i < len; ++i) {
        if (s[i] == ':' && i + 1 < len && s[i + 1] == ':') {
          path += '/';
          ++i;
        } else {
          path += s[i];
        }
      }
      path += ".qm";
      // The path was built in a separate string because s points into this same SV, whose buffer
      // the call overwrites. The read-only state is then put back as it was.
      Quon_sv_setpvn(sv, path.data(), path.size());
      if (was_readonly) SvREADONLY_on(sv);
    }
  }
  // Looks for a replacement of require: an imported sub in the current package first, then the
  // entry in QN_globalstash. OPf_SPECIAL on the op suppresses the search.
  if (!(o->op_flags & OPf_SPECIAL)) {
    GV *gv = Quon_gv_fetchpvn_flags("require", 7, GVFETCH_NOTQUAL, SVt_PVCV);
    if (!(gv && GvGP(gv) && GvCV(gv) && (GvFLAGS(gv) & GVf_IMPORTED_CV))) {
      SV **slot = QN_globalstash ? Quon_hv_fetch(QN_globalstash, "require", 7, 0) : nullptr;
      gv = slot && isGV_with_GP(*slot) ? (GV *)*slot : nullptr;
    }
    if (gv && GvGP(gv) && GvCV(gv) && (GvFLAGS(gv) & GVf_IMPORTED_CV)) {
      OP *kid = cUNOPx(o)->op_first;
      // The operand is detached before the old op is freed, because it lives on as the argument of
      // the replacing call.
      cUNOPx(o)->op_first = nullptr;
      o->op_flags &= ~OPf_KIDS;
      Quon_op_free(o);
      OP *call = Quon_newUNOP(OP_ENTERSUB, OPf_STACKED,
                              Quon_append_elem(OP_LIST, kid, Quon_scalar(Quon_newUNOP(OP_RV2CV, 0, Quon_newGVOP(OP_GV, 0, gv)))));
      return Quon_ck_subr(call);
    }
  }
  return Quon_scalar(Quon_ck_fun(o));
}

// Brings the children into the fixed order pattern, string, limit, supplying what is missing: a
// plain split becomes split " ", $_, 0. The leading null op is removed, so unlike most list ops a
// checked split starts with its first real argument.
extern "C" OP *Quon_ck_split(OP *o) {
  if (o->op_flags & OPf_STACKED) {
    S_error("Missing comma after first argument to %s function", S_desc(o));
    return o;
  }
  OP *kid = cLISTOPx(o)->op_first;
  if (kid->op_type != OP_NULL) Quon_croak("panic: ck_split");
  OP *pattern = kid->op_sibling;
  Quon_op_free(kid);
  cLISTOPx(o)->op_first = pattern;
  if (!pattern) {
    pattern = Quon_newSVOP(OP_CONST, 0, Quon_newSVpvn(" ", 1));
    cLISTOPx(o)->op_first = cLISTOPx(o)->op_last = pattern;
  }
  // A pattern given as an expression, or a match bound to another string with =~, is evaluated to
  // supply the pattern text, so it is compiled through a new match op.
  if (pattern->op_type != OP_MATCH || (pattern->op_flags & OPf_STACKED)) {
    OP *rest = pattern->op_sibling;
    pattern->op_sibling = nullptr;
    // Not the split's own while it compiles: a die frees it.
    cLISTOPx(o)->op_first = rest;
    pattern = Quon_pmruntime(Quon_newPMOP(OP_MATCH, OPf_SPECIAL), pattern, false);
    pattern->op_sibling = rest;
    cLISTOPx(o)->op_first = pattern;
    if (!rest) cLISTOPx(o)->op_last = pattern;
  }
  // A match op would run the match itself; as PUSHRE it hands the pattern to split.
  S_retype(pattern, OP_PUSHRE);
  Quon_scalar(pattern);
  if ((cPMOPx(pattern)->op_pmflags & PMf_GLOBAL) && Quon_ckwarn(WARNCAT_20))
    Quon_warner(WARNCAT_20, "Use of /g modifier is meaningless in split");
  if (!pattern->op_sibling) Quon_append_elem(OP_SPLIT, o, Quon_newDEFSVOP());
  // Not null, since the line above has added $_ if nothing followed the pattern. The limit is
  // filled in the same way, so the final test for a fourth argument needs no null checks.
  OP *string = pattern->op_sibling;
  Quon_scalar(string);
  if (!string->op_sibling) Quon_append_elem(OP_SPLIT, o, Quon_newSVOP(OP_CONST, 0, Quon_newSViv(0)));
  OP *limit = string->op_sibling;
  Quon_scalar(limit);
  if (limit->op_sibling) return S_too_many(o);
  return o;
}

extern "C" OP *Quon_ck_join(OP *o) {
  OP *sep = cLISTOPx(o)->op_first->op_sibling;
  // A pattern as the separator is legal but would be matched against $_ first, hence the hint to
  // write a string. Nothing is changed in the tree.
  if (sep && sep->op_type == OP_MATCH && Quon_ckwarn(WARNCAT_28)) {
    REGEXP *rx = cPMOPx(sep)->op_pmregexp;
    // If no compiled pattern is attached, a placeholder of 6 characters is shown. The length is
    // passed along with the text because the format prints by count.
    const char *text = rx ? SvPVX(rx) : "STRING";
    const int len = rx ? (int)SvCUR(rx) : 6;
    Quon_warner(WARNCAT_28, "/%.*s/ should probably be written as \"%.*s\"", len, text, len, text);
  }
  return Quon_ck_fun(o);
}

extern "C" OP *Quon_ck_sassign(OP *o) {
  // The first child is the value and the second the target, so the value is evaluated first.
  OP *right = cBINOPx(o)->op_first;
  OP *left = right->op_sibling;
  // Turns $x = $y + $z into a single add whose result slot is $x. The op must be one the table
  // marks as able to do this, not an assignment form and not already redirected. The target must
  // be a plain lexical without my, because a declaration has work of its own to do at run time.
  if ((QN_opargs[right->op_type] & OA_TARGLEX) && !(right->op_flags & OPf_STACKED) &&
      !(right->op_private & OPpTARGET_MY) && left && left->op_type == OP_PADSV &&
      !(left->op_private & OPpLVAL_INTRO)) {
    // The right side writes straight into the lexical.
    right->op_targ = left->op_targ;
    right->op_private |= OPpTARGET_MY;
    // Both links are cut so that freeing the assignment below does not take the right side with
    // it.
    right->op_sibling = nullptr;
    cBINOPx(o)->op_first = nullptr;
    o->op_flags &= ~OPf_KIDS;
    // The pad slot now belongs to the right side; clearing the offset keeps the freed variable op
    // from giving the slot up.
    left->op_targ = 0;
    Quon_op_free(left);
    Quon_op_free(o);
    return right;
  }
  // A declaration with attributes is a list of the attribute calls ending
  // in the variable: a state variable's whole initialisation, calls
  // included, still runs only once.
  OP *declared = left;
  if (left && left->op_type == OP_LIST && (left->op_private & OPpLVAL_INTRO) && cLISTOPx(left)->op_last &&
      cLISTOPx(left)->op_last->op_type == OP_PADSV)
    declared = cLISTOPx(left)->op_last;
  if (declared && declared->op_type == OP_PADSV && (declared->op_private & OPpLVAL_INTRO)) {
    left = declared;
    SV *name = AvARRAY(QN_comppad_name)[left->op_targ];
    if ((SvFLAGS(name) & (SVpad_NAME | SVpad_STATE)) == (SVpad_NAME | SVpad_STATE)) {
      // This second op for the same variable supplies its value on later passes. It lacks
      // OPpLVAL_INTRO, because the variable must not be introduced again.
      OP *var = Quon_newOP(OP_PADSV, left->op_flags);
      var->op_private = (U8)(left->op_private & ~OPpLVAL_INTRO);
      var->op_targ = left->op_targ;
      // The condition is an empty op: the `once` op itself decides.
      OP *condop = Quon_newCONDOP(0, Quon_newOP(OP_NULL, 0), o, var);
      OP *logop = cUNOPx(condop)->op_first;
      // For state $x = f() the tree becomes: once, then the assignment on the first pass, or just
      // $x afterwards. The logical op inside the conditional is turned into the ONCE op and shares
      // the variable's pad offset.
      S_retype(logop, OP_ONCE);
      logop->op_targ = left->op_targ;
      // Marks the variable as not yet initialised, which is the state the ONCE op looks for on the
      // first pass.
      SvFLAGS(QN_curpad[left->op_targ]) |= SVs_PADSTALE;
      cBINOPx(o)->op_last = cBINOPx(o)->op_first->op_sibling;
      return condop;
    }
  }
  return o;
}

// ---- Sub calls and prototypes ----

namespace {
// Walks a call's arguments: the op's own children or those of its single
// ex-list child, after the pushmark; the last element yields the sub.
struct ArgChain {
  OP *holder;  // the op whose children the chain is
  OP *prev;    // the element before the current one
};
}  // namespace

static SV *S_gv_ename(GV *gv) {
  // The name is mortal, so callers need not release it and it is not leaked when an error message
  // croaks.
  SV *name = Quon_sv_newmortal();
  Quon_gv_efullname4(name, gv, nullptr, true);
  return name;
}

// Puts `replacement` in the place of `arg` (which follows `prev`).
static void S_swap_arg(OP *prev, OP *arg, OP *replacement) {
  // The caller still owns arg and must free it. No op_last needs repair, because the op that
  // yields the sub follows the arguments.
  replacement->op_sibling = arg->op_sibling;
  prev->op_sibling = replacement;
  arg->op_sibling = nullptr;
}

// Puts a reference-taking op around one argument. The argument is cut loose first, so that the
// arguments after it stay in the call. The caller must go on from the returned op.
static OP *S_wrap_refgen(OP *prev, OP *arg) {
  OP *next = arg->op_sibling;
  arg->op_sibling = nullptr;
  OP *ref = Quon_newUNOP(OP_REFGEN, 0, arg);
  ref->op_sibling = next;
  prev->op_sibling = ref;
  return ref;
}

// Tells whether an argument can satisfy a backslashed prototype character. Elements count as
// scalars, so \$ accepts $x, $a[0] and $h{k}, but not a constant or an expression.
static bool S_fits_ref_kind(const OP *arg, char kind) {
  switch (kind) {
    case '$': return arg->op_type == OP_RV2SV || arg->op_type == OP_PADSV || arg->op_type == OP_HELEM || arg->op_type == OP_AELEM;
    case '@': return arg->op_type == OP_RV2AV || arg->op_type == OP_PADAV;
    case '%': return arg->op_type == OP_RV2HV || arg->op_type == OP_PADHV;
    case '&': return arg->op_type == OP_ENTERSUB;
    case '*': return arg->op_type == OP_RV2GV;
    default: return false;
  }
}

static const char *S_ref_kind_name(char kind) {
  switch (kind) {
    case '$': return "scalar";
    case '@': return "array";
    case '%': return "hash";
    case '&': return "subroutine entry";
    default: return "symbol";
  }
}

[[noreturn]] static void S_malformed(SV *name, SV *proto) {
  // Does not return, so the parsing code after a call can take the prototype as well formed up to
  // that point.
  Quon_croak("Malformed prototype for %s: %-p", SvPVX(name), (void *)proto);
}

// Finds the called sub at the end of the argument chain, takes its prototype if it is known by
// now, and walks both in step, giving each argument its context or wrapping it in a reference. The
// same op comes back; only its arguments are rewritten.
extern "C" OP *Quon_ck_subr(OP *o) {
  o->op_private |= OPpENTERSUB_HASTARG;
  OP *holder = o;
  OP *prev = cUNOPx(o)->op_first;
  // The arguments are either direct children or sit in a single list op below the call. In both
  // cases prev ends up at the mark in front of the first argument.
  if (prev->op_type != OP_PUSHMARK && !prev->op_sibling && (prev->op_flags & OPf_KIDS)) {
    holder = prev;  // an ex-list
    prev = cUNOPx(prev)->op_first;
  }
  OP *cvop = prev;
  while (cvop->op_sibling) cvop = cvop->op_sibling;

  CV *cv = nullptr;
  SV *proto = nullptr;
  SV *name = nullptr;
  if (cvop->op_type == OP_RV2CV) {
    // A call written with & ignores prototypes, so the bit is copied first and the lookup below is
    // skipped for it.
    o->op_private |= (U8)(cvop->op_private & OPpENTERSUB_AMPER);
    Quon_op_null(cvop);
    if (!(o->op_private & OPpENTERSUB_AMPER)) {
      OP *tmpop = cUNOPx(cvop)->op_first;
      if (tmpop->op_type == OP_GV) {
        GV *gv = (GV *)cSVOPx(tmpop)->op_sv;
        // A nonzero GvCVGEN marks a cached method found by inheritance, not a sub of this name, so
        // it supplies no prototype.
        if (GvGP(gv) && GvCVGEN(gv) == 0) cv = GvCV(gv);
        // The sub was not defined when this call was compiled; the flag records that no prototype
        // could be applied.
        if (!cv) tmpop->op_private |= OPpEARLY_CV;
        if (cv && SvPOK(cv)) name = S_gv_ename((CvFLAGS(cv) & CVf_ANON) || !CvGV(cv) ? gv : CvGV(cv));
      } else if (tmpop->op_type == OP_CONST && SvROK(cSVOPx(tmpop)->op_sv)) {
        SV *target = SvRV(cSVOPx(tmpop)->op_sv);
        if (SvTYPE(target) == SVt_PVCV) {
          cv = (CV *)target;
          if (SvPOK(cv) && CvGV(cv)) name = S_gv_ename(CvGV(cv));
        }
      }
      // The prototype is stored as the string value of the CV itself, so proto is simply the CV.
      // It stays null if the sub has none, and then the arguments are treated as a plain list.
      if (cv && SvPOK(cv) && name) proto = (SV *)cv;
    }
  } else if (cvop->op_type == OP_METHOD || cvop->op_type == OP_METHOD_NAMED) {
    // Method calls are not subject to prototypes. A constant in front, as in Foo->new, is a class
    // name and is released from strict; if the invocant is a list, the op after its mark is the
    // one concerned.
    OP *invocant = prev->op_sibling;
    if (invocant && invocant->op_type == OP_CONST) {
      invocant->op_private &= ~OPpCONST_STRICT;
    } else if (invocant && invocant->op_type == OP_LIST) {
      OP *second = cUNOPx(invocant)->op_first ? cUNOPx(invocant)->op_first->op_sibling : nullptr;
      if (second && second->op_type == OP_CONST) second->op_private &= ~OPpCONST_STRICT;
    }
  }
  o->op_private |= (U8)(QN_hints & 0x2);
  if ((QN_quondb & 0x1) && QN_curstash != QN_debstash) o->op_private |= OPpENTERSUB_DB;
  (void)holder;

  // p keeps its place from one argument to the next. With "$;@" and three arguments, the first
  // uses "$", the second passes ";" and meets "@", and the third meets "@" again because slurpy
  // characters do not advance p.
  const char *p = proto ? SvPVX(proto) : nullptr;
  const char *const pend = proto ? p + SvCUR(proto) : nullptr;
  int arg = 0;
  bool optional = false;
  for (OP *argop = prev->op_sibling; argop && argop != cvop; prev = argop, argop = argop->op_sibling) {
    if (!proto) {
      // Without a prototype an argument is flattened as a list, and it gets lvalue context since
      // the sub can change it through @_.
      Quon_list(argop);
      Quon_mod(argop, OP_ENTERSUB);
      continue;
    }
    ++arg;
    bool done = false;
    while (!done) {
      // The prototype is used up while an argument remains. The rest of the arguments keep
      // whatever context they have, as the queued error stops the program from running.
      if (p >= pend) {
        S_error("Too many arguments for %s", SvPVX(name));
        return o;
      }
      switch (*p) {
        case ';':
          optional = true;
          ++p;
          break;
        case ' ':
          ++p;
          break;
        case '_':
          // "_" must end the required part: "$_" and "_;$" are accepted, "_$" is malformed.
          if (p + 1 < pend && p[1] != ';') S_malformed(name, proto);
          [[fallthrough]];
        case '$':
          ++p;
          Quon_scalar(argop);
          done = true;
          break;
        case '@':
        case '%':
          // p stays on the character, so the remaining arguments are taken as a list too and
          // cannot run past the end.
          Quon_list(argop);
          done = true;
          break;
        case '&':
          ++p;
          // An anonymous sub and \&name both arrive as a reference-taking op; undef is allowed as
          // well. The message for the first argument also mentions a block, which can be written
          // just there.
          if (argop->op_type != OP_REFGEN && argop->op_type != OP_UNDEF)
            S_bad_type_named(arg, SvPVX(name), arg == 1 ? "block or sub {}" : "sub {}", argop);
          done = true;
          break;
        case '*': {
          ++p;
          // A "*" argument names a handle: a glob is passed by reference, and a constant is
          // released from strict so that a bareword will do.
          if (argop->op_type == OP_RV2GV) {
            argop = S_wrap_refgen(prev, argop);
          } else if (argop->op_type == OP_CONST) {
            argop->op_private &= ~OPpCONST_STRICT;
          } else if (argop->op_type == OP_ENTERSUB) {
            // A bareword that is also the name of a sub has been parsed as a call to it. The op
            // yielding the sub is found at the end of that call's chain, below the list op if
            // there is one.
            OP *last = cUNOPx(argop)->op_first;
            if (last->op_type == OP_NULL && (last->op_flags & OPf_KIDS) && !last->op_sibling)
              last = cUNOPx(last)->op_first;
            while (last && last->op_sibling) last = last->op_sibling;
            OP *gvop = last && (last->op_flags & OPf_KIDS) ? cUNOPx(last)->op_first : nullptr;
            // Just a call written without parentheses is turned back into the name; foo() in this
            // position is a real call. The constant gets its own copy, since the mortal name is
            // temporary.
            if (last && (last->op_private & OPpENTERSUB_NOPAREN) && gvop && gvop->op_type == OP_GV) {
              SV *gvname = Quon_sv_newmortal();
              Quon_gv_fullname4(gvname, (GV *)cSVOPx(gvop)->op_sv, nullptr, false);
              OP *constant = Quon_newSVOP(OP_CONST, 0, Quon_newSVsv(gvname));
              S_swap_arg(prev, argop, constant);
              Quon_op_free(argop);
              argop = constant;
            }
          }
          Quon_scalar(argop);
          done = true;
          break;
        }
        case '\\': {
          ++p;
          const char *group_end = nullptr;
          const char *group_start = nullptr;
          // Handles one character or a bracketed group. For \[$@] with an array argument: "["
          // records the group, "$" does not fit and is passed, "@" fits, so the argument is
          // wrapped and p jumps behind "]".
          for (;;) {
            if (p >= pend) S_malformed(name, proto);
            const char c = *p;
            if (c == '[') {
              if (group_start) S_malformed(name, proto);
              // A group without a closing bracket, or an empty one, is malformed. Knowing the end
              // in advance lets a match skip the members that were not tried.
              const char *close = (const char *)memchr(p, ']', (size_t)(pend - p));
              if (!close || close == p + 1) S_malformed(name, proto);
              group_start = p;
              group_end = close;
              ++p;
              continue;
            }
            if (c == ']') {
              if (!group_start) S_malformed(name, proto);
              // Reaching the bracket means that no member fitted. The message quotes the group
              // with both brackets: for "[$@]" the length is 3 - 0 + 1 = 4.
              SV *want = Quon_newSVpvf("one of %.*s", (int)(group_end - group_start + 1), group_start);
              S_bad_type_named(arg, SvPVX(name), SvPVX(want), argop);
              SvREFCNT_dec(want);
              p = group_end + 1;
              break;
            }
            // strchr also finds the terminating zero of its string, so a zero character in the
            // prototype needs the second test.
            if (!strchr("$@%&*", c) || !c) S_malformed(name, proto);
            if (S_fits_ref_kind(argop, c)) {
              argop = S_wrap_refgen(prev, argop);
              p = group_start ? group_end + 1 : p + 1;
              break;
            }
            if (!group_start) {
              // The error is queued and the character is consumed, so the next argument is still
              // checked against its own part of the prototype.
              S_bad_type_named(arg, SvPVX(name), S_ref_kind_name(c), argop);
              ++p;
              break;
            }
            ++p;  // try the next member of the group
          }
          done = true;
          break;
        }
        default:
          S_malformed(name, proto);
      }
    }
    // argop may have been replaced above; it is the op now in the chain, and the loop step takes
    // prev and the next argument from it.
    Quon_mod(argop, OP_ENTERSUB);
  }
  while (proto && p < pend && *p == ' ') ++p;  // blanks in a prototype mean nothing
  // "_" is still pending, so its argument was left out and $_ is supplied. prev is the last
  // argument, or the mark if there were none, which puts the new op directly in front of the sub.
  if (proto && p < pend && *p == '_') {
    OP *defsv = Quon_newDEFSVOP();
    defsv->op_sibling = cvop;
    prev->op_sibling = defsv;
  } else if (proto && p < pend && !optional && *p != '@' && *p != '%' && *p != ';') {
    // With "$$" and one argument p still points at the second "$", so an argument is missing. With
    // "$;$" it rests on ";", and with "$@" on "@", and both of these are complete calls.
    S_error("Not enough arguments for %s", SvPVX(name));
  }
  return o;
}

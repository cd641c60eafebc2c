// String routines behind the operators: the bitwise combination of two
// strings.
#include "quon.h"
#include "pp_arith.h"
#include "svpriv.h"

static inline UV S_combine(I32 optype, UV a, UV b) {
  switch (optype) {
    case OP_BIT_AND:
      return a & b;
    case OP_BIT_XOR:
      return a ^ b;
    default:
      return a | b;
  }
}

// Byte strings: eight bytes at a time, then the rest.
static void S_combine_bytes(I32 optype, char *d, const char *l, const char *r, STRLEN len) {
  STRLEN i = 0;
  for (; i + 8 <= len; i += 8) {
    U64 a, b;
    memcpy(&a, l + i, 8);
    memcpy(&b, r + i, 8);
    const U64 c = (U64)S_combine(optype, a, b);
    memcpy(d + i, &c, 8);
  }
  for (; i < len; i++) d[i] = (char)S_combine(optype, (U8)l[i], (U8)r[i]);
}

// Character data: code points are combined pairwise; and stops at the
// shorter string, or and xor append the rest of the longer one.
static STRLEN S_combine_chars(I32 optype, char *d, const char *l, STRLEN llen, const char *r, STRLEN rlen) {
  const U8 *lp = (const U8 *)l, *const lend = lp + llen;
  const U8 *rp = (const U8 *)r, *const rend = rp + rlen;
  U8 *out = (U8 *)d;
  while (lp < lend && rp < rend) {
    STRLEN la, ra;
    const UV a = Quon_utf8n_to_uvuni(lp, (STRLEN)(lend - lp), &la, UTF8_ACCEPT_ALL);
    const UV b = Quon_utf8n_to_uvuni(rp, (STRLEN)(rend - rp), &ra, UTF8_ACCEPT_ALL);
    lp += la ? la : 1;
    rp += ra ? ra : 1;
    out = Quon_uvuni_to_utf8_flags(out, S_combine(optype, a, b), 0xf);
  }
  if (optype != OP_BIT_AND) {
    const U8 *rest = lp < lend ? lp : rp;
    const U8 *const rest_end = lp < lend ? lend : rend;
    memcpy(out, rest, (size_t)(rest_end - rest));
    out += rest_end - rest;
  }
  *out = '\0';
  return (STRLEN)((char *)out - d);
}

extern "C" void Quon_do_vop(I32 optype, SV *sv, SV *left, SV *right) {
  if (optype != OP_BIT_AND && optype != OP_BIT_OR && optype != OP_BIT_XOR)
    Quon_croak("panic: do_vop called for op %u (%s)", (unsigned)optype, QN_op_name[optype]);
  if (sv != left || (optype != OP_BIT_AND && !SvOK(sv) && !SvGMAGICAL(sv))) Quon_sv_setpvn(sv, "", 0);

  STRLEN llen, rlen;
  const char *lsave;
  if (sv == left) {
    lsave = Quon_sv_pvn_force_flags(left, &llen, 0);
  } else {
    lsave = SvPOK(left) ? (llen = SvCUR(left), SvPVX(left)) : Quon_sv_2pv_flags(left, &llen, SV_CONST_RETURN);
    STRLEN tl;
    if (!SvPOK(sv) || SvTHINKFIRST(sv)) (void)Quon_sv_pvn_force_flags(sv, &tl, 0);
  }
  const char *rsave = SvPOK(right) ? (rlen = SvCUR(right), SvPVX(right))
                                   : Quon_sv_2pv_flags(right, &rlen, SV_CONST_RETURN);

  // One character operand makes the other one characters too.
  const bool lutf = SvUTF8(left) != 0, rutf = SvUTF8(right) != 0;
  const bool chars = lutf || rutf;
  if (lutf != rutf) {
    SV *const copy = Quon_sv_mortalcopy(lutf ? right : left);
    Quon_sv_utf8_upgrade_flags_grow(copy, SV_GMAGIC, 0);
    if (lutf)
      rsave = SvPVX(copy), rlen = SvCUR(copy);
    else
      lsave = SvPVX(copy), llen = SvCUR(copy);
  }
  const STRLEN len = llen < rlen ? llen : rlen;
  const STRLEN longer = llen > rlen ? llen : rlen;

  if (chars) {
    // A fresh buffer: the operands may be the target itself.
    const STRLEN room = (optype == OP_BIT_AND ? len : llen + rlen) * 2 + UTF8_MAXBYTES + 1;
    char *buf;
    Newxz(buf, room, char);
    const STRLEN out = S_combine_chars(optype, buf, lsave, llen, rsave, rlen);
    Quon_sv_usepvn_flags(sv, buf, out, SV_HAS_TRAILING_NUL);
    SvFLAGS(sv) &= SVf_OK_CLEAR_MASK_PV;
    SvFLAGS(sv) |= SVf_POK | SVp_POK | SVf_UTF8;
  } else {
    const STRLEN total = optype == OP_BIT_AND ? len : longer;
    // Save the operands when they share the target's buffer, which may move.
    char *buf;
    Newx(buf, total + 1, char);
    S_combine_bytes(optype, buf, lsave, rsave, len);
    if (optype != OP_BIT_AND && longer > len) memcpy(buf + len, llen > rlen ? lsave + len : rsave + len, longer - len);
    buf[total] = '\0';
    Quon_sv_usepvn_flags(sv, buf, total, SV_HAS_TRAILING_NUL);
    SvFLAGS(sv) &= SVf_OK_CLEAR_MASK;
    SvFLAGS(sv) |= SVf_POK | SVp_POK;
  }
  S_taint_if_tainted(sv);
}

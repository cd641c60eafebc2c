// Study pass over an emitted program: minimum lengths, anchoring, the
// capture floors of general loops, the super-linear cache coordinates of
// their WHILEM nodes, and the recursion table.
#include "regcomp.h"

void Quon_reg_study(struct RExC_state_t *st, REGEXP *rx);

static inline regnode *S_next(regnode *p) {
  const U32 off = reg_off_by_arg[p->type] ? ARG(p) : p->next_off;
  return off ? p + off : nullptr;
}

// Words a node occupies, operands included.
static size_t S_node_words(const regnode *p) {
  switch (OP(p)) {
    case EXACT:
    case EXACTF:
    case EXACTFL:
      return 1 + STR_SZ(STR_LEN(p));
    case ANYOF:
      return (ANYOF_FLAGS(p) & ANYOF_LARGE) ? ANYOF_CLASS_SKIP + 1 : ANYOF_SKIP + 1;
    default:
      return OP(p) < REG_NODE_COUNT ? 1 + (size_t)regarglen[OP(p)] : 1;
  }
}

static I64 S_clamp(I64 v) { return v > I32_MAX ? I32_MAX : v; }

static STRLEN S_utf8_chars(const char *s, STRLEN len) {
  STRLEN n = 0;
  for (STRLEN i = 0; i < len; n++) i += S_reg_utf8skip((U8)s[i]);
  return n;
}

// Shortest text the chain from scan (up to stop, END or SUCCEED) can match,
// in characters. *accepted is set when an ACCEPT can end the match early.
static I64 S_min_chain(regnode *scan, const regnode *stop, bool utf8, bool *accepted) {
  I64 min = 0;
  while (scan && scan != stop) {
    const U8 op = OP(scan);
    regnode *next = S_next(scan);
    switch (REGNODE_KIND(op)) {
      case END:
        return min;
      case EXACT:
        if (op == EXACT || !utf8)
          min += utf8 ? (I64)S_utf8_chars(STRING(scan), STR_LEN(scan)) : STR_LEN(scan);
        else if (STR_LEN(scan))
          min += 1;  // a fold may match fewer subject characters
        break;
      case BRANCH:
      case BRANCHJ:
        if (op == BRANCH || op == BRANCHJ) {
          regnode *br = scan;
          regnode *after = scan;
          while (after && (OP(after) == BRANCH || OP(after) == BRANCHJ)) after = S_next(after);
          I64 best = -1;
          for (br = scan; br && br != after; br = S_next(br)) {
            regnode *body = br + (OP(br) == BRANCHJ ? 2 : 1);
            const I64 m = S_min_chain(body, after, utf8, accepted);
            if (best < 0 || m < best) best = m;
          }
          min += best < 0 ? 0 : best;
          next = after;
        } else if (op == SUSPEND) {
          min += S_min_chain(scan + 2, nullptr, utf8, accepted);
        }
        break;
      case PLUS:
        min += 1;
        break;
      case CURLY:
        if (op == CURLYX) {
          regnode *body = scan + 2;
          regnode *whilem = next ? next - 1 : nullptr;
          if (OP(body) != NOTHING && whilem && OP(whilem) == WHILEM)
            min += S_clamp((I64)ARG1(scan) * S_min_chain(body, whilem, utf8, accepted));
        } else if (op == CURLY) {
          min += ARG1(scan);
        }
        break;
      case ENDLIKE:
        if (op == ACCEPT) {
          *accepted = true;
          return min;
        }
        break;
      case REG_ANY:
      case ANYOF:
      case ALNUM:
      case NALNUM:
      case SPACE:
      case NSPACE:
      case DIGIT:
      case NDIGIT:
      case CLUMP:
      case LNBREAK:
      case VERTWS:
      case NVERTWS:
      case HORIZWS:
      case NHORIZWS:
      case FOLDCHAR:
        min += 1;
        break;
      default:
        break;
    }
    min = S_clamp(min);
    scan = next;
  }
  return min;
}

// Lowest group number opened between from and to, or 0.
static U32 S_lowest_open(regnode *from, const regnode *to) {
  U32 low = 0;
  for (regnode *p = from; p < to; p += S_node_words(p))
    if (OP(p) == OPEN && (low == 0 || ARG(p) < low)) low = ARG(p);
  return low;
}

void Quon_reg_study(struct RExC_state_t *st, REGEXP *rx) {
  struct regexp *const r = ReANY(rx);
  RegexPrivate *const ri = RXi_GET(rx);
  regnode *const first_node = ri->program + 1;
  regnode *const emit_end = st->emit;
  const bool cacheable = !st->sawback && !(st->seen & (REG_SEEN_EVAL | REG_SEEN_RECURSE));
  int cached = 0;
  for (regnode *p = first_node; p < emit_end; p += S_node_words(p)) {
    switch (OP(p)) {
      case CURLYX: {
        regnode *const end = S_next(p);
        const U32 low = S_lowest_open(p, end ? end : emit_end);
        const U32 floor = low ? low - 1 : r->nparens;
        p->flags = (U8)(floor > 255 ? 255 : floor);
        break;
      }
      case WHILEM:
        if (cacheable && cached < 15) {
          cached++;
          p->flags = (U8)(cached | (st->whilem_seen << 4));
        } else {
          p->flags = 0;
        }
        break;
      case GOSUB:
        if (st->recurse && ARG2L(p) >= 0 && ARG2L(p) < st->recurse_count) st->recurse[ARG2L(p)] = p;
        break;
      default:
        break;
    }
  }

  bool accepted = false;
  const I64 minlen = S_min_chain(first_node, nullptr, st->utf8 != 0, &accepted);
  r->minlen = r->minlenret = (I32)minlen;

  // Anchoring by the first node (inside leading capture groups).
  regnode *first = first_node;
  while (OP(first) == OPEN) first += 2;
  switch (OP(first)) {
    case BOL: r->extflags |= RXf_ANCH_BOL; break;
    case MBOL: r->extflags |= RXf_ANCH_MBOL; break;
    case SBOL: r->extflags |= RXf_ANCH_SBOL; break;
    case GPOS: r->extflags |= RXf_ANCH_GPOS; break;
    default: break;
  }
  if (st->naughty >= 10) r->intflags |= INTF_NAUGHTY;
}

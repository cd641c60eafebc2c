// Compiled patterns: the record every engine fills, the engine table the
// core calls through, and the core's interface to engines. The engine owns
// the layout behind `engine_private` (see regex/internal.h).
#ifndef QUON_REGEXP_H
#define QUON_REGEXP_H

#include "value/sv.h"

struct regexp_engine;
struct re_study_pos;
struct reg_substr_data;

struct regexp_paren_pair {
  I32 start;  // byte offset from the subject's beginning, -1 when unset
  I32 end;
};
typedef struct regexp_paren_pair RegexParenPair;

// One required substring: anchored [0], floating [1], check [2] (a copy of
// one of the other two).
struct reg_substr_datum {
  I32 min_offset;
  I32 max_offset;  // unused by the anchored record
  SV *substr;       // byte form, or null; QN_sv_undef: no byte form can exist
  SV *utf8_substr;  // UTF-8 form, or null
  I32 end_shift;
};
typedef struct reg_substr_datum RegexSubstr;
struct reg_substr_data {
  RegexSubstr data[3];
};

// Body of a value of type SVt_REGEXP. The value's string is the wrapped
// pattern text; its integer slot holds the group-name hash (paren_names).
struct regexp {
  _XPV_HEAD;
  _XPVMG_HEAD;
  const struct regexp_engine *engine;  // the engine that compiled it
  REGEXP *parent_re;                   // light copies: the owner of the program
  U32 extflags;                        // RXf_* bits
  I32 minlen;                          // shortest subject that can match
  I32 minlenret;                       // shortest matched text
  U32 gpos_offset;                     // characters left of pos() where \G patterns start
  struct reg_substr_data *substrs;
  U32 nparens;                         // capture groups
  U32 intflags;                        // INTF_* bits
  void *engine_private;                // the engine's RegexPrivate
  U32 lastparen;                       // highest group opened in the last match
  U32 lastcloseparen;                  // last group closed in the last match
  RegexParenPair *swap_offs;           // unused: the driver keeps its own spare
  RegexParenPair *offs;                // nparens + 1 pairs; pair 0 the whole match
  // The kept subject text: subbeg[0] is the subject's byte suboffset, and
  // the text runs to subject offset sublen. With sub_stretch only the
  // matched stretch (every group included) was kept: the text before and
  // after the match is not available.
  char *subbeg;
  I32 sublen;
  I32 suboffset;
  U32 wrap_prefix_len : 4;             // offset of the pattern in the wrapped text
  U32 sub_stretch : 1;
  U32 seen_evals : 27;                 // code blocks counted by the sizing pass
};

// Where subject offset off lies in the kept text (off within the kept text).
#define RX_SUBTEXT(r, off) ((r)->subbeg + ((off) - (r)->suboffset))

#define ReANY(rx) ((struct regexp *)SvANY(rx))
#define RX_PAREN_NAMES(rx) ((HV *)ReANY(rx)->xiv_u.xivu_iv)
#define RX_PAREN_NAMES_set(rx, hv) (ReANY(rx)->xiv_u.xivu_iv = PTR2IV(hv))

// The pattern's own text inside its wrapped form "(?flags:" + text + ")",
// and its length (0 for //).
static inline const char *rx_source(const REGEXP *rx) {
  const STRLEN prefix = ReANY(rx)->wrap_prefix_len;
  return SvPVX_const(rx) + (prefix < SvCUR(rx) ? prefix : SvCUR(rx));
}
static inline STRLEN rx_source_len(const REGEXP *rx) {
  const STRLEN prefix = ReANY(rx)->wrap_prefix_len;
  return SvCUR(rx) > prefix ? SvCUR(rx) - prefix - 1 : 0;
}


// The eleven entry points of an engine.
struct regexp_engine {
  REGEXP *(*comp)(SV *pattern, U32 flags);
  I32 (*exec)(REGEXP *rx, char *stringarg, char *strend, char *strbeg, I32 minend, SV *sv,
              void *data, U32 flags);
  char *(*intuit)(REGEXP *rx, SV *sv, char *strpos, char *strend, U32 flags,
                  struct re_study_pos *study);
  SV *(*checkstr)(REGEXP *rx);
  void (*rxfree)(REGEXP *rx);
  void (*numbered_buff_fetch)(REGEXP *rx, I32 paren, SV *sv);
  void (*numbered_buff_store)(REGEXP *rx, I32 paren, SV const *value);
  I32 (*numbered_buff_length)(REGEXP *rx, const SV *sv, I32 paren);
  SV *(*named_buff)(REGEXP *rx, SV *key, SV *value, U32 flags);
  SV *(*named_buff_iter)(REGEXP *rx, const SV *lastkey, U32 flags);
  SV *(*qr_package)(REGEXP *rx);
};
typedef struct regexp_engine RegexEngine;

// Slots 2 to 11 of a table built from this engine's sources (the core's,
// the re module's, and engines that wrap the core's compile entry).
#define REG_ENGINE_ENTRIES_AFTER_COMPILE                                                               \
  Quon_regexec_flags, Quon_re_intuit_start, Quon_re_intuit_string, Quon_regfree_internal,           \
      Quon_reg_numbered_buff_fetch, Quon_reg_numbered_buff_store, Quon_reg_numbered_buff_length,    \
      Quon_reg_named_buff, Quon_reg_named_buff_iter, Quon_reg_qr_package

// External flags (extflags), bit i named by QN_reg_extflags_name[i].
#define RXf_PMf_MULTILINE 0x00000001
#define RXf_PMf_SINGLELINE 0x00000002
#define RXf_PMf_FOLD 0x00000004
#define RXf_PMf_EXTENDED 0x00000008
#define RXf_PMf_KEEPCOPY 0x00000010
#define RXf_PMf_LOCALE 0x00000020
#define RXf_PMf_COMPILETIME 0x0000003F
#define RXf_ANCH_BOL 0x00000100
#define RXf_ANCH_MBOL 0x00000200
#define RXf_ANCH_SBOL 0x00000400
#define RXf_ANCH_GPOS 0x00000800
#define RXf_ANCH_SINGLE (RXf_ANCH_SBOL | RXf_ANCH_GPOS)
#define RXf_ANCH (RXf_ANCH_SINGLE | RXf_ANCH_MBOL | RXf_ANCH_BOL)
#define RXf_GPOS_SEEN 0x00001000
#define RXf_GPOS_FLOAT 0x00002000
#define RXf_LOOKBEHIND_SEEN 0x00004000
#define RXf_EVAL_SEEN 0x00008000
#define RXf_CANY_SEEN 0x00010000
#define RXf_NOSCAN 0x00020000
#define RXf_CHECK_ALL 0x00040000
#define RXf_MATCH_UTF8 0x00100000
#define RXf_USE_INTUIT_NOML 0x00200000
#define RXf_USE_INTUIT_ML 0x00400000
#define RXf_INTUIT_TAIL 0x00800000
#define RXf_SPLIT 0x01000000
#define RXf_COPY_DONE 0x02000000
#define RXf_TAINTED_SEEN 0x04000000
#define RXf_TAINTED 0x08000000
#define RXf_START_ONLY 0x10000000
#define RXf_SKIPWHITE 0x20000000
#define RXf_WHITE 0x40000000
#define RXf_NULL 0x80000000U

// Internal flags (intflags).
#define INTF_SKIP 1
#define INTF_IMPLICIT 2
#define INTF_NAUGHTY 4
#define INTF_VERBARG_SEEN 8
#define INTF_CUTGROUP_SEEN 16
// Back-references, conditions on groups, code blocks or verbs: the rest of
// a match may depend on more than the position it starts from.
#define INTF_STATEFUL 32
// Literals, then at most one alternation of literal ways, then the end:
// an attempt has nothing to come back to but the next way, and runs
// straight through without the backtracking machine.
#define INTF_LINEAR 64
// The core engine has a prefix filter for byte subjects.
#define INTF_PREFIX 128
// Anchored at the start with the required substring at offset 0: a byte
// subject that does not begin with it is worth testing before any search.
#define INTF_START_LITERAL 256
// Unanchored, with no start class, and the required substring (in byte
// form, not at the end) the anchored one at one fixed distance from every
// match's start: the start search is a search for that text alone.
#define INTF_FIXED_CHECK 512
// One lookaround, then the end, and nothing stateful: every match is the
// empty string where the attempt starts.
#define INTF_ZERO_WIDTH 1024

// The required text of a pattern whose start search is one search for it
// (INTF_FIXED_CHECK), else null.
static inline SV *re_fixed_check(const struct regexp *r) {
  if (!(r->intflags & INTF_FIXED_CHECK)) return nullptr;
  SV *const check = r->substrs->data[2].substr;
  return check && check == r->substrs->data[0].substr ? check : nullptr;
}

// Exec flags.
#define EXEC_COPY_SUBJECT 0x01
#define EXEC_INTUITED 0x02
#define EXEC_STUDIED 0x04
#define EXEC_IGNORE_POS 0x08
#define EXEC_NOT_FIRST 0x10
// The caller reads only the groups and the match itself afterwards (not the
// text around it): a byte-mode match keeps a copy of that stretch only.
#define EXEC_COPY_STRETCH 0x20
// The caller has seen that some start from stringarg on fits the core
// engine's prefix filter (for this subject and end): no need to look again.
#define EXEC_PREFIX_FITS 0x40

// Capture numbers of the numbered entries.
#define CAPTURE_PREMATCH (-2)
#define CAPTURE_POSTMATCH (-1)
#define CAPTURE_MATCH 0

// Flags of the named-capture entries.
#define NAMEDBUF_FETCH 0x1
#define NAMEDBUF_STORE 0x2
#define NAMEDBUF_DELETE 0x4
#define NAMEDBUF_CLEAR 0x8
#define NAMEDBUF_EXISTS 0x10
#define NAMEDBUF_SCALAR 0x20
#define NAMEDBUF_FIRSTKEY 0x40
#define NAMEDBUF_NEXTKEY 0x80
#define NAMEDBUF_ONE 0x100
#define NAMEDBUF_ALL 0x200
#define NAMEDBUF_REGNAME 0x400
#define NAMEDBUF_REGNAMES 0x800
#define NAMEDBUF_REGNAMES_COUNT 0x1000

#define REG_INFTY 32767
#define REG_MAGIC 156

// Bits of the match's state word (QN_regmatchflags), cleared when a match
// starts. A sub-pattern call into another pattern toggles PATTERN_UTF8 on
// entry and toggles it back on return.
#define REGMATCH_TAINTED 0x1         // a test read the locale: the match is tainted
#define REGMATCH_WARNED_RECURSION 0x2  // the complex-recursion warning was given
#define REGMATCH_PATTERN_UTF8 0x8    // the running pattern is UTF-8

// The match in progress. Quon_save_re_context copies the whole record, so
// a nested match (from a code block or a property loader) leaves it intact.
struct regnode;
struct regmatch_slab;
struct re_save_state {
  U32 re_state_regmatchflags;   // REGMATCH_* bits
  bool re_state_regcodeready;   // code-block support set up for this match
  bool re_state_regutf8;        // subject matched as UTF-8
  char *re_state_regsubjbeg;
  char *re_state_regsubjend;    // the byte here is readable (a NUL)
  char *re_state_regpos;        // hand-over position
  RegexParenPair *re_state_regoffs;
  U32 *re_state_reglastparen;
  U32 *re_state_reglastcloseparen;
  char **re_state_regopenpos;   // per group: where it was last opened
  U32 re_state_regopencap;
  U32 re_state_reghighopen;
  char *re_state_regtrystart;
  MAGIC *re_state_regposmagic;
  I32 re_state_regsavedpos;
  struct pmop *re_state_regcodepm;
  struct pmop *re_state_regsavedcurpm;
  char *re_state_regsavedsubj;
  I32 re_state_regsavedsubjlen;
  I32 re_state_regcachedelay;
  I32 re_state_regcachecountdown;
  U8 *re_state_regcache;
  STRLEN re_state_regcachesize;
};

#define QN_regmatchflags QN_reg_state.re_state_regmatchflags
#define QN_regcodeready QN_reg_state.re_state_regcodeready
#define QN_regutf8 QN_reg_state.re_state_regutf8
#define QN_regsubjbeg QN_reg_state.re_state_regsubjbeg
#define QN_regsubjend QN_reg_state.re_state_regsubjend
#define QN_regpos QN_reg_state.re_state_regpos
#define QN_regoffs QN_reg_state.re_state_regoffs
#define QN_reglastparen QN_reg_state.re_state_reglastparen
#define QN_reglastcloseparen QN_reg_state.re_state_reglastcloseparen
#define QN_regopenpos QN_reg_state.re_state_regopenpos
#define QN_regopencap QN_reg_state.re_state_regopencap
#define QN_reghighopen QN_reg_state.re_state_reghighopen
#define QN_regtrystart QN_reg_state.re_state_regtrystart
#define QN_regposmagic QN_reg_state.re_state_regposmagic
#define QN_regsavedpos QN_reg_state.re_state_regsavedpos
#define QN_regcodepm QN_reg_state.re_state_regcodepm
#define QN_regsavedcurpm QN_reg_state.re_state_regsavedcurpm
#define QN_regsavedsubj QN_reg_state.re_state_regsavedsubj
#define QN_regsavedsubjlen QN_reg_state.re_state_regsavedsubjlen
#define QN_regcachedelay QN_reg_state.re_state_regcachedelay
#define QN_regcachecountdown QN_reg_state.re_state_regcachecountdown
#define QN_regcache QN_reg_state.re_state_regcache
#define QN_regcachesize QN_reg_state.re_state_regcachesize

extern "C" {
// The built-in engine's table and its entries.
extern const RegexEngine QN_core_reg_engine;
REGEXP *Quon_re_compile(SV *pattern, U32 flags);
I32 Quon_regexec_flags(REGEXP *rx, char *stringarg, char *strend, char *strbeg, I32 minend, SV *sv,
                       void *data, U32 flags);
char *Quon_re_intuit_start(REGEXP *rx, SV *sv, char *strpos, char *strend, U32 flags,
                           struct re_study_pos *study);
SV *Quon_re_intuit_string(REGEXP *rx);
// The search of a pattern marked INTF_FIXED_CHECK for its required text
// check (re_fixed_check) in a byte subject sv (not UTF-8) which no study
// serves, from strpos to strend: what the engine's intuit returns for it,
// minus its general steps.
char *Quon_re_intuit_fixed(REGEXP *rx, SV *check, SV *sv, char *strpos, char *strend);
void Quon_regfree_internal(REGEXP *rx);
void Quon_reg_numbered_buff_fetch(REGEXP *rx, I32 paren, SV *sv);
void Quon_reg_numbered_buff_store(REGEXP *rx, I32 paren, SV const *value);
I32 Quon_reg_numbered_buff_length(REGEXP *rx, const SV *sv, I32 paren);
SV *Quon_reg_named_buff(REGEXP *rx, SV *key, SV *value, U32 flags);
SV *Quon_reg_named_buff_iter(REGEXP *rx, const SV *lastkey, U32 flags);
SV *Quon_reg_qr_package(REGEXP *rx);

// The core's side of the engine boundary.
REGEXP *Quon_pregcomp(SV *pattern, U32 flags);
I32 Quon_pregexec(REGEXP *rx, char *stringarg, char *strend, char *strbeg, I32 minend, SV *sv,
                  U32 nosave);
void Quon_pregfree(REGEXP *rx);
void Quon_pregfree2(REGEXP *rx);
REGEXP *Quon_reg_temp_copy(REGEXP *dsv, REGEXP *ssv);
void Quon_reginitcolors(void);
struct regnode *Quon_regnext(struct regnode *p);
bool Quon_regcurly(const char *s);
void Quon_save_re_context(void);
void Quon_reg_register_engine(const RegexEngine *eng);
// The registered engine a "regcomp" hint value names, else the core's.
const RegexEngine *Quon_reg_engine_from_hint(SV *hint);
const RegexEngine *Quon_reg_engine_of_cop(const struct cop *cop);
// Keeps len bytes of subject text, from subject offset off, as the copy the
// match variables read (stretch: only the match and its groups).
void Quon_reg_keep_text(struct regexp *prog, const char *text, size_t len, I32 off, bool stretch);
// Whether the core engine's prefix filter shows, before any search is set
// up, that no match can start in the byte subject [s, end).
bool Quon_reg_prefix_rejects(REGEXP *rx, const char *s, const char *end);
// Whether a pattern anchored at the start, whose required substring stands
// at its very start, fails on the byte subject [s, end) at that substring,
// as the start-position search would find (and count it so).
bool Quon_reg_start_rejects(REGEXP *rx, const char *s, const char *end);
SV *Quon_regclass_swash(const REGEXP *prog, const struct regnode *node, bool doinit, SV **listsvp,
                        SV **altsvp);
// The core engine prints no traces: its node description and program dump
// do nothing (the re module has the working ones).
void Quon_regprop(const REGEXP *prog, SV *sv, const struct regnode *o);
void Quon_regdump(const REGEXP *r);
}

#endif

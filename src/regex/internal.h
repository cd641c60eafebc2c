// The internal interface of regex/: what the pattern compiler, the
// optimiser, the tries, the prefix filter and the matcher share besides the
// compiled-pattern record of regex/regexp.h. The sources of regex/ include
// it, as do the few places that read a compiled program directly (the
// transliteration run function, the life cycle's teardown of the engine's
// scratch space) and the re extension, which builds the engine a second time
// with tracing; everything else sees patterns through regexp.h.
//
// ==== Program format ====
// The engine's private program format: node words and node types, the
// engine-private record with its data array, the compile state and the
// matcher's backtracking records. Shared by the compiler and the matcher
// only; the core sees compiled patterns through regexp.h.
#ifndef QUON_REGEX_INTERNAL_H
#define QUON_REGEX_INTERNAL_H

#include "quon.h"
#include "value/internal.h"

#include <cctype>

// The warning category of the engine's compile and match warnings.
#define WARNCAT_REGEXP WARNCAT_20

// The engine's sources are compiled twice: into the core, and with tracing
// into the re module, whose patterns carry the module's own table.
#ifdef QUON_RE_TRACING
extern "C" const RegexEngine my_reg_engine;
#define REG_SELF_ENGINE (&my_reg_engine)
#else
#define REG_SELF_ENGINE (&QN_core_reg_engine)
#endif

// ---- Node types ----
//
// One row per type: name, kind (the type whose behaviour family it shares),
// argument words after the node word, whether the next-node distance is
// kept in the first argument word (nonzero) instead of next_off, whether
// the node is simple (ONE or NO), and its other leaf bits.
//
// A simple node matches exactly one character and nothing else: a
// quantifier over it counts repetitions in one run, and the study takes
// its first-character set straight into the start class. Leaf bits:
// LEAF_ONE: the node is simple.
// LEAF_BYTE: in a byte subject its test is one byte of a fixed set with no
// side effect (a class node only when it has no locale, class-bit or
// Unicode-list flag, see reg_byte_node), and a linear program may run
// through it.
// A named class (word, space, digit) has its number in LEAF_CLASS, LEAF_NEG
// when it matches the characters outside the class, and LEAF_LOC when the
// C library's tests judge the first 256 code points (which taints the
// match). DIGITL and NDIGITL are never emitted: only the start-class scan
// knows them.
#define LEAF_ONE 0x80
#define LEAF_BYTE 0x40
#define LEAF_LOC 0x08
#define LEAF_NEG 0x04  // next to the class number: together a bit index
#define LEAF_CLASS 0x03
#define LEAF_WORD 0x01
#define LEAF_SPACE 0x02
#define LEAF_DIGIT 0x03
#define REG_LEAF_ONE LEAF_ONE  // the simple column as a leaf bit
#define REG_LEAF_NO 0
#define REG_CASE_ONE(name) case name:  // the simple column as case labels
#define REG_CASE_NO(name)
#define REG_NODE_LIST(X)                                                      \
  X(END, END, 0, 0, NO, 0)                                                    \
  X(SUCCEED, END, 0, 0, NO, 0)                                                \
  X(BOL, BOL, 0, 0, NO, 0)                                                    \
  X(MBOL, BOL, 0, 0, NO, 0)                                                   \
  X(SBOL, BOL, 0, 0, NO, 0)                                                   \
  X(EOS, EOL, 0, 0, NO, 0)                                                    \
  X(EOL, EOL, 0, 0, NO, 0)                                                    \
  X(MEOL, EOL, 0, 0, NO, 0)                                                   \
  X(SEOL, EOL, 0, 0, NO, 0)                                                   \
  X(BOUND, BOUND, 0, 0, NO, 0)                                                \
  X(BOUNDL, BOUND, 0, 0, NO, 0)                                               \
  X(NBOUND, NBOUND, 0, 0, NO, 0)                                              \
  X(NBOUNDL, NBOUND, 0, 0, NO, 0)                                             \
  X(GPOS, GPOS, 0, 0, NO, 0)                                                  \
  X(REG_ANY, REG_ANY, 0, 0, ONE, LEAF_BYTE)                                   \
  X(SANY, REG_ANY, 0, 0, ONE, LEAF_BYTE)                                      \
  X(CANY, REG_ANY, 0, 0, ONE, LEAF_BYTE)                                      \
  X(ANYOF, ANYOF, 0, 0, ONE, LEAF_BYTE)                                       \
  X(ALNUM, ALNUM, 0, 0, ONE, LEAF_BYTE | LEAF_WORD)                           \
  X(ALNUML, ALNUM, 0, 0, ONE, LEAF_LOC | LEAF_WORD)                           \
  X(NALNUM, NALNUM, 0, 0, ONE, LEAF_BYTE | LEAF_NEG | LEAF_WORD)              \
  X(NALNUML, NALNUM, 0, 0, ONE, LEAF_LOC | LEAF_NEG | LEAF_WORD)              \
  X(SPACE, SPACE, 0, 0, ONE, LEAF_BYTE | LEAF_SPACE)                          \
  X(SPACEL, SPACE, 0, 0, ONE, LEAF_LOC | LEAF_SPACE)                          \
  X(NSPACE, NSPACE, 0, 0, ONE, LEAF_BYTE | LEAF_NEG | LEAF_SPACE)             \
  X(NSPACEL, NSPACE, 0, 0, ONE, LEAF_LOC | LEAF_NEG | LEAF_SPACE)             \
  X(DIGIT, DIGIT, 0, 0, ONE, LEAF_BYTE | LEAF_DIGIT)                          \
  X(DIGITL, DIGIT, 0, 0, NO, 0)                                               \
  X(NDIGIT, NDIGIT, 0, 0, ONE, LEAF_BYTE | LEAF_NEG | LEAF_DIGIT)             \
  X(NDIGITL, NDIGIT, 0, 0, NO, 0)                                             \
  X(CLUMP, CLUMP, 0, 0, NO, 0)                                                \
  X(BRANCH, BRANCH, 0, 0, NO, 0)                                              \
  X(BACK, BACK, 0, 0, NO, 0)                                                  \
  X(EXACT, EXACT, 0, 0, NO, 0)                                                \
  X(EXACTF, EXACT, 0, 0, NO, 0)                                               \
  X(EXACTFL, EXACT, 0, 0, NO, 0)                                              \
  X(NOTHING, NOTHING, 0, 0, NO, 0)                                            \
  X(TAIL, NOTHING, 0, 0, NO, 0)                                               \
  X(STAR, STAR, 0, 0, NO, 0)                                                  \
  X(PLUS, PLUS, 0, 0, NO, 0)                                                  \
  X(CURLY, CURLY, 1, 0, NO, 0)                                                \
  X(CURLYN, CURLY, 1, 0, NO, 0)                                               \
  X(CURLYM, CURLY, 1, 0, NO, 0)                                               \
  X(CURLYX, CURLY, 1, 0, NO, 0)                                               \
  X(WHILEM, WHILEM, 0, 0, NO, 0)                                              \
  X(OPEN, OPEN, 1, 0, NO, 0)                                                  \
  X(CLOSE, CLOSE, 1, 0, NO, 0)                                                \
  X(REF, REF, 1, 0, NO, 0)                                                    \
  X(REFF, REF, 1, 0, NO, 0)                                                   \
  X(REFFL, REF, 1, 0, NO, 0)                                                  \
  X(IFMATCH, BRANCHJ, 1, 2, NO, 0)                                            \
  X(UNLESSM, BRANCHJ, 1, 2, NO, 0)                                            \
  X(SUSPEND, BRANCHJ, 1, 1, NO, 0)                                            \
  X(IFTHEN, BRANCHJ, 1, 1, NO, 0)                                             \
  X(GROUPP, GROUPP, 1, 0, NO, 0)                                              \
  X(LONGJMP, LONGJMP, 1, 1, NO, 0)                                            \
  X(BRANCHJ, BRANCHJ, 1, 1, NO, 0)                                            \
  X(EVAL, EVAL, 1, 0, NO, 0)                                                  \
  X(MINMOD, MINMOD, 0, 0, NO, 0)                                              \
  X(LOGICAL, LOGICAL, 0, 0, NO, 0)                                            \
  X(RENUM, BRANCHJ, 1, 1, NO, 0)                                              \
  X(TRIE, TRIE, 1, 0, NO, 0)                                                  \
  X(TRIEC, TRIE, 9, 0, NO, 0)                                                 \
  X(AHOCORASICK, TRIE, 1, 0, NO, 0)                                           \
  X(AHOCORASICKC, TRIE, 9, 0, NO, 0)                                          \
  X(GOSUB, GOSUB, 2, 0, NO, 0)                                                \
  X(GOSTART, GOSTART, 0, 0, NO, 0)                                            \
  X(NREF, REF, 1, 0, NO, 0)                                                   \
  X(NREFF, REF, 1, 0, NO, 0)                                                  \
  X(NREFFL, REF, 1, 0, NO, 0)                                                 \
  X(NGROUPP, NGROUPP, 1, 0, NO, 0)                                            \
  X(INSUBP, INSUBP, 1, 0, NO, 0)                                              \
  X(DEFINEP, DEFINEP, 1, 0, NO, 0)                                            \
  X(ENDLIKE, ENDLIKE, 0, 0, NO, 0)                                            \
  X(OPFAIL, ENDLIKE, 0, 0, NO, 0)                                             \
  X(ACCEPT, ENDLIKE, 1, 0, NO, 0)                                             \
  X(VERB, VERB, 0, 0, NO, 0)                                                  \
  X(PRUNE, VERB, 1, 0, NO, 0)                                                 \
  X(MARKPOINT, VERB, 1, 0, NO, 0)                                             \
  X(SKIP, VERB, 1, 0, NO, 0)                                                  \
  X(COMMIT, VERB, 1, 0, NO, 0)                                                \
  X(CUTGROUP, VERB, 1, 0, NO, 0)                                              \
  X(KEEPS, KEEPS, 0, 0, NO, 0)                                                \
  X(LNBREAK, LNBREAK, 0, 0, NO, 0)                                            \
  X(VERTWS, VERTWS, 0, 0, ONE, 0)                                             \
  X(NVERTWS, NVERTWS, 0, 0, ONE, 0)                                           \
  X(HORIZWS, HORIZWS, 0, 0, ONE, 0)                                           \
  X(NHORIZWS, NHORIZWS, 0, 0, ONE, 0)                                         \
  X(FOLDCHAR, FOLDCHAR, 1, 0, NO, 0)                                          \
  X(OPTIMIZED, NOTHING, 0, 0, NO, 0)                                          \
  X(PSEUDO, PSEUDO, 0, 0, NO, 0)

// The matcher's backtracking states, numbered after the node types; each
// success state is followed by its failure state.
#define REG_STATE_LIST(X)                                                   \
  X(TRIE_next, TRIE) X(TRIE_next_fail, TRIE)                               \
  X(EVAL_AB, EVAL) X(EVAL_AB_fail, EVAL)                                   \
  X(CURLYX_end, CURLYX) X(CURLYX_end_fail, CURLYX)                         \
  X(WHILEM_A_pre, WHILEM) X(WHILEM_A_pre_fail, WHILEM)                     \
  X(WHILEM_A_min, WHILEM) X(WHILEM_A_min_fail, WHILEM)                     \
  X(WHILEM_A_max, WHILEM) X(WHILEM_A_max_fail, WHILEM)                     \
  X(WHILEM_B_min, WHILEM) X(WHILEM_B_min_fail, WHILEM)                     \
  X(WHILEM_B_max, WHILEM) X(WHILEM_B_max_fail, WHILEM)                     \
  X(BRANCH_next, BRANCH) X(BRANCH_next_fail, BRANCH)                       \
  X(CURLYM_A, CURLYM) X(CURLYM_A_fail, CURLYM)                             \
  X(CURLYM_B, CURLYM) X(CURLYM_B_fail, CURLYM)                             \
  X(IFMATCH_A, IFMATCH) X(IFMATCH_A_fail, IFMATCH)                         \
  X(CURLY_B_min_known, CURLY) X(CURLY_B_min_known_fail, CURLY)             \
  X(CURLY_B_min, CURLY) X(CURLY_B_min_fail, CURLY)                         \
  X(CURLY_B_max, CURLY) X(CURLY_B_max_fail, CURLY)                         \
  X(COMMIT_next, COMMIT) X(COMMIT_next_fail, COMMIT)                       \
  X(MARKPOINT_next, MARKPOINT) X(MARKPOINT_next_fail, MARKPOINT)           \
  X(SKIP_next, SKIP) X(SKIP_next_fail, SKIP)                               \
  X(CUTGROUP_next, CUTGROUP) X(CUTGROUP_next_fail, CUTGROUP)               \
  X(KEEPS_next, KEEPS) X(KEEPS_next_fail, KEEPS)

enum reg_node_type : U8 {
#define REG_ENUM_NODE(name, kind, args, off, simple, leaf) name,
  REG_NODE_LIST(REG_ENUM_NODE)
#undef REG_ENUM_NODE
#define REG_ENUM_STATE(name, kind) name,
  REG_STATE_LIST(REG_ENUM_STATE)
#undef REG_ENUM_STATE
  REGNODE_MAX = PSEUDO,
  REGMATCH_STATE_MAX
};
static_assert(PSEUDO == 90, "node types 0 to 90");
static_assert(TRIE_next == 91 && KEEPS_next_fail == 130, "states 91 to 130");

#define REG_NODE_COUNT 91
#define REG_NAME_COUNT 131

extern "C" {
extern const char *const QN_reg_name[REG_NAME_COUNT];
extern const U8 QN_regkind[REG_NAME_COUNT];
extern const U8 QN_varies[20];
extern const U8 QN_reg_leaf[256];  // leaf bits by type; 0 for the states and past them
extern const char *const QN_reg_extflags_name[32];
}
extern const U8 regarglen[REG_NODE_COUNT];
extern const U8 reg_off_by_arg[REG_NODE_COUNT];

// The leaf bits of node type (or state) t: one load, as any byte indexes
// the table.
static inline U8 reg_leaf(U8 t) { return QN_reg_leaf[t]; }
static inline bool reg_is_simple(U8 t) { return (QN_reg_leaf[t] & LEAF_ONE) != 0; }
// The case labels of the simple nodes, for a switch on the node type.
#define REG_SIMPLE_CASE(name, kind, args, off, simple, leaf) REG_CASE_##simple(name)
#define REG_SIMPLE_CASES REG_NODE_LIST(REG_SIMPLE_CASE)

// ---- Node words ----
//
// Byte 0 flags, byte 1 type, bytes 2-3 next_off (in words), then the
// argument words.
struct regnode {
  U8 flags;
  U8 type;
  U16 next_off;
};
typedef struct regnode regnode;
static_assert(sizeof(regnode) == 4, "a node word is 32 bits");

struct regnode_1 {
  U8 flags;
  U8 type;
  U16 next_off;
  U32 arg1;
};
struct regnode_2 {  // the CURLY kind: min and max
  U8 flags;
  U8 type;
  U16 next_off;
  U16 arg1;
  U16 arg2;
};
struct regnode_2L {  // GOSUB: group number and distance to its OPEN
  U8 flags;
  U8 type;
  U16 next_off;
  U32 arg1;
  I32 arg2;
};
struct regnode_string {
  U8 str_len;
  U8 type;
  U16 next_off;
  char string[1];
};

#define ANYOF_BITMAP_SIZE 32
#define ANYOF_CLASSBITMAP_SIZE 4
struct regnode_charclass_class {
  U8 flags;
  U8 type;
  U16 next_off;
  U32 arg1;
  U8 bitmap[ANYOF_BITMAP_SIZE];
  U8 classflags[ANYOF_CLASSBITMAP_SIZE];
};
struct regnode_charclass_large {
  struct regnode_charclass_class c;
  U32 spare;
};
static_assert(sizeof(struct regnode_charclass_class) == 44, "class node: 11 words");
static_assert(sizeof(struct regnode_charclass_large) == 48, "large class node: 12 words");

#define NODE_STEP_REGNODE 1
#define ANYOF_SKIP 10  // words after the node word
#define ANYOF_CLASS_SKIP 11

#define OP(p) ((p)->type)
#define FLAGS(p) ((p)->flags)
#define NEXT_OFF(p) ((p)->next_off)
#define NODE_ALIGN_FILL(p) ((p)->flags = 0xDE)
#define ARG(p) (((struct regnode_1 *)(p))->arg1)
#define ARG_SET(p, v) (ARG(p) = (U32)(v))
#define ARG1(p) (((struct regnode_2 *)(p))->arg1)
#define ARG2(p) (((struct regnode_2 *)(p))->arg2)
#define ARG2L(p) (((struct regnode_2L *)(p))->arg2)
#define STR_LEN(p) (((struct regnode_string *)(p))->str_len)
#define STRING(p) (((struct regnode_string *)(p))->string)
#define STR_SZ(len) (((len) + 3) / 4)
#define NODE_SZ_STR(p) (STR_SZ(STR_LEN(p)) + 1)
#define PREVOPER(p) ((p) - 1)
#define NEXTOPER(p) ((p) + 1)
#define PL_regkind QN_regkind
#define REGNODE_KIND(t) (QN_regkind[(U8)(t)])

// Class nodes.
#define ANYOF_LOCALE 0x01
#define ANYOF_FOLD 0x02
#define ANYOF_INVERT 0x04
#define ANYOF_CLASS 0x08
#define ANYOF_EOS 0x10
#define ANYOF_UNICODE 0x20
#define ANYOF_UNICODE_ALL 0x40
#define ANYOF_LARGE 0x80
#define ANYOF_FLAGS(p) ((p)->flags)
#define ANYOF_BITMAP(p) (((struct regnode_charclass_class *)(p))->bitmap)
#define ANYOF_CLASSBITS(p) (((struct regnode_charclass_class *)(p))->classflags)
#define ANYOF_BITMAP_TEST(p, c) (ANYOF_BITMAP(p)[((U8)(c)) >> 3] & (1U << ((c) & 7)))
#define ANYOF_BITMAP_SET(p, c) (ANYOF_BITMAP(p)[((U8)(c)) >> 3] |= (U8)(1U << ((c) & 7)))
#define ANYOF_BITMAP_CLEAR(p, c) (ANYOF_BITMAP(p)[((U8)(c)) >> 3] &= (U8) ~(1U << ((c) & 7)))
#define ANYOF_CLASS_TEST(p, c) (ANYOF_CLASSBITS(p)[(c) >> 3] & (1U << ((c) & 7)))
#define ANYOF_CLASS_SET(p, c) (ANYOF_CLASSBITS(p)[(c) >> 3] |= (U8)(1U << ((c) & 7)))

// Whether node n tests one byte of a fixed set, with no side effect, in a
// byte subject (LEAF_BYTE).
static inline bool reg_byte_node(const regnode *n) {
  if (!(reg_leaf(OP(n)) & LEAF_BYTE)) return false;
  return OP(n) != ANYOF || !(ANYOF_FLAGS(n) & (ANYOF_LOCALE | ANYOF_CLASS | ANYOF_UNICODE));
}

// Named classes (class-bit numbers).
#define ANYOF_ALNUM 0
#define ANYOF_NALNUM 1
#define ANYOF_SPACE 2
#define ANYOF_NSPACE 3
#define ANYOF_DIGIT 4
#define ANYOF_NDIGIT 5
#define ANYOF_ALNUMC 6
#define ANYOF_NALNUMC 7
#define ANYOF_ALPHA 8
#define ANYOF_NALPHA 9
#define ANYOF_ASCII 10
#define ANYOF_NASCII 11
#define ANYOF_CNTRL 12
#define ANYOF_NCNTRL 13
#define ANYOF_GRAPH 14
#define ANYOF_NGRAPH 15
#define ANYOF_LOWER 16
#define ANYOF_NLOWER 17
#define ANYOF_PRINT 18
#define ANYOF_NPRINT 19
#define ANYOF_PUNCT 20
#define ANYOF_NPUNCT 21
#define ANYOF_UPPER 22
#define ANYOF_NUPPER 23
#define ANYOF_XDIGIT 24
#define ANYOF_NXDIGIT 25
#define ANYOF_PSXSPC 26
#define ANYOF_NPSXSPC 27
#define ANYOF_BLANK 28
#define ANYOF_NBLANK 29
#define ANYOF_MAX 32
#define ANYOF_VERTWS 33
#define ANYOF_NVERTWS 34
#define ANYOF_HORIZWS 35
#define ANYOF_NHORIZWS 36

// ---- Engine-private record ----

// Data array: `count` slots, each tagged with a letter in `what`.
struct reg_data {
  U32 count;
  U8 *what;
  void *data[1];
};
typedef struct reg_data RegexData;

// Tries: one walk finds every word of an alternation present at a position.
struct reg_trie_state {
  U16 accept_word;  // word ending here (lowest of identical words), 0 = none
  U32 base;         // transition base, 0 = no transitions
};
struct reg_trie_trans {
  U32 next_state;  // 0 = none
  U32 check;       // state owning the entry
};
struct reg_trie_data {
  U32 refcount;
  U32 trans_used;
  U16 *char_columns;  // 256 entries: column of each byte, 0 = in no word
  struct reg_trie_state *state_table;
  struct reg_trie_trans *transitions;
  U8 *first_bytes;    // 32-byte bitmap of possible first bytes, or null
  U32 *word_lengths;
  U16 *word_jumps;    // per word: distance from the trie node to its continuation
  U16 *dup_next;      // per word: next word with the same text
  U16 column_count;
  U32 start_state;
  U32 min_chars;
  U32 max_chars;
  U32 state_count;
  U32 word_count;
#ifdef QUON_RE_TRACING
  U32 char_total;  // characters of all words together (traces only)
#endif
};
typedef struct reg_trie_data TrieData;
typedef struct reg_trie_state TrieState;
typedef struct reg_trie_trans TrieTrans;

// The state after `state` on column `col` (0: the byte is in no word);
// false when there is no such transition.
static inline bool reg_trie_step(const TrieData *trie, const TrieState *states, U32 state, U32 col, U32 *to) {
  const U32 base = states[state].base;
  if (!col || !base || base + col - 1 < trie->column_count) return false;
  const U32 i = base + col - 1 - trie->column_count;
  if (i >= trie->trans_used || trie->transitions[i].check != state || !trie->transitions[i].next_state) return false;
  *to = trie->transitions[i].next_state;
  return true;
}

struct reg_trie_accept {
  char *end;
  U16 wordnum;
};
typedef struct reg_trie_accept RegexTrieAccept;

#define MADE_TRIE 1
#define MADE_JUMP_TRIE 2
#define MADE_EXACT_TRIE 4

// Aho-Corasick failure table of a trie that serves as start class (data
// letter 'T'); the trie's wide-column hash is in the slot after trie_index.
struct reg_ac_data {
  U32 refcount;
  U32 trie_index;
  U32 *fail;           // failure state of each state; 0 for states 0 and 1
  TrieState *states;   // the trie's states, each accepting its failure chain's word
};
typedef struct reg_ac_data TrieFail;

// Prefix filter: the bytes that the first `len` bytes of a match must be,
// for each way a match can begin (an alternative, a trie word), read from
// the finished program. Every way checks `len` bytes; way a's byte i is bit
// a * len + i, so the filter runs as a shift-and automaton over a byte
// subject: a start whose bytes fit no way cannot match and is not tried.
// It holds only what the program's first nodes say, so trying the starts it
// lets through, in order, finds the same first match as trying them all.
struct reg_prefix {
  U64 mask[256];  // bit a * len + i: the byte may be byte i of way a
  U64 init;       // the bits of byte 0 of every way
  U64 accept;     // the bits of byte len - 1 of every way
  U32 len;        // bytes every way checks, 1 to 64
  U32 ways;
  U32 nfirst;     // distinct first bytes when 1 or 2 (else 0): the scan skips to them
  U8 first[2];
  // When every way checks two bytes and the pairs those may be come to at
  // most four tests: a pair (b0, b1) fits test k when (b0 | or0) == eq0
  // and (b1 | or1) == eq1 (or is 0, or 0x20 for the two case forms of a
  // byte), each byte repeated 16 times for the block compares. The scan
  // then skips to the next pair that can start a way.
  U32 npairs;
  bool pair_fold;     // some or is 0x20
  U8 pair[4][4][16];  // [test][eq0, or0, eq1, or1][copy]
  // When tlen is not 0, the scan tests the first tlen bytes (1 to 4) of
  // each start at once, by nibbles: the ways are dealt into up to 8
  // buckets, and bit k of tlo[i][b & 15] & thi[i][b >> 4] is set when some
  // way of bucket k may have a byte with b's low nibble and one with b's
  // high nibble as byte i. A start that keeps no bucket's bit over all
  // tlen bytes fits no way. Tried before the pair tests.
  U32 tlen;
  U8 tlo[4][16], thi[4][16];
};
typedef struct reg_prefix RegexPrefix;

struct regexp_internal {
  I32 name_list_idx;   // tracing build: data index of the group-name array
  union {
    U32 *offsets;      // tracing build: node offsets table
    UV size;           // core build: program size in words
  } u;
  regnode *regstclass;  // start class: in the program, a copy ('f'), or null
  RegexData *data;      // null when no slot was added
  RegexPrefix *prefix;  // prefix filter for byte subjects, or null
  regnode program[1];   // size + 1 words; word 0 carries REG_MAGIC
};
typedef struct regexp_internal RegexPrivate;

#define RXi_GET(rx) ((RegexPrivate *)ReANY(rx)->engine_private)
#define RegexPrivate_bytes(size) (offsetof(RegexPrivate, program) + ((size_t)(size) + 1) * sizeof(regnode))

// ---- Compile state ----

struct RExC_state_t {
  U32 flags;              // pattern flags in force
  char *precomp;          // pattern text being compiled
  REGEXP *rx_sv;          // value under construction (emit pass)
  struct regexp *rx;
  RegexPrivate *rxi;
  char *start;
  char *end;
  char *parse;            // scan position
  I32 whilem_seen;
  regnode *emit_start;
  regnode *emit_bound;
  regnode *emit;          // &QN_regdummy while sizing
  I32 naughty;            // badness estimate
  I32 sawback;
  bool reads_groups;  // a condition tests whether a group matched
  U32 seen;
  I32 size;               // program words counted by the sizing pass
  I32 npar;               // number of the next capture group
  I32 nestroot;
  I32 extralen;
  I32 seen_zerolen;
  I32 seen_evals;
  regnode **open_parens;
  I32 paren_slots;  // entries of open_parens and close_parens
  regnode **close_parens;
  regnode *opend;
  I32 utf8;
  I32 orig_utf8;
  HV *paren_names;
  regnode **recurse;
  I32 recurse_count;
  char *utf8_copy;        // the UTF-8 copy of a restarted pattern
#ifdef QUON_RE_TRACING
  AV *paren_name_list;    // group number -> group name (a mortal array), for traces
  const char *lastparse;  // scan position and node number of the last parse-trace line
  I32 lastnum;
#endif
};

#define REG_SEEN_ZERO_LEN 0x00000001
#define REG_SEEN_LOOKBEHIND 0x00000002
#define REG_SEEN_GPOS 0x00000004
#define REG_SEEN_EVAL 0x00000008
#define REG_SEEN_CANY 0x00000010
#define REG_SEEN_RECURSE 0x00000020
#define REG_TOP_LEVEL_BRANCHES 0x00000040
#define REG_SEEN_VERBARG 0x00000080
#define REG_SEEN_CUTGROUP 0x00000100
#define REG_SEEN_RUN_ON_COMMENT 0x00000200

// Parser result flags.
#define HASWIDTH 0x01
#define SIMPLE 0x02
#define SPSTART 0x04
#define TRYAGAIN 0x08
#define POSTPONED 0x10

// ---- Matcher ----

// The study-table search state one match shares between the driver and
// the start-position search. The iterator (a position in the table chains,
// -1 = from the first occurrence) only means something for the string it
// was advanced for.
struct re_study_pos {
  SV *iter_for;
  SSize_t iter;
};

struct regmatch_info {
  REGEXP *prog;
  char *first_pos;
  char *min_end;
  SV *subject;
  char *ganch;
  char *cutpoint;
};
typedef struct regmatch_info RegexMatchInfo;

// One backtracking record. `yes_link` is the first field of every kind
// that can be a yes record.
struct regmatch_state {
  int resume;
  char *pos;
  union {
    struct {
      struct regmatch_state *yes_link;
      U32 saved_lastparen;
      I32 checkpoint;
      regnode *next_branch;
    } branch;
    struct {
      struct regmatch_state *yes_link;
      U32 saved_lastparen;
      I32 checkpoint;
      RegexTrieAccept *accepts;
      U32 accept_count;
      U16 *jumps;
      regnode *after;
      regnode *node;
    } trie;
    struct {
      struct regmatch_state *yes_link;
      struct regmatch_state *prev_curlyx;
      regnode *body;
      regnode *after;
      I32 checkpoint;
      bool lazy;
      bool empty_tried;  // the iteration under way has already ended empty once
      I32 paren_floor;
      I32 min;
      I32 max;
      I32 count;
      char *last_pos;
      char *tried_at;  // where the continuation was last tried from
    } curlyx;
    struct {
      struct regmatch_state *yes_link;
      struct regmatch_state *saved_curlyx;
      I32 checkpoint;
      I32 paren_checkpoint;
      char *saved_last_pos;
      I32 cache_byte;
      U8 cache_bit;
      bool saved_empty_tried;
    } whilem;
    struct {
      struct regmatch_state *yes_link;
      I32 predict1;
      I32 predict2;
      I32 checkpoint;
      I32 body_len;
      I32 count;
      bool lazy;
      regnode *body;
      regnode *after;
      regnode *node;
    } curlym;
    struct {  // MARKPOINT, SKIP, CUTGROUP and KEEPS
      struct regmatch_state *yes_link;
      struct regmatch_state *prev_mark;
      SV *mark_name;
      char *mark_pos;
      I32 saved_start;
    } mark;
    struct {  // a sub-pattern call: its entry, and its return to the caller
      struct regmatch_state *yes_link;
      struct regmatch_state *prev_sub;
      struct regmatch_state *prev_curlyx;
      I32 checkpoint;
      I32 paren_checkpoint;
      U32 close_paren;  // group whose CLOSE completes a GOSUB call, 0 otherwise
      bool whole;       // a call of the whole pattern (GOSTART)
      regnode *after;   // the caller's continuation
      REGEXP *prev_rex; // the pattern to switch back to
      U32 flag_toggle;  // QN_regmatchflags bits that differ between the two
      char *chain_top;  // highest start position of this call and its callers
    } eval;
    struct {
      U32 paren;
      I32 checkpoint;
      I32 predict1;
      I32 predict2;
      char *max_pos;
      char *old_pos;
      I32 count;
      I32 min;
      I32 max;
      regnode *body;
      regnode *after;
    } curly;
  } u;
};
typedef struct regmatch_state RegexMatchState;

#define REGMATCH_SLAB_RECORDS 78
struct regmatch_slab {
  RegexMatchState states[REGMATCH_SLAB_RECORDS];
  struct regmatch_slab *prev;
  struct regmatch_slab *next;
  size_t index;  // place in the chain, the first slab being 0
};
typedef struct regmatch_slab RegexMatchSlab;

#define PREDICT_NONE (-1000)
#define PREDICT_UNSET (-1001)

// ---- Byte and character helpers shared by the compiler and the matcher ----

extern const U8 QN_reg_fold[256];  // ASCII case partner of each byte

// Length of a UTF-8 character from its first byte (1 for bytes that start
// no sequence, so stepping always advances).
static inline STRLEN S_reg_utf8skip(U8 c) {
  if (c < 0xC0) return 1;
  if (c < 0xE0) return 2;
  if (c < 0xF0) return 3;
  if (c < 0xF8) return 4;
  if (c < 0xFC) return 5;
  if (c < 0xFE) return 6;
  return 7;
}

// Tolerant decoder: never reads at or past `end`; a malformed or cut
// sequence yields its first byte as a code point and length 1.
static inline UV S_reg_decode(const U8 *s, const U8 *end, STRLEN *lenp) {
  const U8 c = *s;
  if (c < 0x80 || c < 0xC0 || c >= 0xFE) {
    *lenp = 1;
    return c;
  }
  const STRLEN len = S_reg_utf8skip(c);
  if ((STRLEN)(end - s) < len) {
    *lenp = 1;
    return c;
  }
  UV uv = c & (0x7F >> len);
  for (STRLEN i = 1; i < len; i++) {
    if ((s[i] & 0xC0) != 0x80) {
      *lenp = 1;
      return c;
    }
    uv = (uv << 6) | (s[i] & 0x3F);
  }
  *lenp = len;
  return uv;
}

// Bytes of the UTF-8 form of uv (1 to 7).
static inline STRLEN S_reg_uvlen(UV uv) {
  if (uv < 0x80) return 1;
  if (uv < 0x800) return 2;
  if (uv < 0x10000) return 3;
  if (uv < 0x200000) return 4;
  if (uv < 0x4000000) return 5;
  if (uv < 0x80000000) return 6;
  return 7;
}

static inline U8 *S_reg_encode(U8 *d, UV uv) {
  const STRLEN len = S_reg_uvlen(uv);
  if (len == 1) {
    *d++ = (U8)uv;
    return d;
  }
  static const U8 lead[8] = {0, 0, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE};
  for (STRLEN i = len - 1; i > 0; i--) {
    d[i] = (U8)(0x80 | (uv & 0x3F));
    uv >>= 6;
  }
  d[0] = (U8)(lead[len] | uv);
  return d + len;
}

// Reads text case-folded: each source character (decoded UTF-8, or a byte
// taken as Latin-1) gives the characters of its full fold in turn, so a
// character whose fold is several characters counts as several.
struct RegFoldReader {
  U8 buf[48];
  STRLEN len = 0;  // fold bytes in buf
  STRLEN at = 0;   // next pending fold byte
  bool pending() const { return at < len; }
  // The next folded character; *adv is the source bytes consumed (0 while
  // the characters of an earlier fold are handed out).
  UV next(const U8 *s, const U8 *end, bool utf8, STRLEN *adv) {
    STRLEN l;
    if (at < len) {
      const UV c = S_reg_decode(buf + at, buf + len, &l);
      at += l;
      *adv = 0;
      return c;
    }
    l = 1;
    const UV c = utf8 ? S_reg_decode(s, end, &l) : *s;
    *adv = l;
    len = at = 0;
    if (c < 256) {
      // Latin-1 folds without the Unicode tables: the capitals fold to
      // their small letters, U+00B5 to U+03BC and U+00DF to "ss".
      if (c == 0xDF) {
        buf[0] = buf[1] = 's';
        len = 2;
        at = 1;
        return 's';
      }
      if (c == 0xB5) return 0x3BC;
      return (c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7) ? c + 32 : c;
    }
    STRLEN fl = 0;
    Quon_to_uni_fold(c, buf, &fl);
    len = fl < sizeof buf ? fl : 0;
    if (!len) return c;
    const UV f = S_reg_decode(buf, buf + len, &l);
    at = l;
    return f;
  }
};

static inline bool S_reg_isword(U8 c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
static inline bool S_reg_isspace(U8 c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}
static inline bool S_reg_isdigit(U8 c) { return c >= '0' && c <= '9'; }

// Start classes: 44-byte class records built by the optimiser.
typedef struct regnode_charclass_class RegexClass;
void Quon_reg_cl_init(const struct RExC_state_t *st, RegexClass *cl);
void Quon_reg_cl_anything(const struct RExC_state_t *st, RegexClass *cl);
int Quon_reg_cl_is_anything(const RegexClass *cl);
void Quon_reg_cl_and(RegexClass *cl, const RegexClass *and_with);
void Quon_reg_cl_or(const struct RExC_state_t *st, RegexClass *cl, const RegexClass *or_with);

// The optimiser (run once per compilation after the emit pass) and the
// trie builder it calls.
void Quon_reg_study(struct RExC_state_t *st, REGEXP *rx);
U32 Quon_reg_make_trie(struct RExC_state_t *st, regnode *startbranch, regnode *first, regnode *last, regnode *tail,
                       U32 word_count, U32 flags, U32 depth);
void Quon_reg_make_trie_failtable(struct RExC_state_t *st, regnode *source, regnode *stclass, U32 depth);
bool Quon_reg_trie_trans(const TrieData *trie, U32 state, U32 column, U32 *to);
U16 Quon_reg_trie_column(const TrieData *trie, HV *wide, UV c);
IV Quon_reg_trie_maxbuf(void);
// Ends a compilation with "MSG in regex m/PATTERN/".
[[noreturn]] void Quon_reg_fail(struct RExC_state_t *st, const char *msg);
// Warns (regexp category) with the pattern marked at the parse position.
void Quon_reg_warn_marked(struct RExC_state_t *st, const char *msg);

// Frees everything the data array and the program record own.
void Quon_reg_free_private(RegexPrivate *ri);
// The prefix filter of a finished byte program, or null when its first
// nodes say too little (an empty way, a way through a node whose test
// needs the locale or Unicode tables, more than 64 ways).
RegexPrefix *Quon_reg_prefix_build(const RegexPrivate *ri);
// Whether a finished byte program is linear (see INTF_LINEAR).
bool Quon_reg_linear(const RegexPrivate *ri);
// Appends n data slots tagged with `letters`; returns the index of the first.
U32 Quon_reg_add_data(struct RExC_state_t *st, U32 n, const char *letters);

// ==== Tracing ====
// Trace output of the engine's tracing build (the re module). In the core
// build every trace test is a constant false, so the calls compile away.


// Bits of ${^RE_DEBUG_FLAGS}.
#define TRACE_PARSE 0x1U
#define TRACE_OPTIMISE 0x2U
#define TRACE_TRIE_COMPILE 0x4U
#define TRACE_DUMP 0x8U
#define TRACE_FLAGS 0x10U
#define TRACE_COMPILE_MASK 0xFFU
#define TRACE_INTUIT 0x100U
#define TRACE_MATCH 0x200U
#define TRACE_TRIE_EXECUTE 0x400U
#define TRACE_EXECUTE_MASK 0xFF00U
#define TRACE_TRIE_MORE 0x10000U
#define TRACE_OFFSETS 0x20000U
#define TRACE_OFFSETS_DEBUG 0x40000U
#define TRACE_STATE 0x80000U
#define TRACE_OPTIMISE_MORE 0x100000U
#define TRACE_STACK 0x200000U
#define TRACE_BUFFERS 0x400000U
#define TRACE_GPOS 0x800000U

#ifdef QUON_RE_TRACING
// ${^RE_DEBUG_FLAGS}, read afresh by each traced routine; a value without
// an integer becomes 0xFF08 first.
U32 Quon_reg_trace_flags(void);
void Quon_reg_trace(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// The pattern's own text, shown for a trace line (at most 60 characters).
const char *Quon_reg_trace_pattern(REGEXP *rx, int pad);
const char *Quon_reg_trace_text(const char *s, STRLEN len, bool utf8, int pad);
// The same with another length limit, into a fresh mortal value.
const char *Quon_reg_trace_quoted(const char *s, STRLEN len, STRLEN max, bool utf8);
void Quon_reg_debug_start_match(REGEXP *rx, bool utf8, const char *start, const char *end, const char *blurb);
// The printable description of one node, and the dump of a whole program
// with the optimiser's findings.
void Quon_reg_prop(REGEXP *rx, SV *sv, const regnode *o);
// The description in a mortal value, for one trace line.
const char *Quon_reg_prop_text(REGEXP *rx, const regnode *o);
void Quon_reg_dump(REGEXP *rx);
// The position part of an execution line, without its newline.
void Quon_reg_dump_exec_pos(const char *locinput, const regnode *scan, const char *loc_regeol, const char *loc_bostr,
                            const char *loc_reg_starttry, bool utf8);
// One matcher line: the position and the node about to run.
void Quon_reg_trace_node(REGEXP *rx, const regnode *scan, const regnode *next, const char *pos, I32 depth);
// The backtracking records of this matcher call, top first.
void Quon_reg_trace_stack(const RegexMatchState *top, const RegexMatchState *yes_state, I32 depth);
// A record taken off the stack: kind is "", "(yes) " or "(no final) ".
void Quon_reg_trace_pop(const RegexMatchState *st, const char *kind, const RegexMatchState *yes_state,
                        const RegexMatchState *cur_mark, const char *pos, I32 depth);
// The trie of data slot `slot`: its word number `w` as shown in traces.
const char *Quon_reg_trie_word(REGEXP *rx, U32 slot, U32 w);
// The offsets table of a freshly compiled program.
void Quon_reg_dump_offsets(const RegexPrivate *ri);
// Column k's character of a trie, cw wide.
void Quon_reg_trace_trie_column(AV *revcharmap, U32 k, int cw);
// A finished trie.
void Quon_reg_dump_trie(const TrieData *trie, HV *wide, AV *revcharmap, U32 depth);
#define REG_TRACE_FLAGS() Quon_reg_trace_flags()
#define REG_TRACING(mask) ((Quon_reg_trace_flags() & (mask)) != 0)
#else
#define REG_TRACE_FLAGS() 0U
#define REG_TRACING(mask) false
static inline void Quon_reg_trace(const char *, ...) {}
static inline void Quon_reg_debug_start_match(REGEXP *, bool, const char *, const char *, const char *) {}
static inline const char *Quon_reg_trace_pattern(REGEXP *, int) { return ""; }
static inline void Quon_reg_dump(REGEXP *) {}
static inline const char *Quon_reg_trace_text(const char *, STRLEN, bool, int) { return ""; }
static inline const char *Quon_reg_trace_quoted(const char *, STRLEN, STRLEN, bool) { return ""; }
static inline const char *Quon_reg_prop_text(REGEXP *, const regnode *) { return ""; }
static inline void Quon_reg_dump_exec_pos(const char *, const regnode *, const char *, const char *, const char *,
                                          bool) {}
static inline void Quon_reg_trace_node(REGEXP *, const regnode *, const regnode *, const char *, I32) {}
static inline void Quon_reg_trace_stack(const RegexMatchState *, const RegexMatchState *, I32) {}
static inline void Quon_reg_trace_pop(const RegexMatchState *, const char *, const RegexMatchState *,
                                      const RegexMatchState *, const char *, I32) {}
static inline const char *Quon_reg_trie_word(REGEXP *, U32, U32) { return ""; }
static inline void Quon_reg_dump_offsets(const RegexPrivate *) {}
#endif

#endif

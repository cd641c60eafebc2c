// Constant tables of the node types and matcher states, read by the
// compiler, the matcher and the core.
#include "regex/internal.h"

extern "C" {
// Node types come first and matcher states follow, so one index space covers both, and list order
// alone fixes each index.
const char *const QN_reg_name[REG_NAME_COUNT] = {
#define REG_NAME_NODE(name, kind, args, off, simple, leaf) #name,
    REG_NODE_LIST(REG_NAME_NODE)
#undef REG_NAME_NODE
#define REG_NAME_STATE(name, kind) #name,
    REG_STATE_LIST(REG_NAME_STATE)
#undef REG_NAME_STATE
};

// Built in the same order as QN_reg_name, so one number indexes both tables.
const U8 QN_regkind[REG_NAME_COUNT] = {
#define REG_KIND_NODE(name, kind, args, off, simple, leaf) kind,
    REG_NODE_LIST(REG_KIND_NODE)
#undef REG_KIND_NODE
#define REG_KIND_STATE(name, kind) kind,
    REG_STATE_LIST(REG_KIND_STATE)
#undef REG_KIND_STATE
};

// The 19 types end in a 0 that is_varies leaves out of its memchr by searching sizeof - 1 bytes. A
// new type needs a larger array size.
const U8 QN_varies[20] = {BRANCH, BACK,   STAR,    PLUS,    CURLY, CURLYX, REF,  REFF,  REFFL, WHILEM,
                          CURLYM, CURLYN, BRANCHJ, IFTHEN, SUSPEND, CLUMP, NREF, NREFF, NREFFL, 0};

// Sized for any U8 index; entries past the node types are 0, which Builder::byte_set takes as no
// byte class.
const U8 QN_reg_leaf[256] = {
#define REG_LEAF_NODE(name, kind, args, off, simple, leaf) (REG_LEAF_##simple | (leaf)),
    REG_NODE_LIST(REG_LEAF_NODE)
#undef REG_LEAF_NODE
};

// The position is the bit number, so unused bits keep a placeholder: index 19 is UNUSED_BIT_19.
const char *const QN_reg_extflags_name[32] = {
    "MULTILINE",   "SINGLELINE",     "FOLD",         "EXTENDED",     "KEEPCOPY",       "LOCALE",
    "UNUSED_BIT_6", "UNUSED_BIT_7",  "ANCH_BOL",     "ANCH_MBOL",    "ANCH_SBOL",      "ANCH_GPOS",
    "GPOS_SEEN",   "GPOS_FLOAT",     "LOOKBEHIND_SEEN", "EVAL_SEEN", "CANY_SEEN",      "NOSCAN",
    "CHECK_ALL",   "UNUSED_BIT_19",  "MATCH_UTF8",   "USE_INTUIT_NOML", "USE_INTUIT_ML", "INTUIT_TAIL",
    "SPLIT",       "COPY_DONE",      "TAINTED_SEEN", "TAINTED",      "START_ONLY",     "SKIPWHITE",
    "WHITE",       "NULL"};
}

// Argument words after the node's first word: Quon_reg_study steps by 1 + regarglen[op], except
// over literals and ANYOF, which it sizes separately.
const U8 regarglen[REG_NODE_COUNT] = {
#define REG_ARGS_NODE(name, kind, args, off, simple, leaf) args,
    REG_NODE_LIST(REG_ARGS_NODE)
#undef REG_ARGS_NODE
};

// Nonzero means the distance to the next node is in ARG, not in the 16-bit next_off.
const U8 reg_off_by_arg[REG_NODE_COUNT] = {
#define REG_OFF_NODE(name, kind, args, off, simple, leaf) off,
    REG_NODE_LIST(REG_OFF_NODE)
#undef REG_OFF_NODE
};

// ASCII case partners; every other byte is its own partner.
static constexpr U8 S_fold_byte(int c) {
  // Swaps case rather than lowering it: 'A' (65) gives 97 and 'a' (97) gives 65.
  return (U8)(c >= 'A' && c <= 'Z' ? c + 32 : c >= 'a' && c <= 'z' ? c - 32 : c);
}
#define F4(n) S_fold_byte(n), S_fold_byte(n + 1), S_fold_byte(n + 2), S_fold_byte(n + 3)
#define F16(n) F4(n), F4(n + 4), F4(n + 8), F4(n + 12)
#define F64(n) F16(n), F16(n + 16), F16(n + 32), F16(n + 48)
const U8 QN_reg_fold[256] = {F64(0), F64(64), F64(128), F64(192)};
#undef F4
#undef F16
#undef F64

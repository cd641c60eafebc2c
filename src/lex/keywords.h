// The keyword table: codes, classes and the lookup.
#ifndef QUON_KEYWORDS_H
#define QUON_KEYWORDS_H

#include "handy.h"

// How the token loop turns a keyword into a token.
enum keyword_class : U8 {
  KWC_OWN,        // a rule of its own
  KWC_UNARY,      // named unary operator; a term follows
  KWC_UNARY_OPT,  // named unary operator with an optional argument
  KWC_LIST,       // list operator; a term follows
  KWC_LIST_REF,   // list operator whose first operand may be a handle or block
  KWC_NOARGS,     // built-in without arguments
  KWC_RELOP,      // string relational operator
  KWC_EQOP,       // string equality operator
};

enum keyword_code {
  KEY_NONE = 0,
#define KEYWORD(code, ident, word, reserved, feature, cls, op) KEY_##ident = code,
#include "lex/keywords.def"
#undef KEYWORD
  KEY_COUNT
};
static_assert(KEY_COUNT == 253, "252 keywords");

struct keyword_info {
  const char *word;
  const char *feature;  // nullptr: always a keyword
  U16 op_type;
  U8 len;
  bool reserved;
  keyword_class cls;
};

// Results of the keyword plugin hook.
#define KWPLUGIN_DECLINE 0
#define KWPLUGIN_STMT 1
#define KWPLUGIN_EXPR 2

struct op;
typedef int (*Quon_keyword_plugin_t)(char *word, STRLEN len, struct op **op_ptr);

extern "C" {
// The keyword code of the name (positive: reserved; negative: a sub may
// override it; 0: no keyword). With all_keywords (low byte) the
// feature-gated words count whatever the lexical features say.
I32 Quon_keyword(const char *name, I32 len, bool all_keywords);
// The row of a keyword code (1 to 252).
const struct keyword_info *Quon_keyword_info(I32 code);
}

#endif

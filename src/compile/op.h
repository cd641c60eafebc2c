// Op records: the base fields, the op classes and their flag bits.
#ifndef QUON_OP_H
#define QUON_OP_H

#include <cstdarg>

#include "value/sv.h"

typedef U32 PADOFFSET;
struct refcounted_he;

// The type and the four bits after it share one 16-bit word.
#define BASEOP               \
  OP *op_next;               \
  OP *op_sibling;            \
  OP *(*op_ppaddr)(void);    \
  PADOFFSET op_targ;         \
  U16 op_type : 9;           \
  U16 op_opt : 1;            \
  U16 op_latefree : 1;       \
  U16 op_latefreed : 1;      \
  U16 op_attached : 1;       \
  U16 op_spare : 3;          \
  U8 op_flags;               \
  U8 op_private;

struct op {
  BASEOP
};

struct unop {
  BASEOP
  OP *op_first;
};

struct binop {
  BASEOP
  OP *op_first;
  OP *op_last;
};

struct logop {
  BASEOP
  OP *op_first;
  OP *op_other;
};

struct listop {
  BASEOP
  OP *op_first;
  OP *op_last;
};

struct pmop {
  BASEOP
  OP *op_first;
  OP *op_last;
  REGEXP *op_pmregexp;
  U32 op_pmflags;
  union {
    OP *op_pmreplroot;  // subst: root of the replacement code
    GV *op_pmtargetgv;  // pushre: the array split assigns to
  } op_pmreplrootu;
  union {
    OP *op_pmreplstart;  // subst: first op of the replacement code
    HV *op_pmstash;      // once-only match: the package it is registered in
  } op_pmstashstartu;
};

struct svop {
  BASEOP
  SV *op_sv;
};

// A named method call also remembers the class it last ran on, the code its
// name resolved to there and the method stamp of that moment; a call site
// that sees objects of several classes remembers the classes before it
// too (while the stamp has not moved). The pointers hold no count:
// whatever could retire either moves the stamp first.
#define METHOP_MORE_CLASSES 3
struct methop {
  BASEOP
  SV *op_sv;
  HV *op_cache_stash;
  CV *op_cache_cv;
  U32 op_cache_stamp;
  U32 op_cache_class;  // nonzero: remembered for a class name the class-name cache maps to op_cache_stash
  // The classes before it, newest first (null where there is none), and
  // the code there.
  HV *op_cache_more_stash[METHOP_MORE_CLASSES];
  CV *op_cache_more_cv[METHOP_MORE_CLASSES];
};

struct padop {
  BASEOP
  PADOFFSET op_padix;
};

struct pvop {
  BASEOP
  char *op_pv;
};

struct loop {
  BASEOP
  OP *op_first;
  OP *op_last;
  OP *op_redoop;
  OP *op_nextop;
  OP *op_lastop;
};

// A statement's warnings: one of the markers or the address of a block of a
// byte count followed by two bits per category.
typedef U32 *WarningsMask;
#define WARNBITS_STD ((WarningsMask)0)
#define WARNBITS_ALL ((WarningsMask)4)
#define WARNBITS_NONE ((WarningsMask)8)
#define WARNBITS_IS_MARKER(w) ((w) == WARNBITS_STD || (w) == WARNBITS_ALL || (w) == WARNBITS_NONE)

struct cop {
  BASEOP
  U32 cop_line;
  HV *cop_stash;   // package in force, for the compiler's own statement
  AV *cop_stash_ref;  // for compiled ones: shared by the package; counted
  GV *cop_filegv;  // glob whose scalar holds the file name; counted
  U32 cop_hints;
  U32 cop_seq;
  WarningsMask cop_warnings;
  struct refcounted_he *cop_hints_hash;  // label and %^H; counted
};

typedef struct unop UNOP;
typedef struct binop BINOP;
typedef struct logop LOGOP;
typedef struct listop LISTOP;
typedef struct pmop PMOP;
typedef struct svop SVOP;
typedef struct methop METHOP;
typedef struct padop PADOP;
typedef struct pvop PVOP;
typedef struct loop LOOP;

#define cUNOPx(o) ((UNOP *)(o))
#define cBINOPx(o) ((BINOP *)(o))
#define cLISTOPx(o) ((LISTOP *)(o))
#define cLOGOPx(o) ((LOGOP *)(o))
#define cPMOPx(o) ((PMOP *)(o))
#define cSVOPx(o) ((SVOP *)(o))
#define cMETHOPx(o) ((METHOP *)(o))
#define cPVOPx(o) ((PVOP *)(o))
#define cCOPx(o) ((COP *)(o))
#define cLOOPx(o) ((LOOP *)(o))
// The glob of the running gv-carrying op.
#define cGVOP_gv ((GV *)cSVOPx(QN_op)->op_sv)

#define CopLINE(c) ((c)->cop_line)
extern "C" HV *Quon_cop_stash(const struct cop *c);
#define CopSTASH(c) Quon_cop_stash(c)
#define CopFILEGV(c) ((c)->cop_filegv)
// The file name of a statement, from its file glob's scalar, read without
// magic or warnings: a script can undefine that scalar, and a warning about
// reading it would name the file again. Null when there is no name.
extern "C" const char *Quon_cop_file(const struct cop *c);

// Flags byte.
#define OPf_WANT 0x03
#define OPf_WANT_VOID 0x01
#define OPf_WANT_SCALAR 0x02
#define OPf_WANT_LIST 0x03
#define OPf_KIDS 0x04
#define OPf_PARENS 0x08
#define OPf_REF 0x10
#define OPf_MOD 0x20
#define OPf_STACKED 0x40
#define OPf_SPECIAL 0x80

// Private bits (op_private), each defined here only: the compiler sets
// them and the lexer, the run functions and the dumpers read them.
#define OPpREFCOUNTED 0x40
#define OPpTARGET_MY 0x10
#define OPpLVAL_INTRO 0x80
#define OPpLVAL_DEFER 0x10
#define OPpOUR_INTRO 0x10
#define OPpPAD_STATE 0x10
#define OPpDEREF 0x60
#define OPpDEREF_AV 0x20
#define OPpDEREF_HV 0x40
#define OPpDEREF_SV 0x60
#define OPpMAYBE_LVSUB 0x8
#define OPpENTERSUB_INARGS 0x4
#define OPpENTERSUB_NOMOD 0x40
#define OPpENTERSUB_AMPER 0x8      // written with "&": prototypes ignored
#define OPpENTERSUB_DB 0x10        // the call goes through the debugger's sub
#define OPpENTERSUB_HASTARG 0x20
#define OPpENTERSUB_NOPAREN 0x80
#define OPpEARLY_CV 0x20           // a gv op whose sub was not yet defined
// op_spare of an entersub: the call is an operand its operator reads at
// once, so a plain scalar result may be left in the entersub's target.
#define OPSPARE_RESULT_TO_TARGET 0x1
#define OPpMAY_RETURN_CONSTANT 0x1
#define OPpDONT_INIT_GV 0x4
#define OPpASSIGN_BACKWARDS 0x40
#define OPpASSIGN_COMMON 0x40
#define OPpASSIGN_CV_TO_GV 0x80
#define OPpCONST_NOVER 0x2
#define OPpCONST_SHORTCIRCUIT 0x4
#define OPpCONST_STRICT 0x8
#define OPpCONST_ARYBASE 0x20
#define OPpCONST_ENTERED 0x10  // the name's glob was created by the lexer
// split filling an array that shares a variable with its operands.
#define OPpSPLIT_SHARED 0x01
// Set by split when it first runs: whether the statement is
// `(scalars) = split ...` (and whether any of them is a `my`) is known.
#define OPpSPLIT_SHAPE_KNOWN 0x02
#define OPpSPLIT_TO_SCALARS 0x04
#define OPpSPLIT_INTRO 0x08
#define OPpCONST_BARE 0x40
#define OPpFLIP_LINENUM 0x40
#define OPpITER_REVERSED 0x4
#define OPpITER_DEF 0x8
#define OPpSORT_NUMERIC 0x1
#define OPpSORT_INTEGER 0x2
#define OPpSORT_REVERSE 0x4
#define OPpSORT_INPLACE 0x8
#define OPpSORT_DESCEND 0x10
#define OPpSORT_QSORT 0x20
#define OPpSORT_STABLE 0x40
#define OPpREVERSE_INPLACE 0x8
#define OPpTRANS_FROM_UTF 0x1
#define OPpTRANS_TO_UTF 0x2
#define OPpTRANS_IDENTICAL 0x4
#define OPpTRANS_SQUASH 0x8
#define OPpTRANS_COMPLEMENT 0x20
#define OPpTRANS_GROWS 0x40
#define OPpTRANS_DELETE 0x80
#define OPpSLICE 0x40
#define OPpEXISTS_SUB 0x40
#define OPpRUNTIME 0x40
#define OPpREPEAT_DOLIST 0x40
#define OPpEVAL_HAS_HH 0x2
#define OPpFT_ACCESS 0x2
#define OPpFT_STACKED 0x4
#define OPpGREP_LEX 0x2
// Shifts, bitwise operators and complement under the integer pragma.
#define OPpUSE_INTEGER 0x1

// Pattern flags.
#define PMf_MULTILINE 0x1
#define PMf_SINGLELINE 0x2
#define PMf_FOLD 0x4
#define PMf_EXTENDED 0x8
#define PMf_KEEPCOPY 0x10
#define PMf_LOCALE 0x20
#define PMf_RETAINT 0x40
#define PMf_ONCE 0x80
#define PMf_UNUSED 0x100
#define PMf_MAYBE_CONST 0x200
#define PMf_USED 0x400
#define PMf_CONST 0x800
#define PMf_KEEP 0x1000
#define PMf_GLOBAL 0x2000
#define PMf_CONTINUE 0x4000
#define PMf_EVAL 0x8000
#define PMf_COMPILETIME 0x3f

// Bits of QN_in_eval.
#define EVAL_INEVAL 0x1
#define EVAL_WARNONLY 0x2
#define EVAL_KEEPERR 0x4
#define EVAL_INREQUIRE 0x8

typedef void (*Quon_opfreehook_t)(OP *o);

extern "C" {
void Quon_op_free(OP *o);
void Quon_op_clear(OP *o);
OP *Quon_op_null(OP *o);
void Quon_op_refcnt_lock(void);
void Quon_op_refcnt_unlock(void);
OP *Quon_linklist(OP *o);
void Quon_op_destroy_record(OP *o);
OP *Quon_newOP(I32 type, I32 flags);
OP *Quon_newUNOP(I32 type, I32 flags, OP *first);
OP *Quon_newBINOP(I32 type, I32 flags, OP *first, OP *last);
OP *Quon_newLISTOP(I32 type, I32 flags, OP *first, OP *last);
OP *Quon_newSVOP(I32 type, I32 flags, SV *sv);
OP *Quon_newGVOP(I32 type, I32 flags, GV *gv);
OP *Quon_newPVOP(I32 type, I32 flags, char *pv);
OP *Quon_newPMOP(I32 type, I32 flags);
OP *Quon_convert(I32 type, I32 flags, OP *o);
OP *Quon_newNULLLIST(void);
OP *Quon_newSLICEOP(I32 flags, OP *subscript, OP *listval);
OP *Quon_newDEFSVOP(void);
OP *Quon_jmaybe(OP *o);
OP *Quon_append_elem(I32 type, OP *first, OP *last);
OP *Quon_prepend_elem(I32 type, OP *first, OP *last);
OP *Quon_append_list(I32 type, OP *first, OP *last);
int Quon_block_start(int full);
OP *Quon_block_end(I32 floor, OP *seq);
OP *Quon_scope(OP *o);
void Quon_newPROG(OP *o);
OP *Quon_fold_constants(OP *o);
OP *Quon_gen_constant_list(OP *o);
// Context propagation and lvalue marking.
OP *Quon_scalar(OP *o);
OP *Quon_scalarvoid(OP *o);
OP *Quon_list(OP *o);
OP *Quon_scalarseq(OP *o);
OP *Quon_scalarboolean(OP *o);
OP *Quon_scalarkids(OP *o);
OP *Quon_listkids(OP *o);
OP *Quon_modkids(OP *o, I32 type);
OP *Quon_mod(OP *o, I32 type);
OP *Quon_doref(OP *o, I32 type, bool set);
OP *Quon_localize(OP *o, I32 lex);
OP *Quon_sawparens(OP *o);
OP *Quon_newAVREF(OP *o);
OP *Quon_newHVREF(OP *o);
OP *Quon_newSVREF(OP *o);
OP *Quon_newCVREF(I32 flags, OP *o);
OP *Quon_newGVREF(I32 type, OP *o);
OP *Quon_oopsAV(OP *o);
OP *Quon_oopsHV(OP *o);
OP *Quon_newANONLIST(OP *o);
OP *Quon_newANONHASH(OP *o);
OP *Quon_force_list(OP *o);
// Statements, assignments, logical operators, ranges, given/when.
OP *Quon_newSTATEOP(I32 flags, char *label, OP *o);
OP *Quon_newASSIGNOP(I32 flags, OP *left, I32 optype, OP *right);
OP *Quon_newLOGOP(I32 type, I32 flags, OP *first, OP *other);
OP *Quon_newRANGE(I32 flags, OP *left, OP *right);
OP *Quon_newGIVENOP(OP *cond, OP *block, PADOFFSET defsv_off);
OP *Quon_newWHENOP(OP *cond, OP *block);
// Loops and loop exits.
OP *Quon_newLOOPOP(I32 flags, I32 debuggable, OP *expr, OP *block);
OP *Quon_newWHILEOP(I32 flags, I32 debuggable, LOOP *loop, I32 whileline, OP *expr, OP *block, OP *cont,
                    I32 has_my);
OP *Quon_newFOROP(I32 flags, char *label, I32 forline, OP *sv, OP *expr, OP *block, OP *cont);
OP *Quon_newLOOPEX(I32 type, OP *label);
// Subroutine and format definitions.
CV *Quon_newATTRSUB(I32 floor, OP *o, OP *proto, OP *attrs, OP *block);
CV *Quon_newSUB(I32 floor, OP *o, OP *proto, OP *block);
OP *Quon_newANONATTRSUB(I32 floor, OP *proto, OP *attrs, OP *block);
OP *Quon_newANONSUB(I32 floor, OP *proto, OP *block);
CV *Quon_newMYSUB(I32 floor, OP *o, OP *proto, OP *attrs, OP *block);
void Quon_newFORM(I32 floor, OP *o, OP *block);
SV *Quon_op_const_sv(const OP *o, CV *cv);
// Declarations, attributes, binding.
#define QUON_LOADMOD_DENY 0x1
#define QUON_LOADMOD_NOIMPORT 0x2
#define QUON_LOADMOD_IMPORT_OPS 0x4
PADOFFSET Quon_allocmy(const char *name, STRLEN len, U32 flags);
void Quon_apply_attrs(HV *stash, SV *target, OP *attrs, bool for_my);
void Quon_apply_attrs_string(const char *stashpv, CV *cv, const char *attrstr, STRLEN len);
OP *Quon_bind_match(I32 type, OP *left, OP *right);
OP *Quon_invert(OP *o);
// Packages, use and no, module loading, do FILE.
void Quon_package(OP *o);
void Quon_package_version(OP *v);
void Quon_utilize(int aver, I32 floor, OP *version, OP *idop, OP *arg);
void Quon_load_module(U32 flags, SV *name, SV *ver, ...);
void Quon_vload_module(U32 flags, SV *name, SV *ver, va_list *args);
OP *Quon_dofile(OP *term, I32 force_builtin);
// The peephole optimiser.
void Quon_peep(OP *o);
// Provided by the statement, pattern, subroutine, declaration and parser code.
OP *Quon_newCONDOP(I32 flags, OP *first, OP *trueop, OP *falseop);
OP *Quon_pmruntime(OP *o, OP *expr, bool isreg);
OP *Quon_pmtrans(OP *o, OP *expr, OP *repl);
OP *Quon_ref_array_or_hash(OP *o);
OP *Quon_my_attrs(OP *o, OP *attrs);
void Quon_no_bareword_allowed(const OP *o);
const char *Quon_custom_op_desc(const OP *o);
}

#endif

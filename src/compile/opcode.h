// Op types and the five op tables indexed by them.
#ifndef QUON_OPCODE_H
#define QUON_OPCODE_H

#include "compile/op.h"

// Each value is the number given in its row. OP_max has none of its own, so it becomes one more
// than the last row's number: 365 + 1 = 366.
enum opcode {
#define OPCODE(num, name, ENUM, desc, args, ck, pp) OP_##ENUM = num,
#include "compile/opcodes.def"
#undef OPCODE
  OP_max
};
// MAXO is written out separately, so adding a row means changing these asserts and MAXO together.
static_assert(OP_max == 366, "366 op types");
static_assert(OP_CUSTOM == 365, "custom is the last row");

#define MAXO 366

// The argument word.
#define OA_MARK 0x1
#define OA_FOLDCONST 0x2
#define OA_RETSCALAR 0x4
#define OA_TARGET 0x8
#define OA_RETINTEGER 0x10
#define OA_OTHERINT 0x20
#define OA_DANGEROUS 0x40
#define OA_DEFGV 0x80
#define OA_TARGLEX 0x100

// Flags fill bits 0 to 8 and the class sits in the four bits above them. OA_UNOP is 1 << 9 =
// 0x200, within the mask 0x1e00.
#define OCSHIFT 9
#define OA_CLASS_MASK (0xf << OCSHIFT)
#define OA_BASEOP (0 << OCSHIFT)
#define OA_UNOP (1 << OCSHIFT)
#define OA_BINOP (2 << OCSHIFT)
#define OA_LOGOP (3 << OCSHIFT)
#define OA_LISTOP (4 << OCSHIFT)
#define OA_PMOP (5 << OCSHIFT)
#define OA_SVOP (6 << OCSHIFT)
#define OA_PADOP (7 << OCSHIFT)
#define OA_PVOP_OR_SVOP (8 << OCSHIFT)
#define OA_LOOP (9 << OCSHIFT)
#define OA_COP (10 << OCSHIFT)
#define OA_BASEOP_OR_UNOP (11 << OCSHIFT)
#define OA_FILESTATOP (12 << OCSHIFT)
#define OA_LOOPEXOP (13 << OCSHIFT)

// Operand kinds start just above the class bits. Kinds 1 to 7 need three bits, which leaves 8 free
// to be combined with a kind as the optional mark.
#define OASHIFT 13
#define OA_SCALAR 1
#define OA_LIST 2
#define OA_AVREF 3
#define OA_HVREF 4
#define OA_CVREF 5
#define OA_FILEREF 6
#define OA_SCALARREF 7
#define OA_OPTIONAL 8

typedef OP *(*Quon_check_t)(OP *o);

extern "C" {
extern const char *const QN_op_name[MAXO];
extern const char *const QN_op_desc[MAXO];
extern const U32 QN_opargs[MAXO];
// Writable: an extension may replace entries; the change applies to ops
// built or retyped afterwards.
extern Quon_check_t QN_check[MAXO];
extern Quon_ppaddr_t QN_ppaddr[MAXO];

const char *const *Quon_get_op_names(void);
const char *const *Quon_get_op_descs(void);
const U32 *Quon_get_opargs(void);
Quon_ppaddr_t *Quon_get_ppaddr(void);
const char *Quon_custom_op_name(const OP *o);

// Every run function and check routine named by the tables.
#define OPCODE(num, name, ENUM, desc, args, ck, pp) \
  OP *pp(void);                                     \
  OP *ck(OP *o);
#include "compile/opcodes.def"
#undef OPCODE
}

#define OP_NAME(o) QN_op_name[(o)->op_type]
#define OP_DESC(o) QN_op_desc[(o)->op_type]
// The class stays shifted, so compare it with OA_UNOP and its like, not with 1.
#define OP_CLASS(o) (QN_opargs[(o)->op_type] & OA_CLASS_MASK)

#endif

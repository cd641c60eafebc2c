// The op tables.
#include "quon.h"

extern "C" {
const char *const QN_op_name[MAXO] = {
#define OPCODE(num, name, ENUM, desc, args, ck, pp) #name,
#include "compile/opcodes.def"
#undef OPCODE
};

const char *const QN_op_desc[MAXO] = {
#define OPCODE(num, name, ENUM, desc, args, ck, pp) desc,
#include "compile/opcodes.def"
#undef OPCODE
};

const U32 QN_opargs[MAXO] = {
#define OPCODE(num, name, ENUM, desc, args, ck, pp) args,
#include "compile/opcodes.def"
#undef OPCODE
};

Quon_check_t QN_check[MAXO] = {
#define OPCODE(num, name, ENUM, desc, args, ck, pp) ck,
#include "compile/opcodes.def"
#undef OPCODE
};

Quon_ppaddr_t QN_ppaddr[MAXO] = {
#define OPCODE(num, name, ENUM, desc, args, ck, pp) pp,
#include "compile/opcodes.def"
#undef OPCODE
};
}

extern "C" const char *const *Quon_get_op_names(void) { return QN_op_name; }
extern "C" const char *const *Quon_get_op_descs(void) { return QN_op_desc; }
extern "C" const U32 *Quon_get_opargs(void) { return QN_opargs; }
extern "C" Quon_ppaddr_t *Quon_get_ppaddr(void) { return QN_ppaddr; }

extern "C" OP *Quon_pp_null(void) { return QN_op->op_next; }

extern "C" OP *Quon_ck_null(OP *o) { return o; }

// Custom ops share one type number, so their name is looked up from the op itself, while other
// types index the name table. The function ends in a croak and yields no next op.
extern "C" OP *Quon_unimplemented_op(void) {
  const int type = QN_op->op_type;
    const char *name = type == OP_CUSTOM ? Quon_custom_op_name(QN_op) : QN_op_name[type];
  Quon_croak("panic: unimplemented op %s (#%d) called", name, type);
}


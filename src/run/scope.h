// Run levels (stack infos), dynamic scopes and the temporaries stack.
#ifndef QUON_SCOPE_H
#define QUON_SCOPE_H

#include "run/cop.h"
#include "value/sv.h"

// Values for si_type, the kind of run level that PUSHSTACKi hands to Quon_push_stackinfo.
#define QUONSI_UNDEF 0
#define QUONSI_MAIN 1
#define QUONSI_MAGIC 2
#define QUONSI_SORT 3
#define QUONSI_SIGNAL 4
#define QUONSI_OVERLOAD 5
#define QUONSI_DESTROY 6
#define QUONSI_WARNHOOK 7
#define QUONSI_DIEHOOK 8
#define QUONSI_REQUIRE 9

// One save-stack slot.
union any_slot {
  // The union holds no tag saying which member was written. A slot has to be read back through the
  // member it was pushed with, and the kind on top of the entry is what tells scope exit which
  // members to use and how many slots to pop.
  void *any_ptr;
  SV *any_sv;
  SV **any_svp;
  GV *any_gv;
  AV *any_av;
  HV *any_hv;
  OP *any_op;
  char *any_pv;
  char **any_pvp;
  I32 any_i32;
  I32 *any_i32p;
  IV any_iv;
  IV *any_ivp;
  UV any_uv;
  long any_long;
  bool any_bool;
  bool *any_boolp;
  void (*any_dptr)(void *);
  void (*any_dxptr)(void *);
  STRLEN any_strlen;
  SSize_t any_ssize;
};
typedef union any_slot ANY;

// One run level: its own argument stack and context-frame array.
struct stackinfo {
  AV *si_stack;                     // argument stack; does not own its elements
  struct context_frame *si_cxstack; // context frames
  struct stackinfo *si_prev;        // enclosing level (NULL for the main level)
  struct stackinfo *si_next;        // deeper level kept for reuse
  I32 si_cxix;                      // top frame index, -1 when none
  I32 si_cxmax;                     // highest allocated frame index
  I32 si_type;                      // QUONSI_*
  I32 si_markoff;                   // reserved
};
typedef struct stackinfo STACKINFO;

extern "C" {
// The main run level's stacks, made at start-up and freed at the end.
void Quon_init_stacks(void);
void Quon_nuke_stacks(void);
SV **Quon_stack_grow(SV **sp, SV **p, SSize_t n);
STACKINFO *Quon_new_stackinfo(I32 stitems, I32 cxitems);
I32 Quon_cxinc(void);
void Quon_push_scope(void);
void Quon_pop_scope(void);
void Quon_markstack_grow(void);
void Quon_savestack_grow(void);
void Quon_savestack_grow_cnt(I32 need);
void Quon_tmps_grow(SSize_t n);
void Quon_free_tmps(void);
void Quon_cx_dump(struct context_frame *cx);
void Quon_leave_scope(I32 base);
void Quon_push_stackinfo(I32 type);
void Quon_pop_stackinfo(void);
void Quon_switch_argstack(AV *to);
}

// ---- The save stack ----
//
// An entry is its operands in push order followed by one slot holding its
// kind; scope exit pops the kind, then the operands in reverse order.
#define SAVEt_ITEM 0
// The kinds must stay distinct, since this number alone tells scope exit how to read the operands
// beneath it.
#define SAVEt_SV 1
#define SAVEt_AV 2
#define SAVEt_HV 3
#define SAVEt_INT 4
#define SAVEt_LONG 5
#define SAVEt_I32 6
#define SAVEt_IV 7
#define SAVEt_SPTR 8
#define SAVEt_APTR 9
#define SAVEt_HPTR 10
#define SAVEt_PPTR 11
#define SAVEt_NSTAB 12
#define SAVEt_SVREF 13
#define SAVEt_GP 14
#define SAVEt_FREESV 15
#define SAVEt_FREEOP 16
#define SAVEt_FREEPV 17
#define SAVEt_CLEARSV 18
#define SAVEt_DELETE 19
#define SAVEt_DESTRUCTOR 20
#define SAVEt_REGCONTEXT 21
#define SAVEt_STACK_POS 22
#define SAVEt_I16 23
#define SAVEt_AELEM 24
#define SAVEt_HELEM 25
#define SAVEt_OP 26
#define SAVEt_HINTS 27
#define SAVEt_ALLOC 28
#define SAVEt_GENERIC_SVREF 29
#define SAVEt_DESTRUCTOR_X 30
#define SAVEt_VPTR 31
#define SAVEt_I8 32
#define SAVEt_COMPPAD 33
#define SAVEt_GENERIC_PVREF 34
#define SAVEt_PADSV_AND_MORTALIZE 35
#define SAVEt_MORTALIZESV 36
#define SAVEt_SHARED_PVREF 37
#define SAVEt_BOOL 38
#define SAVEt_SET_SVFLAGS 39
#define SAVEt_SAVESWITCHSTACK 40
#define SAVEt_COP_ARYBASE 41
#define SAVEt_RE_STATE 42
#define SAVEt_COMPILE_WARNINGS 43
#define SAVEt_STACK_CXPOS 44
#define SAVEt_PARSER 45
#define SAVEt_ADELETE 46
#define SAVEt_LOOP_LEXICAL 47
// Equal to the highest kind in use, so it has to be raised together with a new kind.
#define SAVEt_LAST 47

// Localisation flags of the element savers.
#define SAVEf_SETMAGIC 1
#define SAVEf_KEEPOLDELEM 2

// Words of the pattern matcher's state copied whole into one entry.
#define SAVE_RE_STATE_SLOTS 23

// Both names denote the same function type, a destructor taking one untyped pointer. They are kept
// apart to go with Quon_save_destructor and Quon_save_destructor_x.
typedef void (*DESTRUCTORFUNC_NOCONTEXT_t)(void *);
typedef void (*DESTRUCTORFUNC_t)(void *);

extern "C" {
// The type argument is a SAVEt_ kind. With the kind on top, an entry with one pointer takes two
// slots, and the two-operand forms below take three.
void Quon_save_pushptr(void *ptr, int type);
void Quon_save_pushptrptr(void *ptr1, void *ptr2, int type);
void Quon_save_pushi32ptr(I32 i, void *ptr, int type);
SV *Quon_save_scalar(GV *gv);
SV *Quon_save_svref(SV **sptr);
void Quon_save_generic_svref(SV **sptr);
void Quon_save_generic_pvref(char **str);
void Quon_save_shared_pvref(char **str);
void Quon_save_set_svflags(SV *sv, U32 mask, U32 val);
void Quon_save_gp(GV *gv, I32 empty);
AV *Quon_save_ary(GV *gv);
HV *Quon_save_hash(GV *gv);
void Quon_save_item(SV *item);
void Quon_save_bool(bool *boolp);
void Quon_save_int(int *intp);
void Quon_save_I32(I32 *intp);
void Quon_save_I16(I16 *intp);
void Quon_save_I8(I8 *bytep);
void Quon_save_long(long *longp);
void Quon_save_iv(IV *ivp);
void Quon_save_pptr(char **pptr);
void Quon_save_vptr(void *ptr);
void Quon_save_sptr(SV **sptr);
void Quon_save_hptr(HV **hptr);
void Quon_save_aptr(AV **aptr);
void Quon_save_padsv_and_mortalize(PADOFFSET off);
void Quon_save_loop_lexical(PADOFFSET off);
void Quon_pop_loop_scope(void);
void Quon_save_clearsv(SV **svp);
void Quon_save_delete(HV *hv, char *key, I32 klen);
void Quon_save_hdelete(HV *hv, SV *keysv);
void Quon_save_adelete(AV *av, SSize_t key);
void Quon_save_destructor(DESTRUCTORFUNC_NOCONTEXT_t f, void *p);
void Quon_save_destructor_x(DESTRUCTORFUNC_t f, void *p);
void Quon_save_hints(void);
void Quon_save_cop_arybase(COP *cop);
void Quon_save_aelem_flags(AV *av, SSize_t idx, SV **sptr, U32 flags);
void Quon_save_helem_flags(HV *hv, SV *key, SV **sptr, U32 flags);
I32 Quon_save_alloc(I32 size, I32 pad);
}

// Has to run before a group of pushes, with need counting the kind slot too, because the push
// macros do no bounds check. With the index at 98, a maximum of 100 and need 3, 101 is over 100
// and the stack grows. The growth call is not told need; Quon_savestack_grow_cnt is the variant
// that takes a count.
#define SSCHECK(need) \
  ((void)(UNLIKELY(QN_savestack_ix + (I32)(need) > QN_savestack_max) && (Quon_savestack_grow(), 1)))
// Pushes write at the index and then advance it, so QN_savestack_ix names the next free slot.
// Storing an address into this stack is unsound across a push that grows it; keep an index or
// offset.
#define SSPUSHINT(i) (QN_savestack[QN_savestack_ix++].any_i32 = (I32)(i))
#define SSPUSHIV(i) (QN_savestack[QN_savestack_ix++].any_iv = (IV)(i))
#define SSPUSHLONG(i) (QN_savestack[QN_savestack_ix++].any_long = (long)(i))
#define SSPUSHBOOL(b) (QN_savestack[QN_savestack_ix++].any_bool = (b))
#define SSPUSHPTR(p) (QN_savestack[QN_savestack_ix++].any_ptr = (void *)(p))
#define SSPUSHDPTR(p) (QN_savestack[QN_savestack_ix++].any_dptr = (p))
#define SSPUSHDXPTR(p) (QN_savestack[QN_savestack_ix++].any_dxptr = (p))
// Pops step the index back and then read, the mirror of the pushes. An entry pushed as pointer,
// integer, kind comes back as kind, integer, pointer, each through the macro that matches its
// push.
#define SSPOPINT (QN_savestack[--QN_savestack_ix].any_i32)
#define SSPOPIV (QN_savestack[--QN_savestack_ix].any_iv)
#define SSPOPLONG (QN_savestack[--QN_savestack_ix].any_long)
#define SSPOPBOOL (QN_savestack[--QN_savestack_ix].any_bool)
#define SSPOPPTR (QN_savestack[--QN_savestack_ix].any_ptr)
#define SSPOPDPTR (QN_savestack[--QN_savestack_ix].any_dptr)
#define SSPOPDXPTR (QN_savestack[--QN_savestack_ix].any_dxptr)
// Address of a Quon_save_alloc area from its byte offset; the stack may move.
#define SSPTR(off, type) ((type)((char *)QN_savestack + (off)))
// The second argument is the padding from the current top to the next multiple of align. With
// 8-byte slots, index 5 and align 16, the top is at byte 40, 40 % 16 is 8, and the pad is 8. At
// index 4 the inner result is 16, and the outer remainder turns it into 0, so an aligned top
// wastes nothing. It is the offset from the stack's base that gets aligned.
#define SSNEWa(size, align) Quon_save_alloc((I32)(size), (I32)((align) - ((size_t)QN_savestack_ix * sizeof(ANY)) % (align)) % (align))
#define SSNEW(size) Quon_save_alloc((I32)(size), 0)

// These take the variable itself and pass its address, so the argument must be an lvalue. The cast
// silences type mismatches: the variable's width has to fit the macro, as SAVEI32 on a 64-bit
// variable would cover only four of its bytes.
#define SAVEINT(i) Quon_save_int((int *)&(i))
#define SAVEI32(i) Quon_save_I32((I32 *)&(i))
#define SAVEI16(i) Quon_save_I16((I16 *)&(i))
#define SAVEI8(i) Quon_save_I8((I8 *)&(i))
#define SAVEIV(i) Quon_save_iv((IV *)&(i))
#define SAVELONG(l) Quon_save_long((long *)&(l))
#define SAVEBOOL(b) Quon_save_bool((bool *)&(b))
#define SAVESPTR(s) Quon_save_sptr((SV **)&(s))
#define SAVEPPTR(s) Quon_save_pptr((char **)&(s))
#define SAVEVPTR(s) Quon_save_vptr((void *)&(s))
#define SAVEHPTR(s) Quon_save_hptr((HV **)&(s))
#define SAVEAPTR(s) Quon_save_aptr((AV **)&(s))
#define SAVEGENERICSV(s) Quon_save_generic_svref((SV **)&(s))
#define SAVEGENERICPV(s) Quon_save_generic_pvref((char **)&(s))
#define SAVESHAREDPV(s) Quon_save_shared_pvref((char **)&(s))
#define SAVESETSVFLAGS(sv, mask, val) Quon_save_set_svflags(sv, mask, val)
// Unlike the savers above, these record the pointer's value at the time of the call. Assigning to
// the variable afterwards does not change what the entry refers to.
#define SAVEFREESV(s) Quon_save_pushptr((void *)(s), SAVEt_FREESV)
#define SAVEMORTALIZESV(s) Quon_save_pushptr((void *)(s), SAVEt_MORTALIZESV)
#define SAVEFREEOP(o) Quon_save_pushptr((void *)(o), SAVEt_FREEOP)
#define SAVEFREEPV(p) Quon_save_pushptr((void *)(p), SAVEt_FREEPV)
// Passes the address of the SV pointer, not the pointer, so the argument must be an lvalue.
#define SAVECLEARSV(sv) Quon_save_clearsv((SV **)&(sv))
// Captures the current value of the global, so it has to come before the code that changes
// QN_comppad. The same goes for SAVEOP and QN_op.
#define SAVECOMPPAD() Quon_save_pushptr((void *)QN_comppad, SAVEt_COMPPAD)
#define SAVEOP() Quon_save_pushptr((void *)QN_op, SAVEt_OP)
#define SAVENSTAB(gv) Quon_save_pushptr((void *)(gv), SAVEt_NSTAB)
#define SAVEPARSER(p) Quon_save_pushptr((void *)(p), SAVEt_PARSER)
// Stores the position as an offset from the stack base, which stays right if the argument stack is
// moved. The entry is two slots, offset and kind, hence the check for 2.
#define SAVESTACK_POS() \
  (SSCHECK(2), SSPUSHINT(QN_stack_sp - QN_stack_base), SSPUSHINT(SAVEt_STACK_POS))
#define SAVEDESTRUCTOR(f, p) Quon_save_destructor((DESTRUCTORFUNC_NOCONTEXT_t)(f), (void *)(p))
#define SAVEDESTRUCTOR_X(f, p) Quon_save_destructor_x((DESTRUCTORFUNC_t)(f), (void *)(p))
#define SAVEHINTS() Quon_save_hints()
#define SAVEDELETE(h, k, l) Quon_save_delete((HV *)(h), (char *)(k), (I32)(l))
#define SAVEHDELETE(h, s) Quon_save_hdelete((HV *)(h), (SV *)(s))
#define SAVEADELETE(a, k) Quon_save_adelete((AV *)(a), (SSize_t)(k))
#define SAVECOMPILEWARNINGS() Quon_save_pushptr((void *)QN_compiling.cop_warnings, SAVEt_COMPILE_WARNINGS)
// Operands: the top frame's saved stack offset, then its index.
#define SAVESTACK_CXPOS()                                                                      \
  Quon_save_pushi32ptr(QN_curstackinfo->si_cxstack[QN_curstackinfo->si_cxix].cx_u.cx_blk.hdr.cx_oldsp, \
                       INT2PTR(void *, QN_curstackinfo->si_cxix), SAVEt_STACK_CXPOS)
// The pair is recorded before the switch, so scope exit has both arrays to hand. The argument t is
// expanded twice and should have no side effects.
#define SAVESWITCHSTACK(f, t) \
  (Quon_save_pushptrptr((void *)(f), (void *)(t), SAVEt_SAVESWITCHSTACK), Quon_switch_argstack(t))
#define save_aelem(av, idx, sptr) Quon_save_aelem_flags(av, idx, sptr, SAVEf_SETMAGIC)
#define save_helem(hv, key, sptr) Quon_save_helem_flags(hv, key, sptr, SAVEf_SETMAGIC)

// Needs a matching LEAVE on each normal way out; what is put on the save stack in between is
// undone there.
#define ENTER Quon_push_scope()
#define LEAVE Quon_pop_scope()
// The floor is saved as an IV: the temporaries index is 64-bit.
#define SAVETMPS (SAVEIV(QN_tmps_floor), QN_tmps_floor = QN_tmps_ix)
// The inline test skips the call when nothing lies above the floor.
#define FREETMPS ((void)(QN_tmps_ix > QN_tmps_floor && (Quon_free_tmps(), 1)))

// Switching run levels for native code that calls script code.
#define PUSHSTACKi(type) Quon_push_stackinfo(type)
// Pairs with PUSHSTACKi; leaving one out would keep the caller on the wrong run level.
#define POPSTACK Quon_pop_stackinfo()

#endif

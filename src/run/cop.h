// Catch points (jump environments) and context frames.
#ifndef QUON_COP_H
#define QUON_COP_H

#include "value/sv.h"

#include <new>
#include <stdexcept>

// ---- Catch points ----
//
// A catch point is pushed by a try block; a jump throws QuonJump carrying the
// code and is caught by the try of the innermost catch point, which then acts
// on the code. C++ destructors of the frames in between run on the way.
struct jmpenv {
  struct jmpenv *je_prev;  // enclosing catch point; NULL only in QN_start_env
  I32 je_ret;              // code of the last return into this catch point
  bool je_mustcatch;       // run-time eval must push a catch point of its own
  bool je_active;          // still on the chain (not yet popped)
};
typedef struct jmpenv JMPENV;

// The object a jump throws. Deliberately not derived from std::exception so
// that no general handler can swallow it.
struct QuonJump {
  int code;
};

#define JMPENV_CODE_FIRST 0
#define JMPENV_CODE_FAILURE 1
#define JMPENV_CODE_EXIT 2
#define JMPENV_CODE_DIE 3

extern "C" {
extern JMPENV *QN_top_env;
void Quon_jmpenv_push(JMPENV *env);
void Quon_jmpenv_pop(JMPENV *env);
[[noreturn]] void Quon_jmpenv_jump(int code);
// exit; and the exit after a failure, whose status is $!, else $? >> 8,
// else 255.
[[noreturn]] void Quon_my_exit(U32 status);
[[noreturn]] void Quon_my_failure_exit(void);
// The end of every fatal error: unwinds to the innermost eval, or reports
// the message and exits.
[[noreturn]] void Quon_die_where(SV *msv);
// Runs the ops from start to their end in a nested run loop under a catch
// point of its own, for native code that runs script code inside its own C
// frame (a pattern's code block): a die caught by an eval entered among
// those ops resumes after that eval in this loop, never in an outer one;
// every other jump goes on outward.
void Quon_runops_catching(OP *start);
}

// Runs body(code) under a new catch point: first with code 0, then again
// after every jump to this catch point with that jump's code. A jump that
// arrives after body popped the catch point travels on outward. The catch
// point is popped when body returns, unless body already did.
//
// A standard container that cannot get memory (or is asked for more than it
// can ever hold) throws instead of calling our allocator; such a failure,
// caught here, ends the way our allocator's does: "Out of memory!" and the
// exit with status 1, its jump starting from this catch point.
template <class Body>
static inline void Quon_jmpenv_run(JMPENV *env, Body &&body) {
  Quon_jmpenv_push(env);
  int code = JMPENV_CODE_FIRST;
  bool out_of_memory = false;
  for (;;) {
    try {
      if (UNLIKELY(out_of_memory)) {
        out_of_memory = false;
        Quon_write_no_mem();
      }
      body(code);
      break;
    } catch (const QuonJump &jump) {
      if (!env->je_active) throw;
      QN_top_env = env;
      code = env->je_ret = jump.code;
    } catch (const std::bad_alloc &) {
      if (!env->je_active) throw;
      QN_top_env = env;
      out_of_memory = true;
    } catch (const std::length_error &) {
      if (!env->je_active) throw;
      QN_top_env = env;
      out_of_memory = true;
    }
  }
  if (env->je_active) Quon_jmpenv_pop(env);
}

#define JMPENV_POP(env) Quon_jmpenv_pop(env)
#define JMPENV_JUMP(code) Quon_jmpenv_jump(code)

// ---- Context frames ----

#define CXt_NULL 0
#define CXt_WHEN 1
#define CXt_BLOCK 2
#define CXt_GIVEN 3
#define CXt_LOOP_FOR 4
#define CXt_LOOP_PLAIN 5
#define CXt_LOOP_LAZYSV 6
#define CXt_LOOP_LAZYIV 7
#define CXt_SUB 8
#define CXt_FORMAT 9
#define CXt_EVAL 10
#define CXt_SUBST 11
#define CXTYPEMASK 0xf

#define CXp_MULTICALL 0x10
#define CXp_FOR_DEF 0x10
#define CXp_ONCE 0x10
#define CXp_HASARGS 0x20
#define CXp_REAL 0x20
#define CXp_TRYBLOCK 0x40

#define CxTYPEBYTE(c) ((c)->cx_u.cx_blk.hdr.cx_type)
#define CxTYPE(c) (CxTYPEBYTE(c) & CXTYPEMASK)
#define CxTYPE_is_LOOP(c) ((CxTYPEBYTE(c) & 0xC) == 0x4)

struct pmop;

// Common header of every frame kind but the substitution frame.
struct block_header {
  U8 cx_type;
  U8 cx_gimme;
  U16 cx_u16;
  I32 cx_oldsp;
  COP *cx_oldcop;
  I32 cx_oldmarksp;
  I32 cx_oldscopesp;
  struct pmop *cx_oldpm;
};

struct block_sub {
  OP *retop;
  CV *cv;
  AV *savearray;
  AV *argarray;
  I32 olddepth;
  // A call's frame (not a callback's, which keeps these on the save stack)
  // holds the caller's pad and temporaries floor: every way out of the
  // call puts them back once the call's scope is left, since that scope's
  // lexical entries still name slots of the callee's pad.
  AV *oldcomppad;
  OP *callop;  // the call, whose target may take a scalar result (its marks say), or null
  SSize_t oldtmpsfloor;
};

struct block_format {
  OP *retop;
  CV *cv;
  GV *gv;
  GV *dfoutgv;
};

struct block_eval {
  OP *retop;
  SV *old_namesv;
  OP *old_eval_root;
  SV *cur_text;
  CV *cv;
  JMPENV *cur_top_env;
  AV *oldcomppad;  // the pad a die caught here resumes with
};

struct block_loop {
  I32 resetsp;
  struct loop *my_op;
  OP *next_op;
  void *itervar;  // SV** of a pad slot or a glob's scalar slot
  union {
    struct {
      AV *ary;
      SSize_t ix;
    } ary;
    struct {
      IV cur;
      IV end;
    } lazyiv;
    struct {
      SV *cur;
      SV *end;
    } lazysv;
  } state_u;
};

struct block_givwhen {
  OP *leave_op;
};

struct block {
  struct block_header hdr;
  union {
    struct block_sub blku_sub;
    struct block_format blku_format;
    struct block_eval blku_eval;
    struct block_loop blku_loop;
    struct block_givwhen blku_givwhen;
  } blk_u;
};

// The substitution frame overlays the whole record; only the first byte is
// shared with the header.
struct subst {
  U8 sbu_type;
  U8 sbu_rflags;
  U16 sbu_rxtainted;
  I32 sbu_iters;
  I32 sbu_maxiters;
  I32 sbu_oldsave;
  char *sbu_orig;
  SV *sbu_dstr;
  SV *sbu_targ;
  char *sbu_s;
  char *sbu_m;
  char *sbu_strend;
  void *sbu_rxres;
  REGEXP *sbu_rx;
};

struct context_frame {
  union {
    struct block cx_blk;
    struct subst cx_subst;
  } cx_u;
};

// Field access. The header fields are shared by every kind but the
// substitution frame; the kind parts overlay each other.
#define blk_oldsp cx_u.cx_blk.hdr.cx_oldsp
#define blk_oldcop cx_u.cx_blk.hdr.cx_oldcop
#define blk_oldmarksp cx_u.cx_blk.hdr.cx_oldmarksp
#define blk_oldscopesp cx_u.cx_blk.hdr.cx_oldscopesp
#define blk_oldpm cx_u.cx_blk.hdr.cx_oldpm
#define blk_gimme cx_u.cx_blk.hdr.cx_gimme
#define blk_u16 cx_u.cx_blk.hdr.cx_u16
#define blk_sub cx_u.cx_blk.blk_u.blku_sub
#define blk_format cx_u.cx_blk.blk_u.blku_format
#define blk_eval cx_u.cx_blk.blk_u.blku_eval
#define blk_loop cx_u.cx_blk.blk_u.blku_loop
#define blk_givwhen cx_u.cx_blk.blk_u.blku_givwhen

// The eval frame's kind word: the pushing op's type above the caller's
// QN_in_eval (low 7 bits).
#define CxOLD_IN_EVAL(cx) ((U8)((cx)->blk_u16 & 0x7F))
#define CxOLD_OP_TYPE(cx) ((cx)->blk_u16 >> 7)
#define CxREALEVAL(cx) ((CxTYPEBYTE(cx) & (CXTYPEMASK | CXp_REAL)) == (CXt_EVAL | CXp_REAL))
#define CxTRYBLOCK(cx) ((CxTYPEBYTE(cx) & (CXTYPEMASK | CXp_TRYBLOCK)) == (CXt_EVAL | CXp_TRYBLOCK))
#define CxHASARGS(cx) (CxTYPEBYTE(cx) & CXp_HASARGS)
#define CxMULTICALL(cx) \
  ((CxTYPEBYTE(cx) & CXp_MULTICALL) && (CxTYPE(cx) == CXt_SUB || CxTYPE(cx) == CXt_NULL))
#define CxFOREACHDEF(cx) (CxTYPE_is_LOOP(cx) && CxTYPE(cx) != CXt_LOOP_PLAIN && (CxTYPEBYTE(cx) & CXp_FOR_DEF))

// The frame array of the current run level.
#define cxstack (QN_curstackinfo->si_cxstack)
#define cxstack_ix (QN_curstackinfo->si_cxix)
#define cxstack_max (QN_curstackinfo->si_cxmax)

extern "C" {
// Calling context of the innermost sub, format or eval frame (G_VOID
// when there is none), and its list/scalar form.
U8 Quon_block_gimme(void);
U8 Quon_dowantarray(void);
I32 Quon_is_lvalue_sub(void);
// Pops every frame above cxix, releasing what each holds; never touches the
// argument stack, the scope index or QN_curpm. When sub calls are among
// them, the save entries from the outermost call's start up are undone
// and its caller's pad and temporaries floor come back.
void Quon_dounwind(I32 cxix);
// Native error traps: push and pop an eval-block frame with its scope.
struct context_frame *Quon_create_eval_scope(U32 flags);
void Quon_delete_eval_scope(void);
void Quon_sub_crush_depth(CV *cv);
OP *Quon_sv_compile_2op(SV *sv, OP **startop, const char *code, AV **padp);
// Searches of the current run level; -1 when nothing matches.
I32 Quon_dopoptosub_at(const struct context_frame *cxstk, I32 startingblock);
I32 Quon_dopoptoeval(I32 startingblock);
I32 Quon_dopoptowhen(I32 startingblock);
I32 Quon_dopoptogiven(I32 startingblock);
I32 Quon_dopoptoloop(I32 startingblock);
I32 Quon_dopoptolabel(const char *label);
// The sub or eval whose code runs now (the main program's when none);
// with db_seqp, also the sequence number of the current statement.
CV *Quon_find_runcv(U32 *db_seqp);
}

#endif

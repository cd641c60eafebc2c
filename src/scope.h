// Run levels (stack infos), dynamic scopes and the temporaries stack.
#ifndef QUON_SCOPE_H
#define QUON_SCOPE_H

#include "cop.h"
#include "sv.h"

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
}

#define ENTER Quon_push_scope()
#define LEAVE Quon_pop_scope()
#define SAVETMPS Quon_save_tmps()
#define FREETMPS ((void)(QN_tmps_ix > QN_tmps_floor && (Quon_free_tmps(), 1)))

// Switching run levels for native code that calls script code.
#define PUSHSTACKi(type) Quon_push_stackinfo(type)
#define POPSTACK Quon_pop_stackinfo()

#endif

// Helpers shared by the run-function tests: ops built by hand, a pad, a
// statement, and a run of an op chain through the run loop.
#ifndef QUON_PP_TESTUTIL_H
#define QUON_PP_TESTUTIL_H

#include <cstdlib>
#include <string>
#include <vector>

#include "support.h"

class PpTest : public InterpTest {
 protected:
  void SetUp() override {
    InterpTest::SetUp();
    SetUpMainStash(&cop_);
    file_ = Quon_gv_fetchpvn_flags("_<t.qn", 6, GVFETCH_ADD, SVt_PVGV);
    (void)GvSVn(file_);
    Quon_sv_setpv(GvSV(file_), "t.qn");
    cop_.op_type = OP_NEXTSTATE;
    cop_.op_ppaddr = QN_ppaddr[OP_NEXTSTATE];
    cop_.cop_filegv = file_;
    CopLINE(&cop_) = 7;
    pad_.assign(16, nullptr);
    for (size_t i = 1; i < pad_.size(); i++) pad_[i] = Quon_newSV(0);
    QN_curpad = pad_.data();
    QN_errgv = Quon_gv_fetchpvn_flags("@", 1, GVFETCH_ADD, SVt_PV);
    (void)GvSVn(QN_errgv);
  }
  void TearDown() override {
    for (void *o : ops_) free(o);
    QN_curpad = nullptr;
    QN_errgv = nullptr;
    QN_dowarn = 0;
    QN_op = nullptr;
    QN_delaymagic = 0;
    TearDownMainStash();
    InterpTest::TearDown();
  }

  // A zeroed op record of the given class and type.
  template <class T = OP>
  T *Op(int type, U8 flags = 0, U8 priv = 0, PADOFFSET targ = 0) {
    T *o = (T *)calloc(1, sizeof(T));
    ops_.push_back(o);
    o->op_type = type;
    o->op_ppaddr = QN_ppaddr[type];
    o->op_flags = flags;
    o->op_private = priv;
    o->op_targ = targ;
    return o;
  }
  OP *Unop(int type, U8 flags = OPf_WANT_SCALAR, U8 priv = 0, PADOFFSET targ = 0) {
    return (OP *)Op<UNOP>(type, flags | OPf_KIDS, priv, targ);
  }
  OP *Const(SV *sv, U8 flags = OPf_WANT_SCALAR) {
    SVOP *o = Op<SVOP>(OP_CONST, flags);
    o->op_sv = sv;
    return (OP *)o;
  }
  OP *ConstIV(IV iv) { return Const(Quon_newSViv(iv)); }
  OP *ConstPV(const char *pv) { return Const(Quon_newSVpvn(pv, strlen(pv))); }
  OP *Mark() { return Op(OP_PUSHMARK); }
  OP *Pad(int type, PADOFFSET targ, U8 flags = OPf_WANT_SCALAR, U8 priv = 0) { return Op(type, flags, priv, targ); }

  // Links the ops in order and runs them; the stack holds what they left.
  void Run(std::vector<OP *> chain) {
    for (size_t i = 0; i + 1 < chain.size(); i++) chain[i]->op_next = chain[i + 1];
    chain.back()->op_next = nullptr;
    QN_op = chain.front();
    QN_curcop = &cop_;
    Quon_runops_standard();
  }
  // Runs the chain under a catch point; returns what it wrote on standard
  // error and the jump code in *code.
  std::string RunStderr(std::vector<OP *> chain, int *code = nullptr) {
    testing::internal::CaptureStderr();
    const int c = RunCatching([&] { Run(chain); });
    if (code) *code = c;
    return testing::internal::GetCapturedStderr();
  }

  SSize_t Depth() const { return QN_stack_sp - QN_stack_base; }
  SV *Item(SSize_t i) const { return QN_stack_base[i]; }
  static std::string Str(SV *sv) {
    if (!sv) return "<null>";
    STRLEN len;
    const char *s = SvPV(sv, len);
    return std::string(s, len);
  }
  // The stack items above the base, as strings ("undef" for undef).
  std::vector<std::string> Items() const {
    std::vector<std::string> out;
    for (SSize_t i = 1; i <= Depth(); i++) out.push_back(Item(i) && SvOK(Item(i)) ? Str(Item(i)) : "undef");
    return out;
  }

  COP cop_{};
  GV *file_ = nullptr;
  std::vector<SV *> pad_;
  std::vector<void *> ops_;
};

#endif

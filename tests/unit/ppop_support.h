// Running single run functions on the argument stack: operands built from
// a small description, results described as text, messages captured.
#ifndef QUON_PPOP_SUPPORT_H
#define QUON_PPOP_SUPPORT_H

#include <cmath>
#include <string>
#include <vector>

#include "support.h"


enum class Kind { IV, UV, NV, PV, UNDEF };

struct Operand {
  Kind kind;
  IV iv = 0;
  UV uv = 0;
  NV nv = 0;
  const char *pv = nullptr;
};

inline Operand I(IV v) { return {Kind::IV, v}; }
inline Operand U(UV v) { return {Kind::UV, 0, v}; }
inline Operand N(NV v) { return {Kind::NV, 0, 0, v}; }
inline Operand S(const char *v) { return {Kind::PV, 0, 0, 0, v}; }
inline Operand Undef() { return {Kind::UNDEF}; }

inline SV *Make(const Operand &o) {
  switch (o.kind) {
    case Kind::IV:
      return Quon_newSViv(o.iv);
    case Kind::UV:
      return Quon_newSVuv(o.uv);
    case Kind::NV:
      return Quon_newSVnv(o.nv);
    case Kind::PV:
      return Quon_newSVpv(o.pv, 0);
    case Kind::UNDEF:
      break;
  }
  return Quon_newSV(0);
}

// How a result reads (a warning is appended as " warn:<text>"): "i:<n>", "u:<n>", "n:<n>", "s:<text>", "ref:<kind>", "yes", "no",
// "undef".
inline std::string Describe(SV *sv) {
  if (sv == &QN_sv_yes) return "yes";
  if (sv == &QN_sv_no) return "no";
  if (!SvOK(sv)) return "undef";
  if (SvROK(sv)) return SvTYPE(SvRV(sv)) == SVt_PVAV ? "ref:ARRAY" : SvTYPE(SvRV(sv)) == SVt_PVHV ? "ref:HASH" : "ref";
  if (SvIOK(sv)) return SvIsUV(sv) ? "u:" + std::to_string(SvUVX(sv)) : "i:" + std::to_string(SvIVX(sv));
  if (SvNOK(sv)) {
    char buf[64];
    snprintf(buf, sizeof buf, "n:%.17g", SvNVX(sv));
    return buf;
  }
  return "s:" + std::string(SvPVX(sv), SvCUR(sv));
}

class PPOpTest : public InterpTest {
 protected:
  void SetUp() override {
    InterpTest::SetUp();
    memset(&cop_, 0, sizeof cop_);
    SetUpMainStash(&cop_);
    for (SV *&slot : pad_) slot = Quon_newSV(0);
    QN_curpad = pad_;
    memset(&op_, 0, sizeof op_);
    op_.op_targ = 1;
    op_.op_flags = OPf_WANT_SCALAR;
    QN_op = (OP *)&op_;
  }
  void TearDown() override {
    TearDownMainStash();
    QN_curpad = nullptr;
    InterpTest::TearDown();
  }

  // Runs fn with the operands on the stack; the result or the message.
  std::string Run(OP *(*fn)(void), I32 type, std::initializer_list<Operand> operands, U8 priv = 0) {
    op_.op_type = (U16)type;
    op_.op_private = priv;
    SV **sp = QN_stack_sp;
    for (const Operand &o : operands) *++sp = Quon_sv_2mortal(Make(o));
    QN_stack_sp = sp;
    SV **const base = QN_stack_sp - operands.size();
    std::string out;
    testing::internal::CaptureStderr();
    const int code = RunCatching([&] {
      fn();
      out = Describe(*QN_stack_sp);
      EXPECT_EQ(QN_stack_sp, base + 1);
    });
    const std::string err = testing::internal::GetCapturedStderr();
    if (code)
      out = "die:" + err;
    else if (!err.empty())
      out += " warn:" + err;
    QN_stack_sp = base;
    Quon_free_tmps();
    return out;
  }

  // The same with a mark below the operands, for list operators.
  std::string RunList(OP *(*fn)(void), I32 type, std::initializer_list<Operand> operands, U8 priv = 0) {
    PUSHMARK(QN_stack_sp);
    return Run(fn, type, operands, priv);
  }

  // Runs fn with the given stack items (a null item pushes a mark); the
  // results are described one by one, separated by commas.
  std::string RunItems(OP *(*fn)(void), I32 type, const std::vector<SV *> &items, U8 flags = OPf_WANT_SCALAR,
                       U8 priv = 0) {
    op_.op_type = (U16)type;
    op_.op_flags = flags;
    op_.op_private = priv;
    SV **const base = QN_stack_sp;
    SV **sp = QN_stack_sp;
    for (SV *sv : items) {
      if (!sv) {
        PUSHMARK(sp);
        continue;
      }
      *++sp = sv;
    }
    QN_stack_sp = sp;
    std::string out;
    testing::internal::CaptureStderr();
    const int code = RunCatching([&] {
      fn();
      for (SV **p = base + 1; p <= QN_stack_sp; p++) {
        if (p > base + 1) out += ',';
        out += Describe(*p);
      }
    });
    const std::string err = testing::internal::GetCapturedStderr();
    if (code)
      out = "die:" + err;
    else if (!err.empty())
      out += " warn:" + err;
    QN_stack_sp = base;
    return out;
  }

  COP cop_;
  SV *pad_[4];
  BINOP op_;
};

#endif

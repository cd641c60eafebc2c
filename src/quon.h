// The interpreter's public interface: every record family and every
// exported function. Extensions include this.
#ifndef QUON_H
#define QUON_H

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "handy.h"
#include "value/sv.h"
#include "value/av.h"
#include "value/hv.h"
#include "symbol/mro.h"
#include "compile/hints.h"
#include "symbol/vutil.h"
#include "symbol/gv.h"
#include "symbol/cv.h"
#include "magic/mg.h"
#include "regex/regexp.h"
#include "compile/op.h"
#include "compile/opcode.h"
#include "compile/pad.h"
#include "lex/parser.h"
#include "lex/quony.h"
#include "run/cop.h"
#include "run/scope.h"
#include "intrpvar.h"
#include "run/pp.h"
#include "run/pp_arith.h"
#include "run/doop.h"
#include "diag/display.h"
#include "run/pp_case.h"
#include "run/pp_sort.h"
#include "value/utf8.h"
#include "value/numeric.h"
#include "value/svprintf.h"
#include "sys/util.h"
#include "value/strsearch.h"
#include "io/quonio.h"
#include "io/doio.h"
#include "proto.h"
#include "sys/process.h"
#include "value/utf8cache.h"
#include "symbol/universal.h"
#include "life/quonlife.h"
#include "symbol/gvmeth.h"
#include "compat.h"

#endif

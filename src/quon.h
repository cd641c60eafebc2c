// The interpreter's public interface: every record family and every
// exported function. Extensions include this.
#ifndef QUON_H
#define QUON_H

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "handy.h"
#include "sv.h"
#include "av.h"
#include "hv.h"
#include "mro.h"
#include "hints.h"
#include "vutil.h"
#include "gv.h"
#include "cv.h"
#include "mg.h"
#include "regexp.h"
#include "op.h"
#include "opcode.h"
#include "pad.h"
#include "parser.h"
#include "quony.h"
#include "cop.h"
#include "scope.h"
#include "intrpvar.h"
#include "pp.h"
#include "pp_arith.h"
#include "doop.h"
#include "display.h"
#include "pp_case.h"
#include "pp_sort.h"
#include "utf8.h"
#include "numeric.h"
#include "svprintf.h"
#include "strsearch.h"
#include "quonio.h"
#include "doio.h"
#include "proto.h"
#include "process.h"
#include "utf8cache.h"
#include "universal.h"
#include "quonlife.h"
#include "gvmeth.h"
#include "compat.h"

#endif

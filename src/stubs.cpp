// Entry points whose subsystems are not built yet. Each dies with a panic
// naming itself, so that reaching one is never silent; the code that builds
// the subsystem removes its stubs from here.
#include "quon.h"
#include "toke_scan.h"

[[noreturn]] static void S_not_implemented(const char *name) {
  Quon_croak("panic: %s not implemented", name);
}

#define QUON_STUB(ret, name, params) \
  extern "C" ret name params { S_not_implemented(#name); }

// Recoding under the encoding pragma.
// Strings and conversions.
// Containers, magic and globs.
// Hashes and arrays, while they are being built.
// Compiler, operators and the call interface.

// provisional: compiler, version objects, method lookup, Unicode classes

// provisional: pads, the parser, subroutine and declaration builders, eval
// scopes
QUON_STUB(void, Quon_save_cop_arybase, (COP *))

// Needed by the I/O library; owned by other areas.

// Needed by the scalar values; owned by the save stack, overloading, globs,
// sub definition, comparison, display, uninitialized warnings and patterns.
// Pattern engine neighbours: hashes, Unicode tables.
// Runtime services not built yet.

// provisional: the grammar, the I/O operators, the method resolution order


// provisional: needed by the basic run functions; owned by the context
// stack, element access, the string and I/O routines, the runtime
// services, method lookup and the lexer.
// provisional: Unicode character classes
// provisional: the Unicode case mappings of character data.

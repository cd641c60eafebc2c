// Program entry of quon.
#include "quon.h"

#include <unistd.h>

static void S_print(const char *text) {
  // Writes straight to descriptor 1, past stdio's buffers, so the text needs no flush before the
  // process ends.
  ssize_t n = write(1, text, strlen(text));
  (void)n;
}

int main(int argc, char **argv) {
  Quon_init_stacks();
  int status = 0;
  JMPENV env;
  Quon_jmpenv_run(&env, [&](int code) {
    switch (code) {
      case JMPENV_CODE_FIRST:
        if (argc > 1 && (strEQ(argv[1], "-v") || strEQ(argv[1], "--version"))) {
          S_print("\nThis is quon 5, version 12, subversion 3 (v5.12.3) built for x86_64-linux\n");
          Quon_my_exit(0);
        }
        Quon_croak("panic: running programs not implemented");
      // Both codes take the status from the interpreter's global, while an unlisted code becomes
      // the status itself.
      case JMPENV_CODE_FAILURE:
      case JMPENV_CODE_EXIT:
        status = QN_statusvalue;
        break;
      default:
        status = code;
        break;
    }
  });
  Quon_nuke_stacks();
  // Keeps the low eight bits, so a status of -1 gives 255.
  return status & 0xff;
}

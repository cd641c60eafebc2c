// The file-name glob engine: expands a pattern with wildcards, bracket
// sets, brace alternatives, tilde home directories and backslash quoting
// against the file system into a vector of paths.
#ifndef QUON_BSD_GLOB_H
#define QUON_BSD_GLOB_H

#include <dirent.h>
#include <sys/stat.h>

#include <cstddef>

// Flags passed in (and kept in glob_result::gl_flags).
#define GLOB_ERR 0x0004
#define GLOB_MARK 0x0008
#define GLOB_NOCHECK 0x0010
#define GLOB_NOSORT 0x0020
#define GLOB_ALTDIRFUNC 0x0040
#define GLOB_BRACE 0x0080
#define GLOB_MAGCHAR 0x0100  // engine-internal; cleared on entry
#define GLOB_NOMAGIC 0x0200
#define GLOB_QUOTE 0x0400
#define GLOB_TILDE 0x0800
#define GLOB_NOCASE 0x1000
#define GLOB_ALPHASORT 0x2000
#define GLOB_LIMIT 0x4000

// Results other than 0.
#define GLOB_NOSPACE (-1)
#define GLOB_ABEND (-2)
#define GLOB_TOOLONG 1  // a path or pattern outgrew its buffer

// The result of one expansion. The path vector and its strings are owned
// by the record (bsd_globfree releases them); the vector always ends with
// a null pointer once it exists. gl_matchc counts the paths that were
// found on the file system, gl_pathc every stored path (pattern fallbacks
// too). The directory functions are used only under GLOB_ALTDIRFUNC, and
// then only the ones that are set.
struct glob_result {
  int gl_pathc;
  int gl_matchc;
  int gl_offs;  // leading null slots; always 0
  int gl_flags;
  char **gl_pathv;
  int (*gl_errfunc)(const char *path, int err);
  void (*gl_closedir)(void *dir);
  struct dirent *(*gl_readdir)(void *dir);
  void *(*gl_opendir)(const char *path);
  int (*gl_lstat)(const char *path, struct stat *st);
  int (*gl_stat)(const char *path, struct stat *st);
};

// Expands the first len bytes of pattern (up to a NUL). Resets *pglob
// first; returns 0, GLOB_NOSPACE, GLOB_ABEND or GLOB_TOOLONG, with the
// paths found so far stored in every case.
int bsd_glob(const char *pattern, size_t len, int flags, int (*errfunc)(const char *, int), glob_result *pglob);

void bsd_globfree(glob_result *pglob);

#endif

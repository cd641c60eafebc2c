// Process-level services: the environment, piped children, waiting,
// signal installation, finding a script on PATH, the current directory;
// exec, the stat cache and the operators over the file system.
#ifndef QUON_PROCESS_H
#define QUON_PROCESS_H

#include <dirent.h>
#include <signal.h>
#include <sys/types.h>

#include "value/sv.h"

typedef void (*Sighandler_t)(int);
// The system's signal action, as saved by Quon_rsignal_save.
typedef struct sigaction Sigsave_t;

extern "C" {
void Quon_my_setenv(const char *name, const char *value);
void Quon_my_clearenv(void);
char *Quon_getenv_len(const char *name, STRLEN *len);

QuonIO *Quon_my_popen(const char *cmd, const char *mode);
QuonIO *Quon_my_popen_list(const char *mode, int n, SV **args);
I32 Quon_my_pclose(QuonIO *handle);
pid_t Quon_wait4pid(pid_t pid, int *statusp, int flags);
pid_t Quon_my_fork(void);
// Sets $$ to the current process id (after a fork).
void Quon_refresh_pid_var(void);
// Stores a raw wait status in ${^CHILD_ERROR_NATIVE} and its portable form in $?.
void Quon_store_child_status(int raw);
void Quon_atfork_lock(void);
void Quon_atfork_unlock(void);

Sighandler_t Quon_rsignal(int sig, Sighandler_t handler);
Sighandler_t Quon_rsignal_state(int sig);
int Quon_rsignal_save(int sig, Sighandler_t handler, Sigsave_t *save);
int Quon_rsignal_restore(int sig, Sigsave_t *save);

int Quon_my_socketpair(int domain, int type, int protocol, int fd[2]);
I32 Quon_my_fflush_all(void);
int Quon_my_dirfd(DIR *dir);
bool Quon_getcwd_sv(SV *sv);
char *Quon_find_script(const char *name, bool dosearch, const char *const *unused, I32 flags);
}

// exec of a command line or a list, and the permission checks of the
// file tests.
extern "C" {
bool Quon_do_exec3(const char *incmd, int fd, int do_report);
bool Quon_do_aexec5(SV *really, SV **mark, SV **sp, int fd, int do_report);
void Quon_do_execfree(void);
bool Quon_cando(unsigned int bit, bool effective, const struct stat *st);
// File-name globbing through the external glob: the handle its names are
// read from.
QuonIO *Quon_start_glob(SV *pattern, IO *io);
// The stat cache and the operators over the file system.
I32 Quon_my_stat(void);
I32 Quon_my_lstat(void);
I32 Quon_apply(I32 type, SV **mark, SV **sp);
}

#endif

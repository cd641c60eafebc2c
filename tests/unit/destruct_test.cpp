// A full destruction of an interpreter that ran a program: run in a fresh
// child process, since it takes down every global the other tests share.
#include <gtest/gtest.h>

#include "quon.h"

namespace {

void RunAndDestruct(const char *program, bool extra_scope) {
  QuonInterpreter *interp = quon_alloc();
  quon_construct(interp);
  char arg0[] = "quon", arg1[] = "-e";
  std::string text(program);
  char *argv[] = {arg0, arg1, text.data(), nullptr};
  if (quon_parse(interp, nullptr, 3, argv, nullptr) == 0) quon_run(interp);
  QN_quon_destruct_level = 2;
  if (extra_scope) Quon_push_scope();
  const int status = quon_destruct(interp);
  quon_free(interp);
  exit(status);
}

TEST(DestructDeathTest, FullDestructionReportsAnExtraScope) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(RunAndDestruct("my %h = (a => 1); my $s = \"x\" x 10; print '';", true), testing::ExitedWithCode(0),
              "Unbalanced scopes: 1 more ENTERs than LEAVEs");
}

TEST(DestructDeathTest, FullDestructionAfterPatternsAndWarnings) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(RunAndDestruct("my @x = ('abc' =~ /(b)/); my %h = (k => [1]); warn qq{done\\n};", false), testing::ExitedWithCode(0),
              "^done\n$");
}

}  // namespace

// What a failed compilation keeps: a long-running program that compiles
// text it is given (a template engine, a REPL, a configuration loader) must
// not grow when the text has errors. Each text is compiled as a string eval
// many times over in one interpreter; after a warm-up the number of live
// values and of allocated bytes must stay where it was. Run in a child
// process, since a whole interpreter takes over the globals the other tests
// share.
#include <malloc.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "quon.h"

namespace {

struct Growth {
  IV values;
  long bytes;  // 0 where the allocator keeps no figures (sanitizer builds)
};

void EvalOnce(const std::string &text) {
  ENTER;
  SAVETMPS;
  Quon_eval_pv(text.c_str(), 0);
  FREETMPS;
  LEAVE;
}

Growth Measure(const std::string &text, int rounds) {
  for (int i = 0; i < 20; ++i) EvalOnce(text);
  const IV values = QN_sv_count;
  const size_t bytes = mallinfo2().uordblks;
  for (int i = 0; i < rounds; ++i) EvalOnce(text);
  return {QN_sv_count - values, (long)mallinfo2().uordblks - (long)bytes};
}

// Compiles every text in a fresh interpreter and exits 0 when none of them
// grew; the ones that did are listed on standard error.
[[noreturn]] void CheckTexts(const std::vector<std::string> &texts) {
  QuonInterpreter *interp = quon_alloc();
  quon_construct(interp);
  char arg0[] = "quon", arg1[] = "-e", arg2[] = "$SIG{__WARN__} = sub {}";
  char *argv[] = {arg0, arg1, arg2, nullptr};
  if (quon_parse(interp, nullptr, 3, argv, nullptr) != 0 || quon_run(interp) != 0) exit(2);
  const int rounds = 200;
  int grew = 0;
  for (const std::string &text : texts) {
    const Growth g = Measure(text, rounds);
    // Tables that grow in steps (the stacks, a stash) may take a few
    // kilobytes once; a lost op or value costs dozens of bytes every time.
    if (g.values != 0 || g.bytes > 4096) {
      fprintf(stderr, "grew: %ld values, %ld bytes in %d compilations of: %s\n", (long)g.values, g.bytes, rounds,
              text.c_str());
      ++grew;
    }
  }
  fflush(stderr);
  _exit(grew ? 1 : 0);
}

void ExpectNoGrowth(const std::vector<std::string> &texts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(CheckTexts(texts), testing::ExitedWithCode(0), "");
}

// A die from inside the compiler leaves the eval without returning through
// it: its file entry must go with the scope.
TEST(CompileLeakDeathTest, DieWhileCompiling) {
  ExpectNoGrowth({
      "\"abc",
      "q{abc",
      "s/a/b",
      "tr/a/",
      "BEGIN { die }",
      "sub f { my $x; sub g { $x } } BEGIN { die }",
      "use 5.999;",
      "1 +; use strict;",
      "sub f ($",
  });
}

// A pattern that does not compile dies from inside the op's constructor;
// a code block in it is a compilation of its own. Named groups are counted
// once in the compiled pattern, also when it compiles.
TEST(CompileLeakDeathTest, PatternsThatDoNotCompile) {
  ExpectNoGrowth({
      "qr/(/",
      "split /[a/, $x",
      "s/a{2,1}/x/",
      "qr/(?<n>a)\\k<m>/",
      "/(?{ 1 /",
      "/(?{ 1 + })/;",
      "qr/(?{ 1 })(?{ BEGIN { die } })/",
      "my $r = '(?<n>a)'; my $q = qr/$r/;",
      "my $r = '(?<n>a)('; my $q = eval { qr/$r/ };",
      "my $r = '(?<n>a)(?<)'; my $q = eval { qr/$r/ };",
  });
}

// The list around a substitution's pattern, taken apart when the pattern
// is the list's only element, is freed with its mark.
TEST(CompileLeakDeathTest, SubstitutionsAndTransliterations) {
  ExpectNoGrowth({
      "my $x = 'a'; $x =~ s/a/b/;",
      "my $x = 'a'; $x =~ s/a/$x/e;",
      "my $x = 'a'; $x =~ tr/a/b/;",
  });
}

// What the lexer holds between reading a construct and handing it on:
// queued tokens (also those of a quoted piece whose scope a die leaves),
// a here-document body without its terminator, the texts of s///.
TEST(CompileLeakDeathTest, WhatTheLexerHolds) {
  ExpectNoGrowth({
      "use a$>r(",
      "\"@{[ BEGIN { die } ]} r(\"",
      "<<EOT",
      "print <<A, <<B;\na\nA\n1 +",
      "s/a/<<EOT/e",
      "s/@{[ BEGIN { die } ]}/x/",
      "tr/a-z/@{[ BEGIN { die } ]}/",
      "/$x{ BEGIN { die } }/",
  });
}

// An attribute handler that refuses an attribute dies while the
// declaration's ops (and a new anonymous sub) are held by nothing else.
TEST(CompileLeakDeathTest, RefusedAttributes) {
  ExpectNoGrowth({
      "sub f :bad { 1 }",
      "my $x = 1; sub :bad { $x }",
      "our $x :bad;",
      "my ($x, $y) :bad = (1, 2);",
      "my sub f { 1 }",
  });
}

// The syntax errors that recovery absorbs; a block of map or grep gets
// its iterator before the error is seen.
TEST(CompileLeakDeathTest, SyntaxErrors) {
  ExpectNoGrowth({
      "1 +",
      "my $x = ;",
      "sub f { my $x; 1 + }",
      "sub { $y",
      "package P; our $x; sub g { $x } 1 +",
      "map { 1 + } @x",
      "my @y = grep { /a/ + } @x;",
  });
}

}  // namespace

BEGIN {
  s = "abc
}

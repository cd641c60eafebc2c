function f(a) { a[1] = 1 }
{ f(x + 1) }

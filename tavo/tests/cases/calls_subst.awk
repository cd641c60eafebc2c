{
    sub(/a/, "b")
    x = gsub(/a/, "[&]", x)
    gsub("a", "b")
    sub(/a/, r)
    sub(p, "q", $1)
    gsub(/a/, "b", $0)
    sub(a[1], "c")
}

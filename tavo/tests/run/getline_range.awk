# A line read into a variable has no separator; a range stays on until its
# end pattern matches.
NR == 1 { getline line; print "[" line "]" }
NR == 3, /carol/ { print "in range: " NR }

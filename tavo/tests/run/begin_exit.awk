BEGIN { if (NR == 0) exit 3; print "not here" }
{ print "no record is read" }
END { print "end after exit" }

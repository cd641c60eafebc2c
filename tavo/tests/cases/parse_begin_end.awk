BEGIN { x = 1 }

BEGIN { y = 2 }
END { print x }
END { print y }

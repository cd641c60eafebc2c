/ERROR/ { c++ }
END { print c }

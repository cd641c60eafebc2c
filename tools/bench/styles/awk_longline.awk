length($0) > 56

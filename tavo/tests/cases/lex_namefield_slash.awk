{ print $NF / 2 }

{ print $1, $2, NF }

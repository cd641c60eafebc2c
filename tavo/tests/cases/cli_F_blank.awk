{ print $2, NF }

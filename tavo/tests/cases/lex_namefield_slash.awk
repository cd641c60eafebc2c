{ print $NF / 2, $i/$j }

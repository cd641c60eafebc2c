# Computed fields whose numbers are computed fields: the test for the
# record is made at the innermost level only, so the text stays linear.
$$1 { print $$$2 }
$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$1 { n++ }

# Doxygen input filter: a // comment line in a header is the documentation of what follows.
s|^\([[:space:]]*\)// |\1/// |

# Touches up the manual page that help2man writes from quovist-cli --help.
#
# help2man knows no EXIT STATUS section: it makes the help's "Exit status:"
# a subsection of the section before it.
s/^\.SS "Exit status:"$/.SH "EXIT STATUS"/
# Each example is a command line of its own: no filling in EXAMPLES.
/^\.SH EXAMPLES$/,/^\.SH /{
  /^\.IP$/a\
.nf
  /^\.SH EXAMPLES$/!{
    /^\.SH /i\
.fi
  }
}

# What one Markdown page offers and refers to, one item a line:
#   anchor SLUG   the anchor of a heading, as GitHub makes it (lower case,
#                 ASCII punctuation but - and _ dropped, spaces to -, a
#                 repeated one numbered -1, -2, ...)
#   link TARGET   the target of an inline link or image, [text](TARGET)
#   code TEXT     the text of an inline code span, `TEXT`
# Fenced blocks are skipped; a paragraph is read as one line, so that a code
# span may run over a line break.

function flush(    text, span, at) {
  text = paragraph
  paragraph = ""
  # Code spans first: a link inside one is code, not a link.
  while (match(text, /`[^`]*`/)) {
    span = substr(text, RSTART + 1, RLENGTH - 2)
    gsub(/^ +| +$/, "", span)
    print "code " span
    text = substr(text, 1, RSTART - 1) " " substr(text, RSTART + RLENGTH)
  }
  while (match(text, /\]\([^) ]+\)/)) {
    print "link " substr(text, RSTART + 2, RLENGTH - 3)
    text = substr(text, RSTART + RLENGTH)
  }
}

function anchor(heading,    slug, n) {
  slug = tolower(heading)
  gsub(/`/, "", slug)
  gsub(/[]!"#$%&'()*+,.\/:;<=>?@[\\^{|}~]/, "", slug)
  gsub(/ /, "-", slug)
  n = seen[slug]++
  print "anchor " (n ? slug "-" n : slug)
}

/^[ \t]*```/ {
  flush()
  fenced = !fenced
  next
}
fenced { next }
/^#+ / {
  flush()
  heading = $0
  sub(/^#+ +/, "", heading)
  sub(/ +#* *$/, "", heading)
  anchor(heading)
  paragraph = heading
  flush()
  next
}
/^[ \t]*$/ {
  flush()
  next
}
{ paragraph = paragraph " " $0 }
END { flush() }

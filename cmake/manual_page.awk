# Turns a program's usage text (its --help) into a manual page in roff.
# The usage is laid out alike in every program of the project:
#   "Usage:" and one indented line per form of the command: the SYNOPSIS;
#   paragraphs, each after a blank line: a paragraph that starts with
#   "word: " describes that command (a subsection), one that starts with
#   "Several words: " is a section of its own ("Exit status:");
#   an unlabelled paragraph after a command's goes to the NOTES;
#   "  TERM  text" lines, the text going on indented deeper: the items of a list.
# Variables: name, summary (for NAME), version (the first line of --version)
# and see_also ("velkora(1), pkexec(1)").

# Text as roff shows it literally: backslashes, minus signs, and a line that
# would start with a control character.
function literal(text) {
  gsub(/\\/, "\\e", text)
  gsub(/-/, "\\-", text)
  if (text ~ /^[.']/) text = "\\&" text
  return text
}

# An item's term: the options in bold, the words in capitals (what the user
# puts there) in italics.
function term(text,    words, count, i, out) {
  count = split(text, words, " ")
  out = ""
  for (i = 1; i <= count; i++)
    out = out (i > 1 ? " " : "") (words[i] ~ /^[A-Z][A-Z.-]*$/ ? "\\fI" : "\\fB") literal(words[i]) "\\fR"
  return out
}

function starts_paragraph(text,    label) {
  if (match(text, /^[A-Za-z][a-z]*( [a-z]+)*: /)) {
    label = substr(text, 1, RLENGTH - 2)
    text = substr(text, RLENGTH + 1)
    if (label ~ / /) print ".SH " toupper(label)
    else print ".SS " label
    subsection = label !~ / /
  } else if (subsection) {
    # Subsections cannot be closed: a paragraph of no command goes to the notes.
    print ".SH NOTES"
    subsection = 0
  }
  print ".PP"
  print literal(text)
}

BEGIN {
  source = version
  sub(/^[^(]*\(/, "", source)
  sub(/\) /, " ", source)
  print ".TH " toupper(name) " 1 \"\" \"" source "\" \"User Commands\""
  # Words are not broken at the margin: an option stays one word.
  print ".nh"
  print ".SH NAME"
  print literal(name) " \\- " literal(summary)
  paragraph = 0
  synopsis = 0
}

/^Usage:$/ { print ".SH SYNOPSIS"; print ".nf"; synopsis = 1; next }

synopsis && /^$/ { print ".fi"; print ".SH DESCRIPTION"; synopsis = 0; paragraph = 1; next }

synopsis {
  sub(/^  /, "")
  if (index($0, name " ") == 1 || $0 == name) print "\\fB" literal(name) "\\fR" literal(substr($0, length(name) + 1))
  else print literal($0)
  next
}

/^$/ { paragraph = 1; next }

# An item: its term is the first word and the words in capitals after it.
/^  [^ ]/ {
  text = substr($0, 3)
  match(text, /^[^ ]+/)
  words = substr(text, 1, RLENGTH)
  text = substr(text, RLENGTH + 1)
  sub(/^ +/, "", text)
  while (match(text, /^[A-Z][A-Z.-]*( +|$)/)) {
    word = substr(text, 1, RLENGTH)
    sub(/ +$/, "", word)
    words = words " " word
    text = substr(text, RLENGTH + 1)
  }
  print ".TP"
  print term(words)
  print literal(text)
  paragraph = 0
  next
}

/^   / { sub(/^ +/, ""); print literal($0); next }

paragraph { starts_paragraph($0); paragraph = 0; next }

{ print literal($0) }

END {
  if (synopsis) print ".fi"
  if (see_also != "") {
    print ".SH SEE ALSO"
    count = split(see_also, pages, ", ")
    for (i = 1; i <= count; i++) {
      page = pages[i]
      section = page
      sub(/\(.*/, "", page)
      sub(/^[^(]*/, "", section)
      print ".BR " literal(page) " " section (i < count ? "," : "")
    }
  }
}

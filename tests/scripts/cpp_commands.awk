# Prints "FILE:LINE: WORD" for the words of C++ string literals that stand where a command line
# run through popen or system names its program:
# - the literal's first word, when an option, a quoted argument or a "::" follows it in the
#   literal, or when the literal ends with a space and is joined to more text with +
#   ("mcopy -i '", "cat " + path);
# - the first word after |, ;, &&, (, $( or a quote inside a literal ("... | awk ...", "'bash ...");
# - the program that timeout runs ("timeout 60 script ...").
# Prose has the same shape now and then, so the caller keeps only the words that name an
# installed program.

function emit(word) {
    print FILENAME ":" FNR ": " word
}

# The first word of a piece of command line: timeout and the program it runs, else the word.
function first_word(piece, strict,   word) {
    sub(/^[ \t]+/, "", piece)
    if (match(piece, /^timeout +[0-9.]+[smhd]? +/)) {
        emit("timeout")
        piece = substr(piece, RLENGTH + 1)
    }
    if (!match(piece, /^[A-Za-z][A-Za-z0-9_.+-]*/))
        return
    word = substr(piece, 1, RLENGTH)
    piece = substr(piece, RLENGTH + 1)
    if (!strict || piece ~ /^ +(-[-A-Za-z]|'|"|::)/ || (piece ~ /^ +$/ && joined))
        emit(word)
}

{
    rest = $0
    while (match(rest, /"([^"\\]|\\.)*"/)) {
        text = substr(rest, RSTART + 1, RLENGTH - 2)
        rest = substr(rest, RSTART + RLENGTH)
        joined = rest ~ /^[ \t]*\+/
        gsub(/\\"/, "\"", text)
        gsub(/\|\||&&|[|;("\047]|\$\(/, "\n", text)
        count = split(text, pieces, "\n")
        for (p = 1; p <= count; p++)
            first_word(pieces[p], p == 1)
    }
}

# Prints "FILE:LINE: WORD" for every word a shell script runs as a command: the first word of each
# simple command, in pipelines, lists, $(...), <(...) and [[ ]] alike, after assignments, keywords
# and the wrappers timeout, taskset, env, exec, nice, nohup and sudo; also the X of `command -v X`.
# Words that are not plain names ($variables, quoted text, paths) are not printed, and neither are
# options, redirections or the text inside quotes. Here-documents and case patterns are not
# understood.
# The lexer keeps a stack of frames: "cmd" (commands), "dq" (double quotes), "pe" (${...}) and
# "ar" (arithmetic), "arr" (the words of an array); a word belongs to the command frame it started in.

function push(type) {
    top++
    frame[top] = type
    parens[top] = 0
    expect[top] = 1
    after[top] = ""
    in_test[top] = 0
    inword[top] = 0
}

function start_word(position) {
    if (!inword[top]) {
        inword[top] = 1
        word[top] = ""
        plain[top] = 1
        from[top] = position
    }
}

function emit(name) {
    print FILENAME ":" FNR ": " name
}

# Ends the word being read in the command frame on top, at position `to` of the line, and decides
# whether it was a command.
function end_word(to,   w, raw) {
    if (!inword[top])
        return
    inword[top] = 0
    w = word[top]
    raw = substr(line, from[top], to - from[top])
    if (!expect[top])
        return
    if (after[top] == "wrapper") {
        # The wrapper's options, then (timeout and taskset) one argument, then the command.
        if (w !~ /^-/)
            after[top] = ""
        return
    }
    if (after[top] == "env") {
        if (w ~ /^-/ || w ~ /^[A-Za-z_][A-Za-z0-9_]*=/)
            return
        after[top] = ""
    }
    if (after[top] == "command") {
        after[top] = ""
        if (w == "-v" || w == "-V") {
            after[top] = "queried"
            return
        }
    }
    if (after[top] == "queried") {
        after[top] = ""
        expect[top] = 0
        if (plain[top])
            emit(w)
        return
    }
    if (w ~ /^[A-Za-z_][A-Za-z0-9_]*(\[[^]]*\])?\+?=/)
        return                                  # an assignment before the command
    if (w ~ /^[0-9]*[<>]/)
        return                                  # a redirection before the command
    if (w in keeps_expecting)
        return
    # An array expanded as the command's first words: "${sudo_cmd[@]}" apt-get ...
    if (raw ~ /^"\$\{[A-Za-z_][A-Za-z0-9_]*\[@\]\}"$/)
        return
    expect[top] = 0
    if (w == "[[") {
        in_test[top] = 1
        return
    }
    if (w in wrappers) {
        emit(w)
        expect[top] = 1
        after[top] = wrappers[w]
        return
    }
    if (w == "command") {
        expect[top] = 1
        after[top] = "command"
        return
    }
    if (plain[top] && w ~ /^([.:[]|[A-Za-z0-9_][A-Za-z0-9_.+-]*)$/ && !(w in not_commands))
        emit(w)
}

# A character that ends a command (unless it is the && or || of a [[ ]] test).
function separate(position) {
    end_word(position)
    if (!in_test[top]) {
        expect[top] = 1
        after[top] = ""
    }
}

BEGIN {
    split("if then else elif fi do done while until ! { } time", list, " ")
    for (i in list)
        keeps_expecting[list[i]] = 1
    split("for select case function", list, " ")
    for (i in list)
        not_commands[list[i]] = 1
    wrappers["timeout"] = wrappers["taskset"] = "wrapper"
    wrappers["env"] = "env"
    wrappers["exec"] = wrappers["nice"] = wrappers["nohup"] = wrappers["sudo"] = "prefix"
}

FNR == 1 {
    top = 0
    push("cmd")
    insq = 0
}

{
    line = $0 "\n"
    n = length(line)
    for (i = 1; i <= n; i++) {
        c = substr(line, i, 1)
        c2 = substr(line, i, 2)
        c3 = substr(line, i, 3)
        if (insq) {
            if (c == "\047")
                insq = 0
            continue
        }
        if (frame[top] == "dq") {
            if (c == "\\") {
                i++
            } else if (c == "\"") {
                top--
            } else if (c3 == "$((") {
                push("ar")
                i += 2
            } else if (c2 == "$(") {
                push("cmd")
                i++
            } else if (c2 == "${") {
                push("pe")
                i++
            }
            continue
        }
        if (frame[top] == "arr") {
            if (c == "\\") {
                i++
            } else if (c == "\047") {
                insq = 1
            } else if (c == "\"") {
                push("dq")
            } else if (c == ")") {
                top--
            } else if (c2 == "$(" || c2 == "${") {
                push(c2 == "$(" ? "cmd" : "pe")
                i++
            }
            continue
        }
        if (frame[top] == "pe") {
            if (c == "{")
                parens[top]++
            else if (c == "}" && parens[top]-- == 0)
                top--
            continue
        }
        if (frame[top] == "ar") {
            if (c3 == "$((") {
                push("ar")
                i += 2
            } else if (c2 == "$(") {
                push("cmd")
                i++
            } else if (c == "(") {
                parens[top]++
            } else if (c == ")") {
                if (parens[top] > 0) {
                    parens[top]--
                } else {
                    top--
                    i++                         # the second ) of ))
                }
            }
            continue
        }
        # The command frame.
        if (c == "#" && !inword[top]) {
            i = n - 1                           # a comment: on to the line's end
            continue
        }
        if (c == "\\") {
            if (substr(line, i + 1, 1) == "\n") {
                end_word(i)                     # a continued line
            } else {
                start_word(i)
                plain[top] = 0
            }
            i++
            continue
        }
        if (c == "\047" || c == "\"" || c == "$") {
            start_word(i)
            plain[top] = 0
            if (c == "\047") {
                insq = 1
            } else if (c == "\"") {
                push("dq")
            } else if (c3 == "$((") {
                push("ar")
                i += 2
            } else if (c2 == "$(") {
                push("cmd")
                i++
            } else if (c2 == "${") {
                push("pe")
                i++
            }
            continue
        }
        if ((c2 == "<(" || c2 == ">(") && !inword[top]) {
            start_word(i)
            plain[top] = 0
            push("cmd")
            i++
            continue
        }
        if (c2 == "((" && !inword[top] && expect[top]) {
            push("ar")
            i++
            continue
        }
        if (c == " " || c == "\t") {
            end_word(i)
            continue
        }
        if (c == "\n" || c == ";") {
            separate(i)
            in_test[top] = 0
            continue
        }
        if (c == "&" && (substr(line, i - 1, 1) ~ /[<>]/ || substr(line, i + 1, 1) == ">")) {
            start_word(i)                       # 2>&1, >&2, &>
            word[top] = word[top] c
            continue
        }
        if (c == "|" || c == "&") {
            separate(i)
            continue
        }
        if (c == "(" && inword[top] && word[top] ~ /=$/) {
            push("arr")                         # the words of an array: name=( ... )
            continue
        }
        if (c == "(") {
            parens[top]++
            separate(i)
            continue
        }
        if (c == ")") {
            if (parens[top] > 0) {
                parens[top]--
                separate(i)
            } else if (top > 1) {
                end_word(i)
                top--                           # the end of $( ... ) or <( ... )
            }
            continue
        }
        start_word(i)
        word[top] = word[top] c
        if (word[top] == "]]")
            in_test[top] = 0
    }
}

# readme_blocks(<file> <prefix>): splits the fenced code blocks of a Markdown
# file into variables of the caller: <prefix>_count, and for each block i
# (from 0) <prefix>_language_<i> (the word after the opening fence, may be
# empty), <prefix>_text_<i> (its lines, each ending in a newline) and
# <prefix>_line_<i> (the line number of the opening fence).
function(readme_blocks file prefix)
    file(READ "${file}" content)
    # CMake lists split on ';' and treat brackets specially: hide both while
    # the text is handled as a list of lines.
    string(REPLACE ";" "@semicolon@" content "${content}")
    string(REPLACE "[" "@open@" content "${content}")
    string(REPLACE "]" "@close@" content "${content}")
    string(REPLACE "\n" ";" lines "${content}")
    set(count 0)
    set(inside FALSE)
    set(number 0)
    foreach(line IN LISTS lines)
        math(EXPR number "${number} + 1")
        if(NOT inside AND line MATCHES "^```([A-Za-z0-9+]*)[ \t]*$")
            set(inside TRUE)
            set(language "${CMAKE_MATCH_1}")
            set(text "")
            set(start ${number})
        elseif(inside AND line MATCHES "^```[ \t]*$")
            set(inside FALSE)
            string(REPLACE "@semicolon@" ";" text "${text}")
            string(REPLACE "@open@" "[" text "${text}")
            string(REPLACE "@close@" "]" text "${text}")
            set(${prefix}_language_${count} "${language}" PARENT_SCOPE)
            set(${prefix}_text_${count} "${text}" PARENT_SCOPE)
            set(${prefix}_line_${count} "${start}" PARENT_SCOPE)
            math(EXPR count "${count} + 1")
        elseif(inside)
            string(APPEND text "${line}\n")
        endif()
    endforeach()
    set(${prefix}_count ${count} PARENT_SCOPE)
endfunction()

# Fails when a manual page, as a reader sees it, ends a sentence twice: a
# quoted message that ends with its own full stop, followed by the
# sentence's (".BR "... continue." ." reads "continue.."). roff and
# mandoc's lint take it as meant.
# Usage: cmake -DMANDOC=mandoc -DPAGE=file -P check_man_text.cmake
execute_process(COMMAND ${MANDOC} -Tascii -Owidth=1000 ${PAGE}
                OUTPUT_VARIABLE text RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${MANDOC} failed on ${PAGE}")
endif()
# Without the overstrikes of bold and underlined letters.
string(ASCII 8 backspace)
string(REGEX REPLACE "[^\n]${backspace}" "" text "${text}")
# Two full stops after a word, not an ellipsis nor a path such as "../".
string(REGEX MATCH "[^\n]*[A-Za-z0-9)'\"]\\.\\.([^./\n][^\n]*)?\n" line "${text}\n")
if(line)
  string(STRIP "${line}" line)
  message(FATAL_ERROR "${PAGE} ends a sentence twice: ${line}")
endif()

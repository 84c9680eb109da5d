# Writes a text file for Windows users: CR LF line ends. With MANDOC set,
# INPUT is a manual page, rendered as plain text first (without the
# overstrikes that make bold and underlined letters on a terminal).
# Usage: cmake [-DMANDOC=mandoc] -DINPUT=file -DOUTPUT=file -P windows_text.cmake
if(MANDOC)
  execute_process(COMMAND ${MANDOC} -Tascii -Owidth=78 ${INPUT}
                  OUTPUT_VARIABLE text RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${MANDOC} failed on ${INPUT}")
  endif()
  string(ASCII 8 backspace)
  string(REGEX REPLACE "[^\n]${backspace}" "" text "${text}")
else()
  file(READ ${INPUT} text)
endif()
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUTPUT} "${text}")

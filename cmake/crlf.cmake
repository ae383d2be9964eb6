# cmake -DIN=file -DOUT=file [-DFIRST=file] -P crlf.cmake: copies a text file
# (FIRST's text before it, where given) with each "\n" written as "\r\n", the
# form Windows editors and `fc` expect.
file(READ "${IN}" text)
if(FIRST)
  file(READ "${FIRST}" first)
  string(PREPEND text "${first}")
endif()
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE "${OUT}" "${text}")

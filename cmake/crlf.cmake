# cmake -DIN=file -DOUT=file -P crlf.cmake: copies a text file with each "\n"
# written as "\r\n", the form Windows editors and `fc` expect.
file(READ "${IN}" text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE "${OUT}" "${text}")

# cmake -DINPUT=<file> -DOUTPUT=<file> -P EmbedText.cmake
# Writes the bytes of INPUT as a comma-separated list of character literals ending in a zero byte,
# for the initialiser of a char array: any text survives, whatever quotes, delimiters or UTF-8 it
# holds.
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
# A line per 16 bytes keeps the file readable in a compiler's message.
string(REPEAT "'.x..'," 16 line)
string(REGEX REPLACE "(${line})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp" "${bytes}'\\0'\n")
# Written only when changed, so that an unrelated re-run rebuilds nothing.
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")

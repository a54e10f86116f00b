# Writes a text file into a C++ include as a string view, at build time:
#   cmake -DINPUT=file -DOUTPUT=file.inc -DNAME=kName -P embed_text.cmake
file(READ "${INPUT}" text)
set(delimiter "kesto_embedded")
string(FIND "${text}" ")${delimiter}\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} holds the raw string's closing delimiter")
endif()
file(WRITE "${OUTPUT}.tmp" "// Written at build time from ${INPUT}; do not edit.\nconstexpr std::string_view ${NAME} = R\"${delimiter}(\n${text})${delimiter}\";\n")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")

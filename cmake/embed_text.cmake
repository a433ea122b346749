# Writes a C++ source that holds the text of INPUT as `const std::string_view NAME` in
# namespace korval::embedded, in raw string literals of at most 8000 bytes each.
#   cmake -DINPUT=file -DOUTPUT=file.cpp -DNAME=identifier -P embed_text.cmake
file(READ "${INPUT}" text)
# The text goes inside a CDATA section of a page that is also XML; "]]>" would end it. In
# script code "]]>" is three tokens, and a space between them changes nothing.
string(REPLACE "]]>" "]] >" text "${text}")
string(FIND "${text}" ")korval_embed\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} holds the raw string delimiter")
endif()
string(LENGTH "${text}" length)
set(out "// Generated from ${INPUT} by cmake/embed_text.cmake: do not edit.\n#include <string_view>\n\n")
string(APPEND out "namespace korval::embedded {\n\nextern const std::string_view ${NAME};\nconst std::string_view ${NAME} =\n")
set(at 0)
while(at LESS length)
  string(SUBSTRING "${text}" ${at} 8000 piece)
  string(APPEND out "R\"korval_embed(${piece})korval_embed\"\n")
  math(EXPR at "${at} + 8000")
endwhile()
string(APPEND out ";\n\n}  // namespace korval::embedded\n")
file(WRITE "${OUTPUT}" "${out}")

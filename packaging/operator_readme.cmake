# Cuts the operator's part out of README.md: the text between the lines
# "<!-- operator-begin -->" and "<!-- operator-end -->", which becomes the package's
# share/doc/snp72k2zeiimp/README.
#   cmake -DINPUT=README.md -DOUTPUT=README -P operator_readme.cmake
file(READ ${INPUT} text)
string(FIND "${text}" "<!-- operator-begin -->\n" begin)
string(FIND "${text}" "<!-- operator-end -->\n" end)
if(begin LESS 0 OR end LESS begin)
  message(FATAL_ERROR "${INPUT}: no part between <!-- operator-begin --> and <!-- operator-end -->")
endif()
string(LENGTH "<!-- operator-begin -->\n" marker)
math(EXPR begin "${begin} + ${marker}")
math(EXPR length "${end} - ${begin}")
string(SUBSTRING "${text}" ${begin} ${length} part)
string(STRIP "${part}" part)
file(WRITE ${OUTPUT} "${part}\n")

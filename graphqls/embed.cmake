# Writes OUTPUT, a C++ source holding the bytes of each file in FILES as a char array,
# and the table of {name, text} in the order given. NAMES holds the recorded names.
# Run at build time: cmake -DOUTPUT=... -DFILES="a;b" -DNAMES="x;y" -P embed.cmake
set(body "// Generated from the schema sources by graphqls/embed.cmake; do not edit.\n")
string(APPEND body "#include \"graphqls/sources.h\"\n\nnamespace att::graphqls {\nnamespace {\n\n")
set(table "")
list(LENGTH FILES count)
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  list(GET FILES ${i} file)
  list(GET NAMES ${i} name)
  file(READ ${file} hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  # One array element more than the text, so that an empty file still makes an array.
  string(APPEND body "constexpr char kText${i}[] = {${bytes}0};\n")
  string(APPEND table "    {\"${name}\", std::string_view(kText${i}, ${size})},\n")
endforeach()
string(APPEND body "\nconstexpr Source kSources[] = {\n${table}};\n\n}  // namespace\n\n")
string(APPEND body "std::span<const Source> Sources() { return kSources; }\n\n}  // namespace att::graphqls\n")
file(WRITE ${OUTPUT}.tmp "${body}")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)

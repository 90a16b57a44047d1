# cmake -DIN=schema.sql -DOUT=schema_sql.cc -P embed_schema.cmake
# Writes a source file defining th::db::schema_sql() over the script's bytes.
file(READ ${IN} hex HEX)
string(LENGTH "${hex}" hex_len)
math(EXPR byte_count "${hex_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
file(WRITE ${OUT}.tmp
"// Generated from src/db/schema.sql; do not edit.\n"
"#include <string_view>\n"
"namespace th::db {\n"
"namespace {\n"
"const char kSchema[] = {${bytes} '\\0'};\n"
"}  // namespace\n"
"std::string_view schema_sql() { return std::string_view(kSchema, ${byte_count}); }\n"
"}  // namespace th::db\n")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)

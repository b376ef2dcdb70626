# cmake -DDIST=<built page> -DOUT=<source file> -P embed_assets.cmake
# Writes a C++ source that embeds every file of the built page with the assembler's .incbin and lists
# them in the table of app/assets.hpp. Each file's SHA-256 is part of the source, so a changed file
# always changes the source (compiler caches do not look into .incbin files).
file(GLOB_RECURSE files RELATIVE "${DIST}" "${DIST}/*")
list(SORT files)
set(asm "")
set(decls "")
set(table "")
set(i 0)
foreach(rel ${files})
  set(abs "${DIST}/${rel}")
  file(SHA256 "${abs}" hash)
  string(APPEND asm "// ${rel} sha256 ${hash}\n")
  string(APPEND asm "__asm__(\".section .rodata.tovrel_web,\\\"a\\\",@progbits\\n.balign 16\\n.globl tovrel_web_${i}\\ntovrel_web_${i}:\\n.incbin \\\"${abs}\\\"\\n.globl tovrel_web_${i}_end\\ntovrel_web_${i}_end:\\n.byte 0\\n.previous\\n\");\n")
  string(APPEND decls "extern \"C\" const unsigned char tovrel_web_${i}[];\nextern \"C\" const unsigned char tovrel_web_${i}_end[];\n")
  string(APPEND table "    {\"/${rel}\", tovrel_web_${i}, static_cast<std::size_t>(tovrel_web_${i}_end - tovrel_web_${i})},\n")
  math(EXPR i "${i} + 1")
endforeach()
if(i EQUAL 0)
  message(FATAL_ERROR "the built page in ${DIST} is empty")
endif()
file(WRITE "${OUT}.tmp" "// Generated from the built page; do not edit.\n#include \"app/assets.hpp\"\n\n${asm}\n${decls}\nnamespace tovrel::app {\n\nstd::span<const EmbeddedFile> embedded_files() {\n  static const EmbeddedFile files[] = {\n${table}  };\n  return files;\n}\n\n}  // namespace tovrel::app\n")
file(RENAME "${OUT}.tmp" "${OUT}")

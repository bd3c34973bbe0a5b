# Wine, as Debian's wine64 package installs it: the one place that names its programs. Tests get
# them, and the prefix of their run, through the environment that quillory_wine_env makes.
set(QUILLORY_WINE_DIR "/usr/lib/wine" CACHE PATH "Folder of Wine's wine64 and wineserver")
set(QUILLORY_WINE "${QUILLORY_WINE_DIR}/wine64")
set(QUILLORY_WINESERVER "${QUILLORY_WINE_DIR}/wineserver")

# quillory_wine_env(OUT PREFIX): the environment of a test that runs Windows programs in PREFIX,
# without Mono, Gecko or debug output.
function(quillory_wine_env out prefix)
  set(${out} "WINEPREFIX=${prefix}" "WINEDEBUG=-all" "WINEDLLOVERRIDES=mscoree,mshtml="
      "QUILLORY_WINE=${QUILLORY_WINE}" "QUILLORY_WINESERVER=${QUILLORY_WINESERVER}" PARENT_SCOPE)
endfunction()

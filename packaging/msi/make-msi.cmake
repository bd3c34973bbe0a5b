# Builds quillory.msi from quillory.wxs.in once the host exists.
# cmake -DTEMPLATE=... -DOUTPUT=x.msi -DVERSION=... -DHOST=... -DCHROMIUM_MANIFEST=...
#       -DFIREFOX_MANIFEST=... -DWIXL=... -DMSIBUILD=... [-DFAKETIME=...] -P make-msi.cmake
#
# Two builds of the same files give the same bytes:
# - The product code follows from the version alone, so that every build of one version is the
#   same product and a new version is a major upgrade; the package code (the summary's revision
#   number, which wixl draws at random) follows from the version and the bytes packed, and is
#   written afterwards with msibuild. Both are name-based UUIDs (SHA-1) under the upgrade code.
# - wixl stamps the summary's creation and save times with the clock, and the cabinet with the
#   files' dates: with SOURCE_DATE_EPOCH set (as scripts/release sets it), the files take that
#   date and wixl and msibuild run under faketime, their clock stopped at that time.
set(upgrade_code "D1D04DDF-EC6D-4BBA-BC96-49EB2E8C98DC")
string(UUID PRODUCT_CODE NAMESPACE "${upgrade_code}" NAME "product ${VERSION}" TYPE SHA1 UPPER)
file(SHA256 "${HOST}" host_sum)
file(SHA256 "${CHROMIUM_MANIFEST}" chromium_sum)
file(SHA256 "${FIREFOX_MANIFEST}" firefox_sum)
string(UUID PACKAGE_CODE NAMESPACE "${upgrade_code}"
       NAME "package ${VERSION} ${host_sum} ${chromium_sum} ${firefox_sum}" TYPE SHA1 UPPER)

# wixl takes the files by paths relative to the source: they go into files/ beside it.
get_filename_component(dir "${OUTPUT}" DIRECTORY)
set(wxs "${dir}/quillory.wxs")
file(MAKE_DIRECTORY "${dir}/files")
file(COPY_FILE "${HOST}" "${dir}/files/quillory-host.exe")
file(COPY_FILE "${CHROMIUM_MANIFEST}" "${dir}/files/com.quillory.host.json")
file(COPY_FILE "${FIREFOX_MANIFEST}" "${dir}/files/com.quillory.host.firefox.json")
configure_file("${TEMPLATE}" "${wxs}" @ONLY)

set(clock)
if(DEFINED ENV{SOURCE_DATE_EPOCH} AND FAKETIME)
  # A stopped clock (faketime's absolute form), in UTC: the cabinet keeps each file's date as
  # local time, and the files' own dates become that time too.
  string(TIMESTAMP stamp "%Y-%m-%d %H:%M:%S" UTC)  # SOURCE_DATE_EPOCH, when set
  set(clock "${CMAKE_COMMAND}" -E env TZ=UTC "${FAKETIME}" -f "${stamp}")
  execute_process(COMMAND touch -d "@$ENV{SOURCE_DATE_EPOCH}" "${dir}/files/quillory-host.exe"
                          "${dir}/files/com.quillory.host.json"
                          "${dir}/files/com.quillory.host.firefox.json")
endif()
file(REMOVE "${OUTPUT}")
execute_process(COMMAND ${clock} "${WIXL}" -a x64 -o "${OUTPUT}" "${wxs}"
                WORKING_DIRECTORY "${dir}" RESULT_VARIABLE failed)
if(failed OR NOT EXISTS "${OUTPUT}")
  message(FATAL_ERROR "wixl failed on ${wxs}")
endif()
execute_process(COMMAND ${clock} "${MSIBUILD}" "${OUTPUT}" -s
                        "Quillory - assinatura digital local de documentos" "Quillory" "x64;1046"
                        "{${PACKAGE_CODE}}"
                RESULT_VARIABLE failed)
if(failed)
  file(REMOVE "${OUTPUT}")
  message(FATAL_ERROR "msibuild could not set the package code of ${OUTPUT}")
endif()

# OpenSSL, nlohmann/json and GoogleTest for both trees. The Windows tree takes the static builds
# that scripts/deps made from Debian's sources; the Linux tree links Debian's shared libraries.

# nlohmann/json is header-only: both trees use Debian's headers, reached through a folder of
# their own so that the cross compiler never sees the rest of /usr/include.
set(QUILLORY_JSON_INCLUDE "${CMAKE_BINARY_DIR}/third_party/include")
file(MAKE_DIRECTORY "${QUILLORY_JSON_INCLUDE}")
if(NOT EXISTS "/usr/include/nlohmann/json.hpp")
  message(FATAL_ERROR "nlohmann/json not found: run scripts/deps")
endif()
file(CREATE_LINK /usr/include/nlohmann "${QUILLORY_JSON_INCLUDE}/nlohmann" SYMBOLIC)
add_library(quillory_json INTERFACE)
target_include_directories(quillory_json SYSTEM INTERFACE "${QUILLORY_JSON_INCLUDE}")

add_library(quillory_crypto INTERFACE)
if(WIN32)
  set(ssl "${QUILLORY_DEPS_CACHE}/openssl-mingw64-noconfig")
  if(NOT EXISTS "${ssl}/lib/libcrypto.a")
    message(FATAL_ERROR "static OpenSSL for mingw-w64 not found in ${ssl}: run scripts/deps")
  endif()
  # The library itself is named for the test that reads the folder compiled into it.
  set(QUILLORY_LIBCRYPTO "${ssl}/lib/libcrypto.a")
  target_include_directories(quillory_crypto SYSTEM INTERFACE "${ssl}/include")
  target_link_libraries(quillory_crypto INTERFACE "${QUILLORY_LIBCRYPTO}" ws2_32 advapi32 user32)
  # Every program is one file that needs only Windows system DLLs.
  add_link_options(-static)

  set(gtest "${QUILLORY_DEPS_CACHE}/gtest-mingw64")
  add_library(quillory_gtest STATIC IMPORTED)
  set_target_properties(quillory_gtest PROPERTIES IMPORTED_LOCATION "${gtest}/lib/libgtest.a"
                        INTERFACE_INCLUDE_DIRECTORIES "${gtest}/include")
  add_library(quillory_gmock STATIC IMPORTED)
  set_target_properties(quillory_gmock PROPERTIES IMPORTED_LOCATION "${gtest}/lib/libgmock.a"
                        INTERFACE_INCLUDE_DIRECTORIES "${gtest}/include")
  add_library(quillory_gtest_main STATIC IMPORTED)
  set_target_properties(quillory_gtest_main PROPERTIES
                        IMPORTED_LOCATION "${gtest}/lib/libgtest_main.a"
                        INTERFACE_LINK_LIBRARIES quillory_gtest)
else()
  # The system's shared libcrypto and C++ runtime: Debian's security updates of OpenSSL reach the
  # host with `apt upgrade`, as they reach every other program (docs/linux-package.md).
  find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto)
  target_link_libraries(quillory_crypto INTERFACE OpenSSL::Crypto)

  find_package(GTest REQUIRED)
  add_library(quillory_gtest ALIAS GTest::gtest)
  add_library(quillory_gmock ALIAS GTest::gmock)
  add_library(quillory_gtest_main ALIAS GTest::gtest_main)
endif()

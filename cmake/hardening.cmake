# The protections every released program carries (docs/security.md). The host reads what web
# pages send, certificates, issuers' answers from the network and PKCS#11 modules' output, and
# runs once per browser session: a fraction of a millisecond at start buys these.
# The sanitized and fuzz builds keep their own instrumentation instead.
if(QUILLORY_SANITIZE OR QUILLORY_FUZZ)
  return()
endif()

# Our programs are C++; the C programs of the benchmarks stay the bare floor they measure against.
set(cxx "$<COMPILE_LANGUAGE:CXX>")
set(cxx_link "$<LINK_LANGUAGE:CXX>")
if(WIN32)
  # mingw-w64's libssp gives the canary and the checked string functions (its headers know
  # levels 1 and 2 only); -static links it into the program, so no DLL is added.
  add_compile_options("$<${cxx}:-fstack-protector-strong;-D_FORTIFY_SOURCE=2>")
  add_link_options("$<${cxx_link}:-fstack-protector-strong>")
  # ASLR with 64-bit entropy and no executable data: ld's defaults, stated so that none is lost.
  add_link_options("$<${cxx_link}:-Wl,--dynamicbase;-Wl,--high-entropy-va;-Wl,--nxcompat>")
else()
  # The standard library's bounds checks (operator[], front, back and the like) cost the host
  # under 2 % of its start and nothing measurable per request (README, Performance).
  add_compile_options("$<${cxx}:-fPIE;-fstack-protector-strong;-fstack-clash-protection>"
                      "$<${cxx}:-fcf-protection;-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=3>"
                      "$<${cxx}:-D_GLIBCXX_ASSERTIONS>")
  # A position-independent program (ASLR of the program itself), the GOT read-only after
  # every symbol is bound at start, and a stack that is never executable.
  add_link_options("$<${cxx_link}:-pie;-Wl,-z,relro;-Wl,-z,now;-Wl,-z,noexecstack>")
endif()

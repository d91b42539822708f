# 64-bit Windows build in MSVC mode: Debian's clang-cl, lld-link and
# llvm-rc, against Wine's Windows headers and import libraries (Debian's
# libwine-dev), so the program links the Universal C runtime as a Visual
# Studio build does.  Tests run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(CMAKE_C_COMPILER clang-cl-14)
set(CMAKE_CXX_COMPILER clang-cl-14)
set(CMAKE_C_COMPILER_TARGET x86_64-pc-windows-msvc)
set(CMAKE_CXX_COMPILER_TARGET x86_64-pc-windows-msvc)
set(CMAKE_LINKER lld-link-14)
set(CMAKE_AR llvm-lib-14)
set(CMAKE_RC_COMPILER llvm-rc-14)
set(CMAKE_MT llvm-mt-14)
set(CMAKE_OBJDUMP llvm-objdump-14)

set(WINE_INCLUDE /usr/include/wine/wine)
set(WINE_LIB /usr/lib/x86_64-linux-gnu/wine/x86_64-windows)

# What a Visual Studio installation would give, and Wine's files stand in
# for: the UCRT's and the SDK's headers.  _UCRT picks the UCRT's forms of
# Wine's C headers.  Wine 8's winnt.h defines an intrinsic clang 14 refuses;
# the program never calls it, so it is declared under another name.  There
# is no static runtime here to hold the security cookie, so no /GS.
set(wine_flags "-imsvc ${WINE_INCLUDE}/msvcrt -imsvc ${WINE_INCLUDE}/windows -D_UCRT -D_InterlockedCompareExchange128=wine_InterlockedCompareExchange128 /GS-")
set(CMAKE_C_FLAGS_INIT "${wine_flags}")
set(CMAKE_CXX_FLAGS_INIT "${wine_flags}")
set(CMAKE_RC_FLAGS_INIT "-I${WINE_INCLUDE}/windows")

# The program links ucrtbase.dll, the DLL form of the runtime; the Visual
# C++ start-up objects are not here, so the build brings its own start-up
# routine (REGVALUES_START_SOURCE) and links no default library.
set(CMAKE_MSVC_RUNTIME_LIBRARY MultiThreadedDLL)
set(REGVALUES_START_SOURCE ${CMAKE_CURRENT_LIST_DIR}/ucrt-start.c)
set(CMAKE_EXE_LINKER_FLAGS_INIT "/nodefaultlib /entry:mainCRTStartup /libpath:${CMAKE_BINARY_DIR}/wine-lib")
set(CMAKE_C_STANDARD_LIBRARIES "ucrtbase.lib kernel32.lib" CACHE STRING "" FORCE)
set(CMAKE_CXX_STANDARD_LIBRARIES "ucrtbase.lib kernel32.lib" CACHE STRING "" FORCE)
# Checks of the compiler link no program: there is no start-up code yet.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# lld-link looks for NAME.lib; Wine names its import libraries libNAME.a.
foreach(lib ucrtbase kernel32 advapi32 ntdll version)
  if(NOT EXISTS ${CMAKE_BINARY_DIR}/wine-lib/${lib}.lib)
    file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/wine-lib)
    file(CREATE_LINK ${WINE_LIB}/lib${lib}.a ${CMAKE_BINARY_DIR}/wine-lib/${lib}.lib SYMBOLIC)
  endif()
endforeach()

find_program(WINE_PROGRAM wine REQUIRED)
# Each test waits for the server of the one before it to go (scripts/wine-test).
set(CMAKE_CROSSCOMPILING_EMULATOR sh ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-test ${WINE_PROGRAM})

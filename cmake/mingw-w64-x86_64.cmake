# Cross-compiling the Windows programs (64-bit) with MinGW-w64 on Debian:
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
# (scripts/build-windows does this).  The compilers are Debian's g++-mingw-w64-x86-64-posix: the
# POSIX thread model, so that std::thread, std::mutex and std::condition_variable exist (GCC 12's
# win32 model has none of them).  Its thread library, like the C++ runtime, is linked statically
# (-static in the top-level CMakeLists.txt), so the programs import no DLL of the toolchain.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(SNP_MINGW_TRIPLET x86_64-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${SNP_MINGW_TRIPLET}-gcc-posix REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${SNP_MINGW_TRIPLET}-g++-posix REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${SNP_MINGW_TRIPLET}-windres)
find_program(SNP_MINGW_OBJDUMP NAMES ${SNP_MINGW_TRIPLET}-objdump)

# Headers and libraries come from the MinGW-w64 tree only; programs run during the build (none so
# far) from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${SNP_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

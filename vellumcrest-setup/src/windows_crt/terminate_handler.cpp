// The handler that ends the program when an exception escapes or noexcept is broken.
//
// libstdc++'s default handler names the exception's type before it aborts, and to do so it
// links the C++ demangler and the stdio family into the executable (some 50 KB). A GUI
// program has no console to print that name to, so this definition, found before the
// library's, takes its place and aborts at once: the exit code stays that of abort().
#include <cstdlib>

#if defined(__GLIBCXX__)

namespace __gnu_cxx {

[[noreturn]] void __verbose_terminate_handler() { std::abort(); }

}  // namespace __gnu_cxx
#endif

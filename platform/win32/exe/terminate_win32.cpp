// The standard library's default reaction to an uncaught exception prints the
// exception's type with a C++ name demangler, which alone is a sixth of the
// program. Nothing in the program throws on purpose and no console would show
// the text: end at once instead.
#include <cstdlib>

namespace __gnu_cxx {
void __verbose_terminate_handler() { std::abort(); }
}  // namespace __gnu_cxx

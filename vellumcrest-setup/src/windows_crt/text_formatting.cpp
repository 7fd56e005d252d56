// Formatted text through the system's C runtime.
//
// The JSON library and the status line format only integers and short escapes ("\u%04x",
// "<U+%.4X>", "%02lld"). mingw-w64 answers snprintf with its own C99 formatter, which brings
// gdtoa and the wide-character conversions along for floating-point forms nothing here uses
// (some 25 KB); msvcrt.dll formats those integer forms the same way. This definition, found
// before the mingw-w64 one, hands the formatting to msvcrt and keeps C99's answer: the length
// the whole text needs, and a truncated text that always ends in a null. No C library header is
// included here: they would declare these functions as mingw-w64's.
#if defined(__MINGW32__)

#include <stdarg.h>

extern "C" {

__declspec(dllimport) int _vsnprintf(char* buffer, __SIZE_TYPE__ size, const char* format, va_list args);
__declspec(dllimport) int _vscprintf(const char* format, va_list args);

int __mingw_vsnprintf(char* buffer, __SIZE_TYPE__ size, const char* format, va_list args) {
  va_list measured;
  va_copy(measured, args);
  const int needed = _vscprintf(format, measured);
  va_end(measured);
  if (size == 0) return needed;
  if (needed < 0) {
    buffer[0] = '\0';
    return needed;
  }
  // msvcrt leaves a text that fills the buffer without a null; C99 cuts it one short.
  _vsnprintf(buffer, size, format, args);
  buffer[static_cast<__SIZE_TYPE__>(needed) < size ? needed : size - 1] = '\0';
  return needed;
}

}  // extern "C"

#endif

// Decimal number parsing through the system's C runtime.
//
// The only text the executable parses as numbers is the installer profile's JSON, whose reader
// refuses any number with a fraction or exponent whatever its value; the JSON library still
// converts such a number through strtod before the reader sees it. mingw-w64 answers strtod with
// its own C99 conversion, which brings the gdtoa library along (some 15 KB); msvcrt.dll has a
// strtod of its own. This definition, found before the mingw-w64 one, hands the conversion to
// it. No C library header is included here: they would declare strtod as mingw-w64's.
#if defined(__MINGW32__)

extern "C" {

__declspec(dllimport) double strtod(const char* text, char** end);

double __mingw_strtod(const char* text, char** end) { return strtod(text, end); }

}  // extern "C"

#endif

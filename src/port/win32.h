#ifndef RELJOINER_PORT_WIN32_H_
#define RELJOINER_PORT_WIN32_H_

// <windows.h> without its min/max macros and rarely used parts, for the
// Windows side of the seam (and the Windows-only tests).

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#endif  // RELJOINER_PORT_WIN32_H_

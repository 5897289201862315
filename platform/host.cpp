// Host facts: the user language, the Windows version scripts read, system colours and metrics.
#include "platform/host.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include <sys/utsname.h>

namespace {

struct IndexedValue {
  int32_t index;
  int32_t value;
};

// A Windows 10 desktop at 100% scaling with the default colour scheme: the values scripts and
// the window layout were tuned against.
constexpr IndexedValue kMetrics[] = {
    {0, 1920},   // SM_CXSCREEN
    {1, 1080},   // SM_CYSCREEN
    {2, 17},     // SM_CXVSCROLL
    {3, 17},     // SM_CYHSCROLL
    {4, 23},     // SM_CYCAPTION
    {5, 1},      // SM_CXBORDER
    {6, 1},      // SM_CYBORDER
    {7, 3},      // SM_CXDLGFRAME
    {8, 3},      // SM_CYDLGFRAME
    {9, 17},     // SM_CYVTHUMB
    {10, 17},    // SM_CXHTHUMB
    {11, 32},    // SM_CXICON
    {12, 32},    // SM_CYICON
    {13, 32},    // SM_CXCURSOR
    {14, 32},    // SM_CYCURSOR
    {15, 20},    // SM_CYMENU
    {16, 1920},  // SM_CXFULLSCREEN
    {17, 1017},  // SM_CYFULLSCREEN
    {28, 136},   // SM_CXMIN
    {29, 39},    // SM_CYMIN
    {32, 4},     // SM_CXFRAME
    {33, 4},     // SM_CYFRAME
    {61, 1936},  // SM_CXMAXIMIZED
    {62, 1056},  // SM_CYMAXIMIZED
    {92, 4},     // SM_CXPADDEDBORDER
};

constexpr IndexedValue kColours[] = {
    {0, 0xC8C8C8},   // COLOR_SCROLLBAR
    {1, 0x000000},   // COLOR_BACKGROUND
    {2, 0xD1B499},   // COLOR_ACTIVECAPTION
    {3, 0xDBCDBF},   // COLOR_INACTIVECAPTION
    {4, 0xF0F0F0},   // COLOR_MENU
    {5, 0xFFFFFF},   // COLOR_WINDOW
    {6, 0x646464},   // COLOR_WINDOWFRAME
    {7, 0x000000},   // COLOR_MENUTEXT
    {8, 0x000000},   // COLOR_WINDOWTEXT
    {9, 0x000000},   // COLOR_CAPTIONTEXT
    {10, 0xB4B4B4},  // COLOR_ACTIVEBORDER
    {11, 0xFCF7F4},  // COLOR_INACTIVEBORDER
    {12, 0xABABAB},  // COLOR_APPWORKSPACE
    {13, 0xD77800},  // COLOR_HIGHLIGHT
    {14, 0xFFFFFF},  // COLOR_HIGHLIGHTTEXT
    {15, 0xF0F0F0},  // COLOR_BTNFACE
    {16, 0xA0A0A0},  // COLOR_BTNSHADOW
    {17, 0x6D6D6D},  // COLOR_GRAYTEXT
    {18, 0x000000},  // COLOR_BTNTEXT
    {19, 0x000000},  // COLOR_INACTIVECAPTIONTEXT
    {20, 0xFFFFFF},  // COLOR_BTNHIGHLIGHT
};

template <size_t N>
int32_t lookup(const IndexedValue (&table)[N], int32_t index) {
  for (const auto& e : table) {
    if (e.index == index) return e.value;
  }
  return 0;
}

}  // namespace

int32_t hostlanguage() {
  // The same precedence the C library gives these variables for messages.
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(var);
    if (v != nullptr && *v != 0) return std::strncmp(v, "ja", 2) == 0 ? kLangJapanese : kLangEnglish;
  }
  return kLangEnglish;
}

HostVersion hostwinversion() { return {10, 0, 0}; }

std::string hostsystemname() {
  utsname u{};
  if (uname(&u) != 0) return "unknown system";
  return std::string(u.sysname) + " " + u.release + " " + u.machine;
}

int32_t hostcodepage() { return 932; }

uint32_t hostsyscolor(int32_t index) { return static_cast<uint32_t>(lookup(kColours, index)); }

int32_t hostsysmetric(int32_t index) { return lookup(kMetrics, index); }

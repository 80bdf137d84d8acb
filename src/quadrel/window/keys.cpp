/*
 * Translates X11 keysym values into the window layer's Key values, and Key values back into the
 * character codes a text box consumes. Letters, digits and space map by offset into consecutive
 * Key ranges. A few editing and arrow keysyms map through a switch, and anything else becomes
 * Key::unsupported. Keys with no character, such as arrows and unsupported, give 0 in
 * getCharFromKey.
 */
#include "quadrel/window/window.h"

namespace quadrel {

Key convertKeyFromX11(unsigned long s) {
  if (s == 0x20)
    return Key::space;
  if (s >= 0x30 && s <= 0x39)
    return Key(int(Key::digit0) + int(s - 0x30));
  // Keypad digits yield the same Key as top-row digits, so getCharFromKey gives '0' to '9' for
  // both.
  if (s >= 0xFFB0 && s <= 0xFFB9) // keypad digits
    return Key(int(Key::digit0) + int(s - 0xFFB0));
  if (s >= 0x41 && s <= 0x5A)
    return Key(int(Key::A) + int(s - 0x41));
  // Upper- and lower-case letters are separate Key ranges of 26 each: 0x63 gives Key::a plus 2.
  if (s >= 0x61 && s <= 0x7A)
    return Key(int(Key::a) + int(s - 0x61));
  switch (s) {
  case 0xFF08:
    return Key::backspace;
  case 0xFF0D:
  case 0xFF8D: // keypad Enter
    return Key::enter;
  case 0xFF1B:
    return Key::escape;
  case 0xFF51:
    return Key::leftArrow;
  case 0xFF52:
    return Key::upArrow;
  case 0xFF53:
    return Key::rightArrow;
  case 0xFF54:
    return Key::downArrow;
  case 0xFFFF:
    return Key::suppr;
  default:
    return Key::unsupported;
  }
}

uint32_t getCharFromKey(Key key) {
  const int k = int(key);
  if (key == Key::space)
    return 32;
  if (k >= int(Key::digit0) && k < int(Key::digit0) + 10)
    return uint32_t('0' + (k - int(Key::digit0)));
  if (k >= int(Key::a) && k < int(Key::a) + 26)
    return uint32_t('a' + (k - int(Key::a)));
  if (k >= int(Key::A) && k < int(Key::A) + 26)
    return uint32_t('A' + (k - int(Key::A)));
  if (key == Key::backspace)
    return 9; // the text box deletes its last character on 9
  if (key == Key::suppr)
    return 127;
  return 0;
}

} // namespace quadrel

/*
 * Builds both names from one shared pattern, so an engine's event and endpoint differ only in
 * their prefixes.
 */
#include "portmon/EngineNames.h"

namespace {

std::u16string Instance(const char16_t* prefix, const std::u16string& user, DWORD session) {
  std::u16string text = prefix;
  text += user.substr(0, kInstanceUserChars);
  text += u'_';
  static const char16_t kHex[] = u"0123456789abcdef";
  for (int shift = 28; shift >= 0; shift -= 4)
    text += kHex[(session >> shift) & 0xF];
  // This also rewrites the prefix, so ReadyEventName adds "Global\" afterwards to keep its
  // backslash.
  for (char16_t& c : text)
    if (c == u' ' || c == u'\\')
      c = u'_';
  return text;
}

}  // namespace

std::u16string ReadyEventName(const std::u16string& user, DWORD session) {
  return u"Global\\" + Instance(u"TSLCORE_SE_1_", user, session);
}

std::u16string EngineEndpointName(const std::u16string& user, DWORD session) {
  return Instance(u"TSL1_1_", user, session);
}

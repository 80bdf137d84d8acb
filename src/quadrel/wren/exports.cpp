/*
 * Implements the registry record for one script-exported widget class, plus two helpers: one turns
 * a C++ run-time type identity into a dotted script class name, and one computes a 64-bit FNV-1
 * string hash. A ScriptExportClass owns heap copies of its full and short names and frees them in
 * its destructor. Its property list grows only through addProperty, which numbers each record by
 * its position. Callers use hasProperty to skip names that are already present.
 */
#include "quadrel/wren/exports.h"

#include "quadrel/core/alloc.h"

#include <cstdlib>
#include <cstring>
#include <cxxabi.h>

namespace quadrel {

namespace {

// Copies exactly `length` bytes and adds a terminator, so it can copy a suffix or a prefix. A null
// allocation is reported to onOutOfMemory.
char* copyText(const char* text, size_t length) {
  char* copy = static_cast<char*>(std::malloc(length + 1));
  if (!copy)
    onOutOfMemory();
  std::memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

} // namespace

ScriptExportClass::ScriptExportClass(const std::type_info& info, const char* fullName,
                                     void* (*cast)(UIElement*))
    : info_(&info), cast_(cast) {
  fullName_ = copyText(fullName, std::strlen(fullName));
  // The text after the last dot becomes the Wren name, so "quadrel.UIKnob" gives "UIKnob". A name
  // without a dot is used whole.
  const char* dot = std::strrchr(fullName, '.');
  const char* shortName = dot ? dot + 1 : fullName;
  wrenClassName_ = copyText(shortName, std::strlen(shortName));
}

ScriptExportClass::~ScriptExportClass() {
  std::free(wrenClassName_);
  std::free(fullName_);
}

const char* ScriptExportClass::fullClassName() {
  return fullName_;
}
const std::type_info& ScriptExportClass::concreteClassInfo() {
  return *info_;
}
std::span<const ScriptPropertyDesc> ScriptExportClass::properties() {
  return {properties_.data(), properties_.length()};
}
const char* ScriptExportClass::wrenClassNameZ() {
  return wrenClassName_;
}

void ScriptExportClass::addProperty(ScriptPropertyDesc desc) {
  // The index is the count before appending, so the third property gets 2.
  desc.index = int32_t(properties_.length());
  properties_.append(desc);
}

bool ScriptExportClass::hasProperty(const char* name) const {
  for (const ScriptPropertyDesc& p : properties_)
    if (std::strcmp(p.name, name) == 0)
      return true;
  return false;
}

char* scriptFullClassName(const std::type_info& info) {
  int status = 0;
  // On success __cxa_demangle returns a malloc'd string and status 0. Otherwise the raw name is
  // used and the later free receives null.
  char* demangled = abi::__cxa_demangle(info.name(), nullptr, nullptr, &status);
  const char* name = status == 0 && demangled ? demangled : info.name();
  // "a::b::C" becomes "a.b.C": every "::" one dot.
  const size_t length = std::strlen(name);
  char* dotted = copyText(name, length);
  size_t out = 0;
  for (size_t i = 0; i < length; ++i) {
    // At the last character, name[i + 1] is the terminator, which is never ':'. For "a::b::C" (7
    // chars) the output is "a.b.C" (5), so the copy never overflows.
    if (name[i] == ':' && name[i + 1] == ':') {
      dotted[out++] = '.';
      ++i;
    } else {
      dotted[out++] = name[i];
    }
  }
  dotted[out] = '\0';
  std::free(demangled);
  return dotted;
}

uint64_t fnv1Hash64(const char* text) {
  // An empty string returns this starting value unchanged.
  uint64_t h = 14695981039346656037ull;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    h *= 1099511628211ull;
    h ^= *p;
  }
  return h;
}

} // namespace quadrel

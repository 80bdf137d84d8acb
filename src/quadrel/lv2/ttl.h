#pragma once
// The LV2 bundle's Turtle manifest and the URI rule it shares with the
// descriptors.
//
// The manifest is written by the plug-in itself: a build step loads the
// library and calls GenerateManifestFromClient, which builds a throw-away
// client and describes exactly the ports, presets and UI that the running
// instance binds. The plug-in and UI URIs are formed here and nowhere else, so
// that the manifest and lv2_descriptor / lv2ui_descriptor always agree.
//
// URIs: <homepage><identifier hex>#<io name> for a plug-in, #ui for the UI,
// where the identifier hex is the four bytes of the plug-in's unique ID each
// written with "%2X" ("Kq72" -> 4B713732) and the I/O name is "mono" (1 in,
// 1 out), "stereo" (2, 2) or "in<I>out<O>".
//
// Numbers in the text never depend on the process locale: a host that runs
// under a comma-decimal locale still gets points.
#include "quadrel/client/client.h"
#include "quadrel/core/string.h"

#include <cstddef>
#include <string_view>

namespace quadrel {

// The plug-in URI of one legal I/O, bounded by bufferSize like snprintf. [any]
void sprintPluginURI_IO(char* buffer, size_t bufferSize, const char* homepage,
                        const char* uniqueID, LegalIO io);
// The UI URI. [any]
void sprintUIURI(char* buffer, size_t bufferSize, const char* homepage, const char* uniqueID);

// Empties `out` and writes ", lv2:<Class>" for the category, or nothing for
// an unknown one. [any]
void lv2PluginCategory(PluginCategory category, String& out);
// Empties `out` and writes `text` as a Turtle string literal. [any]
void escapeRDFString(std::string_view text, String& out);
// Empties `out` and writes `text` as a Turtle IRI reference; bytes that may
// not appear in one are dropped. [any]
void escapeRDF_IRI2(std::string_view text, String& out);
// Empties `out` and writes the port list of one plug-in resource, ending its
// description. The port order is the one LV2Client binds. [any]
void buildParamPortConfiguration(const Vec<Parameter*>& params, LegalIO io, bool receivesMIDI,
                                 bool sendsMIDI, String& out);

// The C "%g" conversion (six significant digits) in the C locale, whatever
// the process locale is, terminated. A text longer than size - 1 characters
// is written with fewer significant digits instead; NaN and the infinities
// are written as 0, so the result is always a Turtle number. [any]
void formatGeneral(double value, char* buffer, size_t size) noexcept;

// formatGeneral, with ".0" appended to a whole number so that Turtle reads a
// decimal. [any]
void formatDecimal(double value, char* buffer, size_t size) noexcept;

// Writes the whole manifest of `client` into `out` (emptied first).
// `binaryFileName` is the library's file name inside the bundle. [ui]
void writeManifest(const Client& client, std::string_view binaryFileName, String& out);

// The body of the exported GenerateManifestFromClient for a client made by
// `create`: returns the manifest's length and copies it (without a
// terminating zero) into manifestBuf only when that is not null and holds at
// least that many bytes. [ui]
int generateManifestFromClient(Client* (*create)(), char* manifestBuf, int manifestBufLen,
                               const char* binaryFileName, int binaryFileNameLen);

template <class T>
Client* createClientForLV2() {
  return createClient<T>();
}

template <class T>
int GenerateManifestFromClient_templated(char* manifestBuf, int manifestBufLen,
                                         const char* binaryFileName, int binaryFileNameLen) {
  return generateManifestFromClient(&createClientForLV2<T>, manifestBuf, manifestBufLen,
                                    binaryFileName, binaryFileNameLen);
}

} // namespace quadrel

/*
 * Generates the LV2 bundle's Turtle manifest text from a live client: one plug-in resource per
 * legal I/O layout, then its presets, then its X11 UI when it has one. The number formatters write
 * locale-independent Turtle literals. The escapers wrap user text as Turtle string literals or IRI
 * references. buildParamPortConfiguration lays out the port indices the manifest advertises.
 * generateManifestFromClient creates and destroys a client around writeManifest and copies the
 * text out, returning its length so that a call with a null buffer reports the size needed.
 */
#include "quadrel/lv2/ttl.h"

#include "quadrel/core/alloc.h"

#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/port-props/port-props.h>
#include <lv2/presets/presets.h>
#include <lv2/resize-port/resize-port.h>
#include <lv2/time/time.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace quadrel {

namespace {

// KXStudio's port property for controls that hosts should not automate.
constexpr char kNonAutomable[] = "http://kxstudio.sf.net/ns/lv2ext/props#NonAutomable";

// Returns either a string literal or `scratch`, so the result is valid only while `scratch` is;
// for example, 4 in and 2 out gives "in4out2".
const char* ioName(LegalIO io, char* scratch, size_t size) {
  if (io.numInputChannels == 1 && io.numOutputChannels == 1)
    return "mono";
  if (io.numInputChannels == 2 && io.numOutputChannels == 2)
    return "stereo";
  std::snprintf(scratch, size, "in%dout%d", int(io.numInputChannels), int(io.numOutputChannels));
  return scratch;
}

// Reads byte i of the unique ID as unsigned, so a byte above 0x7F formats as one hex byte under
// "%2X" and not as a sign-extended int; callers read indices 0 to 3.
unsigned idByte(const char* uniqueID, int i) { return static_cast<unsigned char>(uniqueID[i]); }

// Writes the prefixed name "vendor:<io name>". The vendor prefix is declared as the URI ending in
// '#', so this expands to the same URI that sprintPluginURI_IO forms.
void appendPluginName(String& out, LegalIO io) {
  char scratch[32];
  out.append("vendor:");
  out.append(ioName(io, scratch, sizeof scratch));
}

} // namespace

void formatGeneral(double value, char* buffer, size_t size) noexcept {
  if (size == 0)
    return;
  // Turtle has no number for NaN or the infinities.
  if (!std::isfinite(value))
    value = 0.0;
  // to_chars is specified as printf in the C locale, which is what a Turtle
  // number needs; snprintf would follow LC_NUMERIC. A text longer than the
  // buffer is written with fewer digits: cut short, "1.23457e-05" would
  // become "1.23457e-", which no parser reads.
  char text[64];
  // Tries six significant digits down to one. For 1.23456789e-5 with size 10: precision 6 gives
  // "1.23457e-05" (11 chars), 5 gives "1.2346e-05" (10), and 4 gives "1.235e-05" (9), which fits.
  for (int precision = 6; precision >= 1; --precision) {
    const std::to_chars_result r =
        std::to_chars(text, text + sizeof text, value, std::chars_format::general, precision);
    // A to_chars failure counts as length 0, so that precision is skipped like one that does not
    // fit.
    const size_t n = r.ec == std::errc() ? size_t(r.ptr - text) : 0;
    if (n > 0 && n <= size - 1) {
      std::memcpy(buffer, text, n);
      buffer[n] = '\0';
      return;
    }
  }
  // Not even one digit fits: 0 rather than a broken literal.
  const size_t n = size >= 2 ? 1 : 0;
  std::memcpy(buffer, "0", n);
  buffer[n] = '\0';
}

// Inherits formatGeneral's guarantees; NaN and the infinities are already 0 here, so this only
// appends to plain digits.
void formatDecimal(double value, char* buffer, size_t size) noexcept {
  formatGeneral(value, buffer, size);
  const size_t n = std::strlen(buffer);
  // Turtle reads "1" as an integer, and some hosts (lv2file) silently skip
  // preset values that are not decimals.
  if (std::strpbrk(buffer, ".eE") == nullptr && n + 2 < size) {
    // Needs room for two characters plus the terminator: "1" in a 4-byte buffer becomes "1.0". A
    // scientific text such as "1e+20" already holds 'e' and is left alone.
    buffer[n] = '.';
    buffer[n + 1] = '0';
    buffer[n + 2] = '\0';
  }
}

// The hex and the fragment must match what writeManifest writes through the vendor prefix and
// appendPluginName, or hosts would not find the descriptor's URI in the manifest.
void sprintPluginURI_IO(char* buffer, size_t bufferSize, const char* homepage,
                        const char* uniqueID, LegalIO io) {
  const unsigned b0 = idByte(uniqueID, 0), b1 = idByte(uniqueID, 1), b2 = idByte(uniqueID, 2),
                 b3 = idByte(uniqueID, 3);
  if (io.numInputChannels == 1 && io.numOutputChannels == 1)
    std::snprintf(buffer, bufferSize, "%s%2X%2X%2X%2X#mono", homepage, b0, b1, b2, b3);
  else if (io.numInputChannels == 2 && io.numOutputChannels == 2)
    std::snprintf(buffer, bufferSize, "%s%2X%2X%2X%2X#stereo", homepage, b0, b1, b2, b3);
  else
    std::snprintf(buffer, bufferSize, "%s%2X%2X%2X%2X#in%dout%d", homepage, b0, b1, b2, b3,
                  int(io.numInputChannels), int(io.numOutputChannels));
}

// Matches "vendor:ui" in the manifest, since the vendor prefix ends in '#'.
void sprintUIURI(char* buffer, size_t bufferSize, const char* homepage, const char* uniqueID) {
  std::snprintf(buffer, bufferSize, "%s%2X%2X%2X%2X#ui", homepage, idByte(uniqueID, 0),
                idByte(uniqueID, 1), idByte(uniqueID, 2), idByte(uniqueID, 3));
}

void lv2PluginCategory(PluginCategory category, String& out) {
  static const char* const kClasses[] = {
      "AnalyserPlugin",   "DelayPlugin",     "DistortionPlugin", "DynamicsPlugin",
      "EQPlugin",         "SpatialPlugin",   "ModulatorPlugin",  "PitchPlugin",
      "ReverbPlugin",     "UtilityPlugin",   "InstrumentPlugin", "InstrumentPlugin",
      "InstrumentPlugin", "InstrumentPlugin"};
  out.clear();
  // Indices 0 to 9 map to effect classes and 10 to 13 all to InstrumentPlugin; any other value
  // leaves `out` empty, so the plug-in is typed as lv2:Plugin only.
  const int c = int(category);
  if (c < 0 || c > 13)
    return;
  out.append(", lv2:");
  out.append(kClasses[c]);
}

// Only the listed control and quote characters are escaped; all other bytes, UTF-8 sequences
// included, are copied unchanged.
void escapeRDFString(std::string_view text, String& out) {
  out.clear();
  out.append('"');
  for (char ch : text) {
    switch (ch) {
    case '\b': out.append("\\b"); break;
    case '\t': out.append("\\t"); break;
    case '\n': out.append("\\n"); break;
    case '\f': out.append("\\f"); break;
    case '\r': out.append("\\r"); break;
    case '"': out.append("\\\""); break;
    case '\'': out.append("\\'"); break;
    case '\\': out.append("\\\\"); break;
    default: out.append(ch); break;
    }
  }
  out.append('"');
}

// Drops controls, space and the characters Turtle forbids in an IRIREF ("<>\^`{|}); for example,
// "my plugin.so" becomes <myplugin.so>.
void escapeRDF_IRI2(std::string_view text, String& out) {
  out.clear();
  out.append('<');
  for (char ch : text) {
    const unsigned char b = static_cast<unsigned char>(ch);
    const bool dropped = b <= 0x20 || b == '"' || b == '<' || b == '>' || b == '\\' ||
                         b == '^' || b == '`' || (b >= 0x7B && b <= 0x7D);
    if (!dropped)
      out.append(ch);
  }
  out.append('>');
}

void buildParamPortConfiguration(const Vec<Parameter*>& params, LegalIO io, bool receivesMIDI,
                                 bool sendsMIDI, String& out) {
  out.clear();
  const int numParams = int(params.length());
  const int numInputs = io.numInputChannels;
  const int numOutputs = io.numOutputChannels;
  String escaped;
  char number[16];

  // Port indices run parameters, audio inputs, audio outputs, latency (only with outputs), events
  // in, then events out. For 3 parameters in stereo: 0 to 2, inputs 3 and 4, outputs 5 and 6,
  // latency 7, events in 8, events out 9.
  out.append("    lv2:port\n");
  for (int i = 0; i < numParams; ++i) {
    const Parameter& p = *params[size_t(i)];
    out.append("    [\n");
    out.append("        a lv2:InputPort , lv2:ControlPort ;\n");
    out.appendf("        lv2:index %d ;\n", i);
    // The symbol "p<i>" is also how presets address this port.
    out.appendf("        lv2:symbol \"p%d\" ;\n", i);
    escapeRDFString(p.name(), escaped);
    out.append("        lv2:name ");
    out.append(escaped.view());
    out.append(" ;\n");
    // Passes 10 of the buffer's 16 bytes, so the default has at most 9 characters; parameters are
    // exposed normalized, hence the fixed 0 to 1 range.
    formatGeneral(p.getNormalized(), number, 10);
    out.appendf("        lv2:default %s ;\n", number);
    out.append("        lv2:minimum 0.0 ;\n");
    out.append("        lv2:maximum 1.0 ;\n");
    if (!p.isAutomatable())
      out.appendf("        lv2:portProperty <%s> ;\n", kNonAutomable);
    out.append("    ] ,\n");
  }

  for (int j = 0; j < numInputs; ++j) {
    const int index = numParams + j;
    out.append("    [\n");
    out.append("        a lv2:AudioPort , lv2:InputPort ;\n");
    out.appendf("        lv2:index %d;\n", index);
    out.appendf("        lv2:symbol \"input_%d\" ;\n", index);
    out.appendf("        lv2:name \"Input%d\" ;\n", index);
    out.append("    ] ,\n");
  }

  for (int k = 0; k < numOutputs; ++k) {
    out.append("    [\n");
    out.append("        a lv2:AudioPort , lv2:OutputPort ;\n");
    out.appendf("        lv2:index %d;\n", numParams + numInputs + k);
    out.appendf("        lv2:symbol \"output_%d\" ;\n", k);
    out.appendf("        lv2:name \"Output%d\" ;\n", k);
    out.append("    ] ,\n");
  }

  // `next` tracks the first free index, because the latency port exists only when there are
  // outputs.
  int next = numParams + numInputs + numOutputs;
  if (numOutputs > 0) {
    out.append("    [\n");
    out.append("        a lv2:ControlPort , lv2:OutputPort ;\n");
    out.appendf("        lv2:index %d;\n", next);
    out.append("        lv2:designation lv2:latency ;\n");
    out.append("        lv2:symbol \"latency\" ;\n");
    out.append("        lv2:name \"Latency\" ;\n");
    out.append("        lv2:portProperty lv2:reportsLatency, lv2:connectionOptional, "
               "pprops:notOnGUI ;\n");
    out.append("    ] ,\n");
    ++next;
  }

  // The events-in port is always present and carries host time positions even when the plug-in
  // takes no MIDI.
  out.append("    [\n");
  out.append("        a lv2:InputPort, atom:AtomPort ;\n");
  out.append("        atom:bufferType atom:Sequence ;\n");
  out.append("        lv2:portProperty lv2:connectionOptional ;\n");
  if (receivesMIDI)
    out.append("        atom:supports <" LV2_MIDI__MidiEvent "> ;\n");
  out.append("        atom:supports <" LV2_TIME__Position "> ;\n");
  out.append("        lv2:designation lv2:control ;\n");
  out.appendf("        lv2:index %d;\n", next);
  out.append("        lv2:symbol \"lv2_events_in\" ;\n");
  out.append("        lv2:name \"Events Input\"\n");
  out.append("    ]");
  ++next;

  if (sendsMIDI) {
    out.append(" ,\n");
    out.append("    [\n");
    out.append("        a lv2:OutputPort, atom:AtomPort ;\n");
    out.append("        atom:bufferType atom:Sequence ;\n");
    out.append("        lv2:portProperty lv2:connectionOptional ;\n");
    out.append("        atom:supports <" LV2_MIDI__MidiEvent "> ;\n");
    out.append("        lv2:designation lv2:control ;\n");
    out.appendf("        lv2:index %d;\n", next);
    out.append("        lv2:symbol \"lv2_events_out\" ;\n");
    out.append("        lv2:name \"Events Output\" ;\n");
    out.append("        rsz:minimumSize 2048 ;\n");
    out.append("    ]");
  }
  out.append(" .\n");
}

void writeManifest(const Client& client, std::string_view binaryFileName, String& out) {
  const PluginInfo& info = client.info();
  out.clear();

  char vendorIRI[256];
  // The vendor prefix IRI ends in '#', so "vendor:mono", "vendor:ui" and "vendor:preset0" all
  // become siblings under the same base.
  std::snprintf(vendorIRI, sizeof vendorIRI, "%s%2X%2X%2X%2X#", info.pluginHomepage,
                idByte(info.pluginUniqueID, 0), idByte(info.pluginUniqueID, 1),
                idByte(info.pluginUniqueID, 2), idByte(info.pluginUniqueID, 3));
  String vendorIRIEscaped, classSuffix, binary, pluginName, vendorName, scratch;
  escapeRDF_IRI2(vendorIRI, vendorIRIEscaped);
  lv2PluginCategory(info.category, classSuffix);
  escapeRDF_IRI2(binaryFileName, binary);
  escapeRDFString(info.pluginName, pluginName);
  escapeRDFString(info.vendorName, vendorName);

  out.append("@prefix lv2:  <" LV2_CORE_PREFIX ">.\n");
  out.append("@prefix atom: <" LV2_ATOM_PREFIX ">.\n");
  out.append("@prefix doap: <http://usefulinc.com/ns/doap#>.\n");
  out.append("@prefix foaf: <http://xmlns.com/foaf/0.1/>.\n");
  out.append("@prefix rdf:  <http://www.w3.org/1999/02/22-rdf-syntax-ns#>.\n");
  out.append("@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#>.\n");
  out.append("@prefix urid: <" LV2_URID_PREFIX ">.\n");
  out.append("@prefix ui:   <" LV2_UI_PREFIX ">.\n");
  out.append("@prefix pset: <" LV2_PRESETS_PREFIX ">.\n");
  out.append("@prefix opts: <" LV2_OPTIONS_PREFIX ">.\n");
  // rsz is used only by the events-out port's minimum size, which exists only when the plug-in
  // sends MIDI.
  if (info.sendsMIDI)
    out.append("@prefix rsz:  <" LV2_RESIZE_PORT_PREFIX ">.\n");
  out.append("@prefix pprops: <" LV2_PORT_PROPS_PREFIX ">.\n");
  out.append("@prefix vendor: ");
  out.append(vendorIRIEscaped.view());
  out.append(".\n\n");

  const Vec<LegalIO>& ios = client.legalIOs();
  // Every legal I/O becomes its own plug-in resource with the same name, class and binary; only
  // the port list differs.
  for (const LegalIO& io : ios) {
    appendPluginName(out, io);
    out.append("\n    a lv2:Plugin");
    out.append(classSuffix.view());
    out.append(" ;\n    lv2:binary ");
    out.append(binary.view());
    out.append(" ;\n    doap:name ");
    out.append(pluginName.view());
    out.append(" ;\n");
    out.append("    doap:maintainer [ foaf:name ");
    out.append(vendorName.view());
    out.append(" ] ;\n");
    // Exactly what instantiation refuses to go without: the URID map. The
    // options only announce a block length, which has a default.
    out.append("    lv2:optionalFeature opts:options ;\n");
    out.append("    lv2:requiredFeature urid:map ;\n");
    if (info.hasGUI)
      out.append("    ui:ui vendor:ui;\n");
    buildParamPortConfiguration(client.params(), io, info.receivesMIDI, info.sendsMIDI, scratch);
    out.append(scratch.view());
  }

  const PresetBank& bank = client.presetBank();
  char number[32];
  for (int n = 0; n < bank.numPresets(); ++n) {
    const Preset& preset = *bank.preset(n);
    // Presets are numbered by bank position; their values are written as decimals because of the
    // host behaviour noted in formatDecimal.
    out.appendf("\nvendor:preset%d\n", n);
    out.append("        a pset:Preset ;\n");
    escapeRDFString(preset.nameView(), scratch);
    out.append("        rdfs:label ");
    out.append(scratch.view());
    out.append(" ;\n        lv2:port [\n");
    for (int i = 0; i < preset.numValues(); ++i) {
      formatDecimal(double(preset.value(i)), number, sizeof number);
      out.appendf("            lv2:symbol \"p%d\"; pset:value %s \n", i, number);
      // Closes each value's blank node, opening the next one with "] , [" until the last one,
      // which ends with " ;".
      out.append(i + 1 < preset.numValues() ? "        ] , [\n" : "        ] ;\n");
    }
    out.append("        lv2:appliesTo ");
    // Each preset is declared to apply to every I/O variant, since all variants share the same
    // parameter symbols.
    for (size_t k = 0; k < ios.length(); ++k) {
      if (k > 0)
        out.append(" , ");
      appendPluginName(out, ios[k]);
    }
    out.append(" . \n");
  }

  if (info.hasGUI) {
    out.append("\nvendor:ui\n    a ui:X11UI;\n");
    // The editor works on the plug-in instance itself, so instance access
    // is all it cannot do without.
    // Idle calls are how the editor's edits and resize requests reach the
    // host on its UI thread.
    out.append("    lv2:optionalFeature ui:noUserResize ,\n");
    out.append("                        ui:resize ,\n");
    out.append("                        ui:touch ,\n");
    out.append("                        ui:idleInterface ;\n");
    out.append("    lv2:extensionData ui:idleInterface ;\n");
    out.append("    lv2:requiredFeature <" LV2_INSTANCE_ACCESS_URI "> ;\n");
    out.append("    ui:binary ");
    out.append(binary.view());
    out.append(" .\n");
  }
}

// The client is destroyed before the copy, which is fine because `text` owns the manifest.
int generateManifestFromClient(Client* (*create)(), char* manifestBuf, int manifestBufLen,
                               const char* binaryFileName, int binaryFileNameLen) {
  Client* client = create();
  String text;
  // A null name or a non-positive length yields an empty view instead of reading the pointer.
  const std::string_view fileName(binaryFileName ? binaryFileName : "",
                                  binaryFileName && binaryFileNameLen > 0
                                      ? size_t(binaryFileNameLen)
                                      : 0);
  writeManifest(*client, fileName, text);
  destroyFree(client);
  const int length = int(text.length());
  // When the buffer is too small, nothing is copied, but the full length is still returned so that
  // the caller can retry with enough room.
  if (manifestBuf && manifestBufLen >= length)
    std::memcpy(manifestBuf, text.data(), text.length());
  return length;
}

} // namespace quadrel

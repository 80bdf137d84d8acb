// The generated Turtle manifest: URIs, escapes, ports, presets and UI, read
// back by a real Turtle parser (serdi), and written with points under a
// comma-decimal locale.
#include "test_host.h"

#include "quadrel/lv2/lv2_init.h"
#include "quadrel/lv2/ttl.h"
#include "zorvane_programs.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

namespace quadrel::test {
namespace {

// Each Config type makes its own effect class, so the templated manifest and descriptor entry
// points are instantiated once per configuration.
template <class Config>
class ConfiguredEffect : public TestEffect {
public:
  ConfiguredEffect() : TestEffect(Config::make()) {}
};

// Two presets (one with a name that needs escapes), a non-automatable
// parameter and a default that "%g" writes with more than 9 characters, in
// exponent form (cut short it would be no Turtle number).
struct Full {
  static TestEffectConfig make() {
    TestEffectConfig c;
    c.info.hasGUI = true;
    c.info.category = PluginCategory::effectPitch;
    c.makeParameters = [] {
      Vec<Parameter*> p;
      // With the stereo layout, these three parameters take port indexes 0–2. That gives 3 + 2 + 2
      // + 1 + 1 = 9 ports once latency and events are added, the count the full-plugin test
      // checks.
      p.append(mallocNew<BoolParameter>(0, "On", "", true));
      p.append(mallocNew<LinearFloatParameter>(1, "Tiny", "", 0.0, 1.0, 1.23457e-05));
      p.append(mallocNew<LinearFloatParameter>(2, "Say \"hi\"", "", 0.0, 1.0, 0.5)
                   ->nonAutomatable());
      return p;
    };
    // Two presets with three values each give the 2 * 3 pset:value triples counted later.
    c.fxbBank = makeFXBBank("Tst1", {{"A \"q\" \\ \nz", {1.0f, 0.5f, 0.0f}},
                                     {"Second", {0.0f, 0.25f, 1.0f}}});
    return c;
  }
};
struct Midi {
  static TestEffectConfig make() {
    TestEffectConfig c;
    c.info.receivesMIDI = true;
    c.info.sendsMIDI = true;
    // One input and two outputs, which names the layout in1out2.
    c.legalIOs = {{1, 2}};
    return c;
  }
};
struct Bare { // no editor, no presets, only a receiving MIDI input
  static TestEffectConfig make() {
    TestEffectConfig c;
    c.info.receivesMIDI = true;
    return c;
  }
};
struct SpacedHomepage {
  static TestEffectConfig make() {
    TestEffectConfig c;
    c.info.pluginHomepage = "https://example.com/a b/";
    return c;
  }
};

template <class T>
std::string manifestOf(const char* fileName = "libtest.so") {
  // The first call uses a null buffer of size 0 to learn the length. The second call uses exactly
  // that length and must report the same number. The string holds n characters and no terminator
  // of its own.
  const int n = GenerateManifestFromClient_templated<T>(nullptr, 0, fileName,
                                                         int(std::strlen(fileName)));
  std::string text(size_t(n), '\0');
  EXPECT_EQ(GenerateManifestFromClient_templated<T>(text.data(), n, fileName,
                                                     int(std::strlen(fileName))),
            n);
  return text;
}

size_t count(const std::string& text, const std::string& needle) {
  size_t n = 0;
  // The search resumes one character past each hit, so overlapping matches each count: "aa" occurs
  // twice in "aaa".
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
    ++n;
  return n;
}

// The N-Triples serdi makes of the text; empty when it refuses it.
std::string parseTurtle(const std::string& text) {
  char path[] = "/tmp/quadrel-manifest-XXXXXX";
  // mkstemp replaces the XXXXXX in path in place, so the same path is reused for the command and
  // for unlink.
  const int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, text.data(), text.size()), ssize_t(text.size()));
  close(fd);
  // stderr is merged into the output, so serdi's error text is printed with the failing status.
  const std::string command = std::string(ZORVANE_PROGRAM_SERDI " -q -i turtle -o ntriples ") + path + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  char buffer[4096];
  size_t n;
  // Reads until EOF so the whole N-Triples output is kept.
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
    out.append(buffer, n);
  const int status = pclose(pipe);
  unlink(path);
  EXPECT_EQ(status, 0) << out;
  return status == 0 ? out : std::string();
}

TEST(LV2URIs, RuleForEveryLayoutAndIdentifier) {
  struct Case {
    LegalIO io;
    const char* id;
    const char* expected;
  };
  // The identifier appears as two hex digits per byte, so "Kq72" becomes 4B713732. A byte below
  // 0x10 gets a space instead of a leading zero, so "\n" becomes " A". The layout name is mono,
  // stereo or inN outM.
  const Case cases[] = {
      {{1, 1}, "Kq72", "https://h/4B713732#mono"},
      {{2, 2}, "Kq72", "https://h/4B713732#stereo"},
      {{1, 2}, "Kq72", "https://h/4B713732#in1out2"},
      {{0, 8}, "Kq72", "https://h/4B713732#in0out8"},
      {{2, 2}, "\nabc", "https://h/ A616263#stereo"},
  };
  char uri[256];
  for (const Case& c : cases) {
    sprintPluginURI_IO(uri, sizeof uri, "https://h/", c.id, c.io);
    EXPECT_STREQ(uri, c.expected);
  }
  sprintUIURI(uri, sizeof uri, "https://h/", "Kq72");
  EXPECT_STREQ(uri, "https://h/4B713732#ui");
  sprintPluginURI_IO(uri, 12, "https://h/", "Kq72", {2, 2}); // bounded
  EXPECT_STREQ(uri, "https://h/4");
}

TEST(LV2Turtle, Escapes) {
  String out;
  // Quotes, backslashes and the named control characters are escaped, and so is the apostrophe.
  // Other control bytes such as 0x01 pass through unchanged.
  const std::pair<std::string, std::string> strings[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"l\nf\tt\rc\bb\ff'", "\"l\\nf\\tt\\rc\\bb\\ff\\'\""},
      {std::string("x\x01y", 3), std::string("\"x\x01y\"", 5)},
  };
  for (const auto& [in, expected] : strings) {
    escapeRDFString(in, out);
    EXPECT_EQ(std::string(out.view()), expected);
  }
  const std::pair<std::string, std::string> iris[] = {
      {"https://e.com/a b", "<https://e.com/ab>"},
      {"x\"<>\\^`{|}y\x7f\xc3\xa9", "<xy\x7f\xc3\xa9>"},
  };
  for (const auto& [in, expected] : iris) {
    escapeRDF_IRI2(in, out);
    EXPECT_EQ(std::string(out.view()), expected);
  }
  lv2PluginCategory(PluginCategory::effectPitch, out);
  EXPECT_EQ(out, ", lv2:PitchPlugin");
  // out is reused from the previous call, so an empty result shows it was cleared rather than left
  // holding ", lv2:PitchPlugin".
  lv2PluginCategory(PluginCategory(14), out);
  EXPECT_TRUE(out.empty());
}

// Defaults get at most 9 characters: fewer digits rather than a cut literal,
// and 0 for values Turtle has no number for.
TEST(LV2Turtle, ShortNumbersStayLiterals) {
  // text[10] leaves room for 9 characters. 0.000123457 would be 11 characters under %g, so fewer
  // digits are used, and 0.9999999 rounds to "1".
  const std::pair<double, const char*> cases[] = {
      {0.5, "0.5"},           {0.000123457, "0.0001235"}, {1.23457e-05, "1.235e-05"},
      {0.999999, "0.999999"}, {0.9999999, "1"},           {-1.23456e-300, "-1.2e-300"},
      {NAN, "0"},             {INFINITY, "0"},            {-INFINITY, "0"},
  };
  for (const auto& [value, expected] : cases) {
    char text[10];
    formatGeneral(value, text, sizeof text);
    EXPECT_STREQ(text, expected) << value;
  }
  char wide[32];
  formatDecimal(NAN, wide, sizeof wide);
  // With a wider buffer, formatDecimal also writes NaN as a number, but in decimal form.
  EXPECT_STREQ(wide, "0.0");
}

TEST(LV2Manifest, FullPluginParsesAndSaysWhatTheInstanceBinds) {
  using Effect = ConfiguredEffect<Full>;
  const std::string text = manifestOf<Effect>();
  const std::string triples = parseTurtle(text);
  ASSERT_FALSE(triples.empty());

  const std::string plugin = "<https://example.com/test54737431#stereo>";
  const std::string lv2 = "http://lv2plug.in/ns/lv2core#";
  // The URI the descriptor answers is the one described.
  EXPECT_EQ(std::string(lv2_descriptor_templated<Effect>(0)->URI),
            plugin.substr(1, plugin.size() - 2));
  EXPECT_NE(triples.find(plugin + " <http://www.w3.org/1999/02/22-rdf-syntax-ns#type> <" + lv2 +
                         "PitchPlugin>"),
            std::string::npos);
  EXPECT_NE(triples.find(plugin + " <http://lv2plug.in/ns/extensions/ui#ui> "
                                  "<https://example.com/test54737431#ui>"),
            std::string::npos);
  // Three parameters, two inputs, two outputs, latency and events.
  EXPECT_EQ(count(triples, plugin + " <" + lv2 + "port>"), 3u + 2 + 2 + 1 + 1);
  EXPECT_EQ(count(triples, "<http://lv2plug.in/ns/ext/presets#value>"), 2u * 3);
  // Each of the two presets applies to the plug-in.
  EXPECT_EQ(count(triples, "<" + lv2 + "appliesTo> " + plugin), 2u);
  // Required is what instantiation cannot go without: the URID map for the
  // plug-in (the options only announce a block length), instance access for
  // the editor.
  const std::string required = " <" + lv2 + "requiredFeature> ";
  const std::string ui = "<https://example.com/test54737431#ui>";
  EXPECT_EQ(count(triples, plugin + required), 1u);
  EXPECT_NE(triples.find(plugin + required + "<http://lv2plug.in/ns/ext/urid#map>"),
            std::string::npos);
  EXPECT_NE(triples.find(plugin + " <" + lv2 +
                         "optionalFeature> <http://lv2plug.in/ns/ext/options#options>"),
            std::string::npos);
  EXPECT_EQ(count(triples, ui + required), 1u);
  EXPECT_NE(triples.find(ui + required + "<http://lv2plug.in/ns/ext/instance-access>"),
            std::string::npos);

  // Exact lines for the cases that are easy to get wrong.
  EXPECT_NE(text.find("        lv2:default 1.235e-05 ;\n"), std::string::npos);
  EXPECT_NE(text.find("        lv2:name \"Say \\\"hi\\\"\" ;\n        lv2:default 0.5 ;\n"
                      "        lv2:minimum 0.0 ;\n        lv2:maximum 1.0 ;\n"
                      "        lv2:portProperty "
                      "<http://kxstudio.sf.net/ns/lv2ext/props#NonAutomable> ;\n"),
            std::string::npos);
  EXPECT_EQ(count(text, "NonAutomable"), 1u);
  EXPECT_NE(text.find("        rdfs:label \"A \\\"q\\\" \\\\ \\nz\" ;\n"), std::string::npos);
  // Symbol and name number inputs from the port index, so with three parameters the first input is
  // input_3. Outputs count from 0, so the first output at index 5 is output_0.
  EXPECT_NE(text.find("        lv2:index 3;\n        lv2:symbol \"input_3\" ;\n"
                      "        lv2:name \"Input3\" ;\n"),
            std::string::npos);
  EXPECT_NE(text.find("        lv2:index 5;\n        lv2:symbol \"output_0\" ;\n"),
            std::string::npos);
  // Latency and events sit at 7 and 8, the same order Instance connects them in.
  EXPECT_NE(text.find("        lv2:index 7;\n        lv2:designation lv2:latency ;\n"),
            std::string::npos);
  EXPECT_NE(text.find("        lv2:index 8;\n        lv2:symbol \"lv2_events_in\" ;\n"
                      "        lv2:name \"Events Input\"\n    ] .\n"),
            std::string::npos);
  // Whole preset values are decimals, so hosts that want decimals take them.
  EXPECT_NE(text.find("lv2:symbol \"p0\"; pset:value 1.0 \n"), std::string::npos);
  EXPECT_NE(text.find("lv2:symbol \"p2\"; pset:value 0.0 \n        ] ;\n"
                      "        lv2:appliesTo vendor:stereo . \n"),
            std::string::npos);
  // The UI binary uses the file name given to the generator.
  EXPECT_NE(text.find("    ui:binary <libtest.so> .\n"), std::string::npos);
  EXPECT_EQ(text.compare(text.size() - 3, 3, " .\n"), 0);
  // Neither the resize-port prefix nor MIDI appears, since this configuration has no MIDI.
  EXPECT_EQ(count(text, "rsz:"), 0u);
  EXPECT_EQ(count(text, "MidiEvent"), 0u);
}

TEST(LV2Manifest, MidiPortsAndLayoutNames) {
  const std::string text = manifestOf<ConfiguredEffect<Midi>>();
  ASSERT_FALSE(parseTurtle(text).empty());
  EXPECT_NE(text.find("@prefix rsz:  <http://lv2plug.in/ns/ext/resize-port#>.\n"),
            std::string::npos);
  EXPECT_NE(text.find("vendor:in1out2\n    a lv2:Plugin, lv2:UtilityPlugin ;\n"),
            std::string::npos);
  // One for the events input and one for the events output.
  EXPECT_EQ(count(text, "atom:supports <http://lv2plug.in/ns/ext/midi#MidiEvent>"), 2u);
  EXPECT_NE(text.find("        lv2:index 10;\n        lv2:symbol \"lv2_events_out\" ;\n"
                      "        lv2:name \"Events Output\" ;\n        rsz:minimumSize 2048 ;\n"
                      "    ] .\n"),
            std::string::npos);
  // Without an editor, ui: appears once, in the prefix line.
  EXPECT_EQ(count(text, "ui:"), 1u); // only the prefix line
}

TEST(LV2Manifest, WithoutEditorOrPresetsEndsAfterThePlugin) {
  const std::string text = manifestOf<ConfiguredEffect<Bare>>();
  ASSERT_FALSE(parseTurtle(text).empty());
  EXPECT_EQ(count(text, "vendor:ui"), 0u);
  EXPECT_EQ(count(text, "pset:Preset"), 0u);
  // Only the events input supports MIDI, since this configuration only receives MIDI.
  EXPECT_EQ(count(text, "atom:supports <http://lv2plug.in/ns/ext/midi#MidiEvent>"), 1u);
  // With no UI and no presets, the text ends by closing the last port block.
  EXPECT_EQ(text.compare(text.size() - 8, 8, "    ] .\n"), 0);
}

TEST(LV2Manifest, HomepageWithASpace) {
  using Effect = ConfiguredEffect<SpacedHomepage>;
  // The descriptor URI keeps the space, but the manifest prefix drops it, as escapeRDF_IRI2 drops
  // spaces in the Escapes test.
  EXPECT_STREQ(lv2_descriptor_templated<Effect>(0)->URI, "https://example.com/a b/54737431#stereo");
  const std::string text = manifestOf<Effect>();
  EXPECT_NE(text.find("@prefix vendor: <https://example.com/ab/54737431#>.\n\n"),
            std::string::npos);
}

TEST(LV2Manifest, CopiesOnlyIntoABufferThatHoldsIt) {
  using Effect = ConfiguredEffect<Full>;
  const int n = GenerateManifestFromClient_templated<Effect>(nullptr, 0, "x.so", 4);
  ASSERT_GT(n, 1000);
  std::string buffer(size_t(n), '#');
  // A buffer one byte short still returns the full length but writes nothing, so every '#'
  // remains.
  EXPECT_EQ(GenerateManifestFromClient_templated<Effect>(buffer.data(), n - 1, "x.so", 4), n);
  EXPECT_EQ(buffer, std::string(size_t(n), '#'));
  // Only the given length of the name is used, so "x.so.trailing" with 4 becomes x.so.
  EXPECT_EQ(GenerateManifestFromClient_templated<Effect>(buffer.data(), n, "x.so.trailing", 4), n);
  EXPECT_EQ(buffer.compare(0, 12, "@prefix lv2:"), 0);
  EXPECT_NE(buffer.find("lv2:binary <x.so> ;"), std::string::npos);
}

TEST(LV2Manifest, NumbersIgnoreACommaDecimalLocale) {
  using Effect = ConfiguredEffect<Full>;
  const std::string reference = manifestOf<Effect>();
  // If setlocale fails it returns null and leaves the locale unchanged, so the assertion stops the
  // test without further effect.
  ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr)
      << "the de_DE.UTF-8 locale is missing (Debian package locales-all)";
  char probe[16];
  std::snprintf(probe, sizeof probe, "%g", 0.5);
  EXPECT_STREQ(probe, "0,5"); // the locale really is in force
  const std::string text = manifestOf<Effect>();
  // The locale is restored before the comparisons, so a failing check leaves later tests in the C
  // locale.
  std::setlocale(LC_ALL, "C");
  EXPECT_EQ(text, reference);
  EXPECT_NE(text.find("pset:value 0.25 \n"), std::string::npos);
}

} // namespace
} // namespace quadrel::test

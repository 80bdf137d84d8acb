// wren-run: runs one Wren script with the editor's machine settings.
//
//   wren-run [--gc-stress] [--widgets | --editor] FILE.wren
//
// The script runs once as module "main". Its output and every error report
// go to standard output, byte for byte as the machine hands them over.
// `import "NAME"` in DIR/x.wren reads DIR/x.modules/NAME.wren. Exit status:
// 0 success, 65 compile error, 70 runtime error, 64 bad usage, 66 unreadable
// script. --gc-stress collects at every tracked allocation.
//
// --widgets runs the script through the editor's script host instead, over
// a small editor of real widgets (widget_tree.h): it may import "ui" and
// "widgets" (no other module), finds the widgets with `$` by their editor
// ids ("_eqView", "_pingpongControl", "_tapTempo", ...) and styles them.
// Output and errors then take the editor's debug-log form: every printed
// piece on a line of its own. After the script, one line per widget gives
// its id, its box, its z-order and "hidden" when it is.
//
// --editor runs the script as the layout script of the real editor: the
// module "plugin" with its class Plugin, whose createUI styles the widgets
// when the editor is built and whose reflow places them. The editor is laid
// out at each of its valid sizes in turn; for each, a line "size WxH" and
// then one line per widget as above. Script errors appear in the output;
// the exit status is 0 whenever the script could be read.
#include "widget_tree.h"
#include "zorvane/gui.h"
#include "wren/wren.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string gModuleDirectory; // "DIR/x.modules/"

bool readWholeFile(const char* path, std::string* text) {
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr)
    return false;
  char buffer[65536];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0)
    text->append(buffer, got);
  bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

void write(WrenVM*, const char* text) {
  std::fputs(text, stdout);
}

void reportError(WrenVM*, WrenErrorType type, const char* module, int line, const char* message) {
  switch (type) {
  case WREN_ERROR_COMPILE:
    std::printf("%s(%d): Error: %s\n", module, line, message);
    break;
  case WREN_ERROR_RUNTIME:
    std::printf("wren crash: %s\n", message);
    break;
  case WREN_ERROR_STACK_TRACE:
    std::printf("  %s.%s:%d\n", module, message, line);
    break;
  }
}

// Module names come from the script: they may name files below the modules
// folder, never outside it.
bool isSafeModuleName(const char* name) {
  if (name[0] == '\0' || name[0] == '/')
    return false;
  const char* part = name;
  for (;;) {
    const char* end = std::strchr(part, '/');
    size_t length = end ? size_t(end - part) : std::strlen(part);
    if (length == 0 || (length == 2 && part[0] == '.' && part[1] == '.') ||
        (length == 1 && part[0] == '.'))
      return false;
    if (end == nullptr)
      return true;
    part = end + 1;
  }
}

void freeSource(WrenVM*, const char*, WrenLoadModuleResult result) {
  std::free(const_cast<char*>(result.source));
}

WrenLoadModuleResult loadModule(WrenVM*, const char* name) {
  WrenLoadModuleResult result{nullptr, nullptr, nullptr};
  if (!isSafeModuleName(name))
    return result;
  std::string text;
  if (!readWholeFile((gModuleDirectory + name + ".wren").c_str(), &text))
    return result;
  char* source = static_cast<char*>(std::malloc(text.size() + 1));
  if (source == nullptr)
    return result;
  std::memcpy(source, text.c_str(), text.size() + 1);
  result.source = source;
  result.onComplete = freeSource;
  return result;
}

int exitStatus(WrenInterpretResult result) {
  switch (result) {
  case WREN_RESULT_SUCCESS:
    return 0;
  case WREN_RESULT_COMPILE_ERROR:
    return 65;
  default:
    return 70;
  }
}

void listWidgets(quadrel::UIElement& root) {
  std::fflush(stdout);
  for (quadrel::UIElement* e : root.children) {
    const quadrel::box2i p = e->position;
    std::printf("%s %d,%d %dx%d z%d%s\n", e->id, p.min.x, p.min.y, p.width(), p.height(), e->zOrder,
                e->visible ? "" : " hidden");
  }
  std::fflush(stdout);
}

int runWithWidgets(const std::string& source, bool gcStress) {
  zorvane::ScriptWidgetTree tree(gcStress);
  const WrenInterpretResult result = tree.host().interpret("main", source.c_str());
  listWidgets(tree.root());
  return exitStatus(result);
}

int runAsLayoutScript(const std::string& source) {
  quadrel::HeapPtr<zorvane::ZorvaneClient> client(quadrel::createClient<zorvane::ZorvaneClient>());
  quadrel::HeapPtr<zorvane::ZorvaneGUI> editor(
      quadrel::mallocNew<zorvane::ZorvaneGUI>(*client, source.c_str()));
  editor->openUI(nullptr, nullptr, nullptr, quadrel::GraphicsBackend(1)); // no window
  const quadrel::SizeConstraints sizes = zorvane::ZorvaneGUI::sizeConstraints();
  for (float f : zorvane::ZorvaneGUI::sizeFactors()) {
    int w = int(576 * f + 0.5f), h = int(414 * f + 0.5f);
    sizes.getNearestValidSize(&w, &h);
    std::fflush(stdout);
    std::printf("size %dx%d\n", w, h);
    editor->doResize(w, h);
    listWidgets(*editor);
  }
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  bool gcStress = false, widgets = false, editor = false;
  const char* path = nullptr;
  for (int i = 1; i < argc; i++) {
    if (std::strcmp(argv[i], "--gc-stress") == 0)
      gcStress = true;
    else if (std::strcmp(argv[i], "--widgets") == 0)
      widgets = true;
    else if (std::strcmp(argv[i], "--editor") == 0)
      editor = true;
    else if (path == nullptr)
      path = argv[i];
    else
      path = nullptr, i = argc;
  }
  if (path == nullptr) {
    std::fprintf(stderr, "usage: wren-run [--gc-stress] [--widgets | --editor] FILE.wren\n");
    return 64;
  }
  std::string source;
  if (!readWholeFile(path, &source)) {
    std::fprintf(stderr, "wren-run: cannot read %s\n", path);
    return 66;
  }
  std::string base = path;
  if (base.size() > 5 && base.compare(base.size() - 5, 5, ".wren") == 0)
    base.resize(base.size() - 5);
  gModuleDirectory = base + ".modules/";
  if (editor)
    return runAsLayoutScript(source);
  if (widgets)
    return runWithWidgets(source, gcStress);

  WrenVMConfig config;
  wrenInitConfiguration(&config);
  config.loadModuleCallback = loadModule;
  config.writeCallback = write;
  config.errorCallback = reportError;
  quadrel::WrenSupport::configureMachine(&config, gcStress); // the editor's settings
  WrenVM* vm = wrenCreateVM(&config);
  WrenInterpretResult result = wrenInterpret(vm, "main", source.c_str());
  wrenDestroyVM(vm);
  std::fflush(stdout);
  return exitStatus(result);
}

// Wren beside Lua 5.4 on the same programs (programs.h), in one run. Each
// benchmark keeps one machine or Lua state and calls the program's `run`
// per iteration; before timing, both languages' results are compared.
//
//   wren_bench [--benchmark_filter=...]
// The Wren/Lua time ratio of each program is the ratio of the two rows.
#include "programs.h"
#include "wren/wren.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

namespace {

// Owns one Wren VM with the program's classes already defined. The VM holds this object's address
// as user data, so both callbacks reach `out` and `errors` through it; the runner has to stay at
// the address it was built at.
struct WrenRunner {
  WrenVM* vm;
  // Receives everything `System.write` prints; `result()` clears it first, so it holds only the
  // last answer.
  std::string out;
  // One line per reported error, printed if the program fails to load.
  std::string errors;

  explicit WrenRunner(const BenchProgram& program) {
    WrenVMConfig config;
    wrenInitConfiguration(&config);
    config.userData = this;
    config.acceptSemicolons = true;
    config.writeCallback = [](WrenVM* vm, const char* text) {
      static_cast<WrenRunner*>(wrenGetUserData(vm))->out += text;
    };
    config.errorCallback = [](WrenVM* vm, WrenErrorType, const char*, int, const char* message) {
      static_cast<WrenRunner*>(wrenGetUserData(vm))->errors += std::string(message) + "\n";
    };
    vm = wrenCreateVM(&config);
    // Interpreting the source only defines the classes. A compile or runtime error aborts the
    // process before any benchmark is registered.
    if (wrenInterpret(vm, "bench", program.wren) != WREN_RESULT_SUCCESS) {
      std::fprintf(stderr, "%s: %s", program.name, errors.c_str());
      std::abort();
    }
  }
  ~WrenRunner() { wrenDestroyVM(vm); }

  // The timed body: the returned value is discarded, so only the call and the program's work are
  // measured.
  void run() {
    if (wrenInterpret(vm, "bench", "Bench.run()") != WREN_RESULT_SUCCESS)
      std::abort();
  }
  // Runs the program once more and returns its printed value, e.g. "317811" for fib28.
  std::string result() {
    out.clear();
    wrenInterpret(vm, "bench", "System.write(Bench.run())");
    return out;
  }
};

struct LuaRunner {
  lua_State* L;
  // `luaL_openlibs` provides `tostring`, which string_building and map_operations call.
  explicit LuaRunner(const BenchProgram& program) : L(luaL_newstate()) {
    luaL_openlibs(L);
    if (luaL_dostring(L, program.lua) != LUA_OK) {
      std::fprintf(stderr, "%s: %s\n", program.name, lua_tostring(L, -1));
      std::abort();
    }
  }
  ~LuaRunner() { lua_close(L); }
  void run() {
    lua_getglobal(L, "run");
    // One result is requested and then popped, so the stack does not grow across iterations.
    if (lua_pcall(L, 0, 1, 0) != LUA_OK)
      std::abort();
    lua_pop(L, 1);
  }
  std::string result() {
    lua_getglobal(L, "run");
    lua_pcall(L, 0, 1, 0);
    // Printed like Wren's numbers: "%.14g".
    char text[64];
    std::snprintf(text, sizeof text, "%.14g", lua_tonumber(L, -1));
    lua_pop(L, 1);
    return text;
  }
};

// The runner, and so the loading and compiling of the program, is built outside the timing loop.
// Each iteration is one full `run`, sharing the VM or state, and any garbage it leaves, with the
// iterations before it.
template <class Runner>
void runProgram(benchmark::State& state, const BenchProgram* program) {
  Runner runner(*program);
  for (auto _ : state)
    runner.run();
}

// Uses fresh runners, separate from the timed ones. A disagreement aborts before `main` registers
// anything, so no timing is ever reported for programs whose two versions differ.
void checkAgreement() {
  for (const BenchProgram& program : kBenchPrograms) {
    std::string wren = WrenRunner(program).result();
    std::string lua = LuaRunner(program).result();
    if (wren != lua) {
      std::fprintf(stderr, "%s: Wren answers %s, Lua %s\n", program.name, wren.c_str(), lua.c_str());
      std::abort();
    }
  }
}

} // namespace

int main(int argc, char** argv) {
  // Runs before `benchmark::Initialize`, so it happens even when a filter would select no
  // benchmark.
  checkAgreement();
  for (const BenchProgram& program : kBenchPrograms) {
    // `&program` points into the static table and so outlives every benchmark run.
    benchmark::RegisterBenchmark((std::string("wren/") + program.name).c_str(), runProgram<WrenRunner>, &program)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("lua/") + program.name).c_str(), runProgram<LuaRunner>, &program)
        ->Unit(benchmark::kMillisecond);
  }
  // Must come after registration: it parses flags such as `--benchmark_filter`, which then match
  // the "wren/..." and "lua/..." names.
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

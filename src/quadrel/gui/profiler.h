#pragma once
// IProfiler: what the frame pipeline and the compositor are handed for
// timing their steps. Calls chain (each returns the profiler). NullProfiler
// records nothing; the editor runs with no profiler at all.
#include <cstdint>
#include <span>
#include <string_view>

namespace quadrel {

class IProfiler {
public:
  virtual ~IProfiler() = default;
  virtual IProfiler& category(std::string_view name) = 0; // [any]
  virtual IProfiler& instant(std::string_view name) = 0;  // [any]
  virtual IProfiler& begin(std::string_view name) = 0;    // [any]
  virtual IProfiler& end() = 0;                           // [any]
  // The recorded trace. [any]
  virtual std::span<const uint8_t> toBytes() = 0;
};

class NullProfiler final : public IProfiler {
public:
  IProfiler& category(std::string_view) override { return *this; }
  IProfiler& instant(std::string_view) override { return *this; }
  IProfiler& begin(std::string_view) override { return *this; }
  IProfiler& end() override { return *this; }
  std::span<const uint8_t> toBytes() override { return {}; }
};

} // namespace quadrel

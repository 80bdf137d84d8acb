#pragma once
// CPluginFactory: the class factory a VST3 host receives from
// GetPluginFactory. It describes its classes through the three generations of
// the factory interface and makes instances through each class's create
// function.
//
// Lifetime: made with a reference count of 1; the release that reaches 0
// destroys it. It is a process-wide cache as well (see vst3main.h), which
// the destructor clears, first thing and under the cache's mutex.
//
// Thread safety: the host loads the module and reads the factory on one
// thread; the reference count alone is atomic. [any] below means "whichever
// thread the host uses for the factory".
#include "quadrel/vst3/refcount.h"
#include "quadrel/vst3/abi.h"

#include <atomic>

namespace quadrel::vst3 {

// A class's create function: returns an object with one reference, or null.
using CreateFunction = FUnknown* (*)(void* context);

// Fills a unicode class record from an ASCII one: cid, cardinality and class
// flags copied; category and sub-categories copied as the same bytes; name,
// vendor, version and SDK version widened byte to unit. [any]
void classInfoWFromAscii(PClassInfoW& out, const PClassInfo2& in) noexcept;

class CPluginFactory final : public IPluginFactory3 {
public:
  explicit CPluginFactory(const PFactoryInfo& info) noexcept;

  CPluginFactory(const CPluginFactory&) = delete;
  CPluginFactory& operator=(const CPluginFactory&) = delete;

  // Registration; false for a null record or create function. [any]
  bool registerClass(const PClassInfo* info, CreateFunction create, void* context);
  bool registerClass(const PClassInfo2* info, CreateFunction create, void* context);
  bool registerClass(const PClassInfoW* info, CreateFunction create, void* context);

  // FUnknown [any]
  tresult queryInterface(const char* iid, void** obj) override;
  uint32 addRef() override;
  uint32 release() override;
  // addRef, unless the last release has begun. [any]
  bool tryAddRef() noexcept;

  // IPluginFactory, IPluginFactory2, IPluginFactory3 [any]
  tresult getFactoryInfo(PFactoryInfo* info) override;
  int32 countClasses() override;
  tresult getClassInfo(int32 index, PClassInfo* info) override;
  tresult createInstance(FIDString cid, FIDString iid, void** obj) override;
  tresult getClassInfo2(int32 index, PClassInfo2* info) override;
  tresult getClassInfoUnicode(int32 index, PClassInfoW* info) override;
  tresult setHostContext(FUnknown* context) override;

private:
  struct ClassEntry {
    PClassInfo2 info8;
    PClassInfoW info16;
    CreateFunction create;
    void* context;
    bool unicodeOnly;
  };

  // Destroyed only by the release that reaches 0.
  virtual ~CPluginFactory();

  bool growClasses();
  ClassEntry* appendEntry();

  friend class RefCount;
  RefCount refs_;
  PFactoryInfo factoryInfo_;
  ClassEntry* classes_ = nullptr;
  int32 classCount_ = 0;
  int32 classCapacity_ = 0;
};

} // namespace quadrel::vst3

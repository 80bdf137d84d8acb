/*
 * Implements the host-facing class factory. Registered classes live in a heap array of entries,
 * each holding an ASCII record, a unicode record, a create function with its context, and a flag
 * for entries that have only the unicode record. The three registration overloads fill entries,
 * the getClassInfo queries read them back, and createInstance finds a class by the cid in its
 * unicode record. Destruction removes the factory from the process-wide cache before the array is
 * freed.
 */
#include "quadrel/vst3/ipluginbase.h"

#include "quadrel/vst3/vst3main.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace quadrel::vst3 {

void classInfoWFromAscii(PClassInfoW& out, const PClassInfo2& in) noexcept {
  std::memcpy(out.cid, in.cid, sizeof out.cid);
  out.cardinality = in.cardinality;
  out.classFlags = in.classFlags;
  std::memcpy(out.category, in.category, sizeof out.category);
  std::memcpy(out.subCategories, in.subCategories, sizeof out.subCategories);
  // The source size bounds each widening, so the conversion stops at the end of the ASCII field.
  widenInto(out.name, 64, in.name, sizeof in.name);
  widenInto(out.vendor, 64, in.vendor, sizeof in.vendor);
  widenInto(out.version, 64, in.version, sizeof in.version);
  widenInto(out.sdkVersion, 64, in.sdkVersion, sizeof in.sdkVersion);
}

CPluginFactory::CPluginFactory(const PFactoryInfo& info) noexcept : factoryInfo_(info) {}

CPluginFactory::~CPluginFactory() {
  forgetCachedFactory(this);
  std::free(classes_);
}

bool CPluginFactory::growClasses() {
  // Grows by ten entries each time: 0, then 10, then 20. realloc of a null pointer allocates
  // afresh.
  const int32 capacity = classCapacity_ + 10;
  void* grown = std::realloc(classes_, sizeof(ClassEntry) * size_t(capacity));
  // On failure the old array and the count stay as they were.
  if (!grown)
    return false;
  classes_ = static_cast<ClassEntry*>(grown);
  classCapacity_ = capacity;
  return true;
}

CPluginFactory::ClassEntry* CPluginFactory::appendEntry() {
  // Grows only when full, so appending 11 entries reallocates twice.
  if (classCount_ == classCapacity_ && !growClasses())
    return nullptr;
  ClassEntry* e = &classes_[classCount_++];
  // Zeroes the entry, so a record a registration leaves unset reads as zero; the unicode-only
  // overload leaves info8 that way.
  std::memset(static_cast<void*>(e), 0, sizeof *e);
  return e;
}

bool CPluginFactory::registerClass(const PClassInfo2* info, CreateFunction create, void* context) {
  if (!info || !create)
    return false;
  ClassEntry* e = appendEntry();
  if (!e)
    return false;
  e->info8 = *info;
  // Derives the unicode record from the ASCII one, so both queries describe the same class.
  classInfoWFromAscii(e->info16, *info);
  e->create = create;
  e->context = context;
  e->unicodeOnly = false;
  return true;
}

bool CPluginFactory::registerClass(const PClassInfo* info, CreateFunction create, void* context) {
  if (!info || !create)
    return false;
  // Zero-initialised: class flags, sub-categories, vendor, version and SDK version stay empty,
  // since PClassInfo has none of them.
  PClassInfo2 full{};
  std::memcpy(full.cid, info->cid, sizeof full.cid);
  full.cardinality = info->cardinality;
  std::memcpy(full.category, info->category, sizeof full.category);
  std::memcpy(full.name, info->name, sizeof full.name);
  return registerClass(&full, create, context);
}

bool CPluginFactory::registerClass(const PClassInfoW* info, CreateFunction create, void* context) {
  if (!info || !create)
    return false;
  ClassEntry* e = appendEntry();
  if (!e)
    return false;
  e->info16 = *info;
  e->create = create;
  e->context = context;
  // Marks info8 as empty, so the ASCII queries refuse this entry.
  e->unicodeOnly = true;
  return true;
}

tresult CPluginFactory::queryInterface(const char* iid, void** obj) {
  if (!obj)
    return kInvalidArgument;
  if (IPluginFactory::iid.matches(iid) || IPluginFactory2::iid.matches(iid) ||
      IPluginFactory3::iid.matches(iid) || FUnknown::iid.matches(iid)) {
    // One object answers all four interfaces, and the caller receives a reference it must release.
    addRef();
    *obj = static_cast<IPluginFactory3*>(this);
    return kResultOk;
  }
  *obj = nullptr;
  // *obj is nulled first, so a failed query never leaves a stale pointer.
  return kNoInterface;
}

uint32 CPluginFactory::addRef() { return refs_.add(); }

uint32 CPluginFactory::release() { return refs_.release(this); }

// Fails once the last release has begun, so a cache lookup cannot revive a factory being
// destroyed.
bool CPluginFactory::tryAddRef() noexcept { return refs_.tryAdd(); }

tresult CPluginFactory::getFactoryInfo(PFactoryInfo* info) {
  // A null info pointer is accepted and still reports success.
  if (info)
    *info = factoryInfo_;
  return kResultOk;
}

int32 CPluginFactory::countClasses() {
  return classCount_;
}

tresult CPluginFactory::getClassInfo(int32 index, PClassInfo* info) {
  if (index < 0 || index >= classCount_ || !info)
    return kInvalidArgument;
  const ClassEntry& e = classes_[index];
  // Unicode-only entries have no ASCII record: the caller's struct is zeroed and kResultFalse
  // returned, unlike kInvalidArgument for a bad index or a null pointer.
  if (e.unicodeOnly) {
    std::memset(info, 0, sizeof *info);
    return kResultFalse;
  }
  // PClassInfo carries only cid, cardinality, category and name.
  std::memcpy(info->cid, e.info8.cid, sizeof info->cid);
  info->cardinality = e.info8.cardinality;
  std::memcpy(info->category, e.info8.category, sizeof info->category);
  std::memcpy(info->name, e.info8.name, sizeof info->name);
  return kResultOk;
}

tresult CPluginFactory::getClassInfo2(int32 index, PClassInfo2* info) {
  if (index < 0 || index >= classCount_ || !info)
    return kInvalidArgument;
  const ClassEntry& e = classes_[index];
  if (e.unicodeOnly) {
    std::memset(info, 0, sizeof *info);
    return kResultFalse;
  }
  *info = e.info8;
  return kResultOk;
}

tresult CPluginFactory::getClassInfoUnicode(int32 index, PClassInfoW* info) {
  if (index < 0 || index >= classCount_ || !info)
    return kInvalidArgument;
  *info = classes_[index].info16;
  return kResultOk;
}

tresult CPluginFactory::createInstance(FIDString cid, FIDString iid, void** obj) {
  if (!obj)
    return kInvalidArgument;
  *obj = nullptr;
  if (!cid)
    return kNoInterface;
  for (int32 i = 0; i < classCount_; ++i) {
    const ClassEntry& e = classes_[i];
    // Every entry has a unicode record to match against. cid must point to at least 16 bytes, and
    // the first matching entry wins.
    if (std::memcmp(e.info16.cid, cid, 16) != 0)
      continue;
    FUnknown* instance = e.create(e.context);
    if (!instance)
      return kNoInterface;
    const tresult r = instance->queryInterface(iid, obj);
    // Drops the reference that create returned. On success the caller's queryInterface reference
    // remains; on failure this release drops the factory's only reference.
    instance->release();
    if (r == kResultOk)
      return kResultOk;
    *obj = nullptr;
    return kNoInterface;
  }
  return kNoInterface;
}

tresult CPluginFactory::setHostContext(FUnknown*) {
  return kNotImplemented;
}

} // namespace quadrel::vst3

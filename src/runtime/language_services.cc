/*
 * Forwards three calls to function pointers installed at run time, so this layer needs no direct
 * reference to the one above it. SetLanguageServices fills the atomics, and each wrapper tests its
 * own for null before calling through it.
 */
#include "runtime/language_services.h"

#include <atomic>

namespace {
// Set once at start-up; read by any thread.
std::atomic<sstring (*)(ThreadStruct&, const sstring&)> getVariable{nullptr};
std::atomic<void (*)(ThreadStruct&, const sstring&, const sstring&)> setLocalVariable{nullptr};
std::atomic<const char* (*)(ThreadStruct&, const char*)> expand{nullptr};
}  // namespace

void SetLanguageServices(const LanguageServices& services) {
  getVariable.store(services.getVariable_E);
  setLocalVariable.store(services.setLocalVariable_E);
  expand.store(services.expand_E);
}

sstring LanguageVariable_E(ThreadStruct& ts, const sstring& name) {
  auto get = getVariable.load();
  // One load serves both the test and the call, so they see the same pointer.
  return get ? get(ts, name) : name;
}

void SetLanguageLocalVariable_E(ThreadStruct& ts, const sstring& name, const sstring& value) {
  auto set = setLocalVariable.load();
  if (set) set(ts, name, value);
}

const char* ExpandLanguageText_E(ThreadStruct& ts, const char* text) {
  auto run = expand.load();
  return run ? run(ts, text) : text;
}

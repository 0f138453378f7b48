#include "text/text_services.h"

namespace {
TextServices installedServices;
}  // namespace

const TextServices& GetTextServices() { return installedServices; }

void InstallTextServices(const TextServices& services) { installedServices = services; }

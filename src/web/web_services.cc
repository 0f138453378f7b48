#include "web/web_services.h"

namespace {
WebServices installed;
}  // namespace

const WebServices& GetWebServices() { return installed; }

void InstallWebServices(const WebServices& services) { installed = services; }

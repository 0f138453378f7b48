// Walks of the host field: host names divide right to left at their dots
// ("www.example.com": ".example.com", ".com"), IP numbers left to right
// ("10.0.0.1": "10.0.0.", "10.0.", "10."), or, with
// omit_ip_numbers_from_host_hierarchy, sit directly under "IP Numbers".
#include "runtime/config_struct.h"
#include "database/superitems.h"
#include "runtime/thread_struct.h"

void SuperItemsHost::Init_E() {
  // A walker made for the value has not read it yet (the base class's
  // constructor cannot reach this kind's CheckIPNumber); one given a new
  // value by SetItem_E has.
  if (!ipNumberChecked_) CheckIPNumber();
  ipNumberChecked_ = false;
  leftToRight = isIPNumber;
  ipNumbersLevel_ = isIPNumber && threadStruct.config->omit_ip_numbers_from_host_hierarchy;
  SuperItemsHierarchical::Init_E();
}

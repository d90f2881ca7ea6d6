/*
 * Defines the provider base's out-of-line destructor and the process-wide default provider, an
 * XdgEmailProvider.
 */
#include "platform/mapi/SimpleMapi.h"

#include "platform/mapi/XdgEmailProvider.h"

namespace quelbar::platform {

MapiProvider::~MapiProvider() = default;

MapiProvider& DefaultMapiProvider() {
  // Built on the first call and shared by every later caller.
  static XdgEmailProvider provider;
  return provider;
}

}  // namespace quelbar::platform

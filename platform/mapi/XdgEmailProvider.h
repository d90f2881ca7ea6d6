// Hands a message to the desktop's mail composer through xdg-email: subject, body,
// attachments and recipients go as separate arguments, never through a shell, with
// texts converted to UTF-8. The user sends or discards the message in the composer.
//
// Refused before anything starts: a recipient that is empty, holds a control
// character or begins with "-" (MAPI_E_INVALID_RECIPS); a recipient class other than
// to, cc or bcc (MAPI_E_BAD_RECIPTYPE); an attachment that is not a readable file
// (MAPI_E_ATTACHMENT_NOT_FOUND, MAPI_E_ATTACHMENT_OPEN_FAILURE). Attachments go as
// absolute paths, byte for byte: they name files on this system.
#pragma once

#include <string>
#include <vector>

#include "platform/mapi/SimpleMapi.h"

namespace quelbar::platform {

class XdgEmailProvider : public MapiProvider {
 public:
  // xdg-email may run as long as the mail program it starts; once waitLimitMs has
  // passed, the message counts as handed over and the program runs on unwaited.
  explicit XdgEmailProvider(int waitLimitMs = 30000);

  // There is no session to open: the composer needs no logon.
  MapiResult Logon(WindowHandle parent, const char* profileName, const char* password, std::uint32_t flags,
                   MapiSession& session) override;
  MapiResult SendMail(MapiSession session, WindowHandle parent, const MapiMessage& message,
                      std::uint32_t flags) override;
  MapiResult Logoff(MapiSession session, WindowHandle parent, std::uint32_t flags) override;

  // The argument list for message, or a MAPI error code when the message is refused.
  static MapiResult BuildArguments(const MapiMessage& message, std::vector<std::string>& argv);

 private:
  int waitLimitMs;
};

}  // namespace quelbar::platform

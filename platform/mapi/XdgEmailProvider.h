// Hands a message to the desktop's mail composer through xdg-email: subject and body
// as a mail URL ("mailto:?subject=...&body=...", encoded here, since xdg-email's own
// encoding lets its shell rewrite backslashes), attachments and recipients as
// separate arguments, never through a shell, with texts converted to UTF-8. The user
// sends or discards the message in the composer. Without xdg-email on PATH the logon
// fails: there is no mail system.
//
// Each recipient goes as exactly one mailbox, "address" or "name <address>" (a name
// that is not plain words in double quotes): main recipients as plain addresses,
// copies through --cc and --bcc, so that no recipient can add fields of its own.
// Some composers are driven by xdg-email through one argument
// ("to='...',attachment='...'") that holds recipients and attachment paths decoded,
// where a quote ends a value and a comma starts a field: a display name holding a
// quote, a comma, a double quote or a backslash is left out (the address alone is
// handed on), and an address or attachment path holding one is refused.
//
// Refused before anything starts: a recipient that is empty, holds a control
// character, begins with "-", or is not one address of the form local@domain with
// plain parts and no quote, or whose address begins with "-" (MAPI_E_INVALID_RECIPS);
// a recipient without "@", which only an address book could resolve
// (MAPI_E_UNKNOWN_RECIPIENT); a recipient class other than to, cc or bcc
// (MAPI_E_BAD_RECIPTYPE); an attachment that is not a readable file
// (MAPI_E_ATTACHMENT_NOT_FOUND, MAPI_E_ATTACHMENT_OPEN_FAILURE, the latter also for
// a path with a backslash, a quote or a comma, which xdg-email cannot pass on); a
// message whose mail URL, as xdg-email builds it, would not fit one program argument
// (MAPI_E_TEXT_TOO_LARGE). Attachments go as absolute paths with every link resolved,
// as xdg-email would resolve them, byte for byte: they name files on this system.
// Line ends of the body, LF or CR LF, become the mail's CR LF.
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

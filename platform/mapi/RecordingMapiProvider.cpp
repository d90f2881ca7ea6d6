/*
 * Records calls for tests in public vectors and answers with results the test sets. Every call
 * appends its name to calls. Logon hands out rising session numbers unless logonResult is a
 * failure. SendMail deep-copies the message into a RecordedMail, so it can be inspected after the
 * caller's buffers are gone, and returns sendResult. Logoff records the session it closes.
 */
#include "platform/mapi/RecordingMapiProvider.h"

namespace quelbar::platform {

namespace {

// Returning nullopt keeps a null pointer distinct from an empty string.
std::optional<std::string> Copy(const char* text) {
  if (text == nullptr) return std::nullopt;
  return std::string(text);
}

}  // namespace

MapiResult RecordingMapiProvider::Logon(WindowHandle, const char*, const char*, std::uint32_t,
                                        MapiSession& session) {
  calls.push_back("Logon");
  // A failing logon is still recorded in calls, but it opens no session, leaves the session
  // argument untouched and does not advance nextSession.
  if (logonResult != SUCCESS_SUCCESS) return logonResult;
  // Sessions count up from 100: the first logon gets 100 and the second 101.
  session = nextSession++;
  sessionsOpened.push_back(session);
  return SUCCESS_SUCCESS;
}

MapiResult RecordingMapiProvider::SendMail(MapiSession session, WindowHandle parent, const MapiMessage& message,
                                           std::uint32_t flags) {
  calls.push_back("SendMail");
  RecordedMail mail;
  mail.session = session;
  mail.parent = parent;
  mail.sendFlags = flags;
  mail.subject = Copy(message.subject);
  mail.noteText = Copy(message.noteText);
  mail.hasMessageType = message.messageType != nullptr;
  mail.hasDateReceived = message.dateReceived != nullptr;
  mail.hasConversationId = message.conversationId != nullptr;
  mail.hasOriginator = message.originator != nullptr;
  mail.messageFlags = message.flags;
  mail.recipCount = message.recipCount;
  mail.hasRecips = message.recips != nullptr;
  // recipCount is recorded as given, but entries are read only when the array pointer is non-null.
  // A count with a null array therefore records the count and no recipients. entryId and fileType
  // are recorded only as present or absent.
  for (std::uint32_t i = 0; mail.hasRecips && i < message.recipCount; ++i) {
    const MapiRecipDesc& r = message.recips[i];
    mail.recipients.push_back({r.recipClass, Copy(r.name), Copy(r.address), r.entryIdSize, r.entryId != nullptr});
  }
  mail.fileCount = message.fileCount;
  mail.hasFiles = message.files != nullptr;
  for (std::uint32_t i = 0; mail.hasFiles && i < message.fileCount; ++i) {
    const MapiFileDesc& f = message.files[i];
    mail.files.push_back({f.flags, f.position, Copy(f.pathName), Copy(f.fileName), f.fileType != nullptr});
  }
  mails.push_back(std::move(mail));
  return sendResult;
}

MapiResult RecordingMapiProvider::Logoff(MapiSession session, WindowHandle, std::uint32_t) {
  calls.push_back("Logoff");
  sessionsClosed.push_back(session);
  return SUCCESS_SUCCESS;
}

}  // namespace quelbar::platform

// A provider for tests: records every call and a deep copy of every message handed
// over, and answers with the results a test sets.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/mapi/SimpleMapi.h"

namespace quelbar::platform {

struct RecordedRecipient {
  std::uint32_t recipClass = 0;
  std::optional<std::string> name;  // nullopt: null pointer
  std::optional<std::string> address;
  std::uint32_t entryIdSize = 0;
  bool hasEntryId = false;
};

struct RecordedFile {
  std::uint32_t flags = 0;
  std::uint32_t position = 0;
  std::optional<std::string> pathName;
  std::optional<std::string> fileName;
  bool hasFileType = false;
};

struct RecordedMail {
  MapiSession session = 0;
  WindowHandle parent = 0;
  std::uint32_t sendFlags = 0;
  std::optional<std::string> subject;
  std::optional<std::string> noteText;
  bool hasMessageType = false;
  bool hasDateReceived = false;
  bool hasConversationId = false;
  bool hasOriginator = false;
  std::uint32_t messageFlags = 0;
  std::uint32_t recipCount = 0;
  bool hasRecips = false;
  std::vector<RecordedRecipient> recipients;
  std::uint32_t fileCount = 0;
  bool hasFiles = false;
  std::vector<RecordedFile> files;
};

class RecordingMapiProvider : public MapiProvider {
 public:
  MapiResult logonResult = SUCCESS_SUCCESS;
  MapiResult sendResult = SUCCESS_SUCCESS;

  // "Logon", "SendMail" and "Logoff" in the order they came.
  std::vector<std::string> calls;
  std::vector<RecordedMail> mails;
  std::vector<MapiSession> sessionsOpened;
  std::vector<MapiSession> sessionsClosed;

  MapiResult Logon(WindowHandle parent, const char* profileName, const char* password, std::uint32_t flags,
                   MapiSession& session) override;
  MapiResult SendMail(MapiSession session, WindowHandle parent, const MapiMessage& message,
                      std::uint32_t flags) override;
  MapiResult Logoff(MapiSession session, WindowHandle parent, std::uint32_t flags) override;

 private:
  MapiSession nextSession = 100;
};

}  // namespace quelbar::platform
